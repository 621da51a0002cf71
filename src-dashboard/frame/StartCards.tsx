// The cards shown before the shell: loading, no workspace, empty workspace.
import { Center, Stack, Text, Title } from '@mantine/core';
import { useState, type ReactNode } from 'react';
import { useI18n } from '../../ui/src/i18n';
import { AlertBox, Button, Card } from '../kit';
import { LogoMark } from './Logo';
import './frame.css';

function Centered({ children, testId }: { children: ReactNode; testId: string }) {
  return (
    <Center className="qvx-start" data-testid={testId}>
      <Card maw={460} w="100%">
        <Stack align="center" gap="sm" ta="center">
          <LogoMark size={40} />
          {children}
        </Stack>
      </Card>
    </Center>
  );
}

export function LoadingCard() {
  const { t } = useI18n();
  return (
    <Centered testId="frame-loading">
      <Text c="dimmed">{t('common.loading')}</Text>
    </Centered>
  );
}

// A failing picker shows its error text; a cancelled one nothing.
function usePick(onPick: () => Promise<boolean>) {
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setError(null);
    try {
      await onPick();
    } catch (e) {
      setError(String(e));
    }
  };
  return { error, run };
}

export function Onboarding({ onPick }: { onPick: () => Promise<boolean> }) {
  const { t } = useI18n();
  const pick = usePick(onPick);
  return (
    <Centered testId="onboarding">
      <Title order={2} size="h3">
        {t('shell.onboardTitle')}
      </Title>
      <Text size="sm" c="dimmed">
        {t('shell.onboardText')}
      </Text>
      <Button primary size="sm" onClick={() => void pick.run()}>
        {t('shell.pickFolder')}
      </Button>
      {pick.error ? <AlertBox tone="red">{pick.error}</AlertBox> : null}
    </Centered>
  );
}

export function EmptyWorkspace({ root, onScaffold, onPick }: { root: string; onScaffold: () => Promise<void>; onPick: () => Promise<boolean> }) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const pick = usePick(onPick);
  const scaffold = async () => {
    setBusy(true);
    setFailed(null);
    try {
      await onScaffold();
    } catch (e) {
      setFailed(t('shell.scaffoldFailed', { message: String(e) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Centered testId="empty-workspace">
      <Title order={2} size="h3">
        {t('shell.emptyTitle')}
      </Title>
      <Text size="xs" ff="monospace" className="qvx-break-anywhere">
        {root}
      </Text>
      <Text size="sm" c="dimmed">
        {t('shell.emptyText')}
      </Text>
      <Button primary size="sm" disabled={busy} onClick={() => void scaffold()}>
        {busy ? t('shell.scaffolding') : t('shell.scaffold')}
      </Button>
      <Button size="sm" onClick={() => void pick.run()}>
        {t('shell.changeFolder')}
      </Button>
      {failed ? <AlertBox tone="red">{failed}</AlertBox> : null}
      {pick.error ? <AlertBox tone="red">{pick.error}</AlertBox> : null}
    </Centered>
  );
}
