// The background-work card: the session review, the daily summary, its
// rhythm, curation per project and the session sources.
import { Divider, Group, SegmentedControl, Stack, Switch, Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { Button } from '../../kit';
import { backgroundOverview, scanSessionsNow, setCurationDigest, setDigestInterval, setProjectCuration } from '../../api/commands';
import { useEvents } from '../../frame/useEvent';
import { useCommand } from '../../kit/useCommand';
import { ErrorLine, SettingsCard, SettingsRow } from './parts';
import { digestLine, errorText, projectLine, rhythmText, scanLine, sourceLine } from './rules';
import { relativeTime } from '../../kit/time';

// The card shows only while it has an overview: a failed load, the first
// or a later one, takes it away until an answer comes.
export function BackgroundCard() {
  const { t } = useI18n();
  const background = useCommand(() => backgroundOverview().catch(() => null), []);
  const o = background.value ?? null;
  const load = background.reload;
  const [scanNote, setScanNote] = useState<{ text: string; failed: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  useEvents(['background-changed', 'curation-changed', 'friction-changed'], () => void load());

  if (!o) return null;

  const rhythm = rhythmText(o, t);
  const rel = (secs: number | null) => relativeTime(secs);
  const digestOn = o.status.digest_enabled;

  // The switches show the reloaded state whatever the answer: a refused
  // change simply does not appear.
  const flip = async (action: () => Promise<unknown>) => {
    setBusy(true);
    await action().catch(() => {});
    await load();
    setBusy(false);
  };

  const scanNow = async () => {
    setBusy(true);
    setScanNote(null);
    try {
      const started = await scanSessionsNow();
      setScanNote({ text: started ? t('backgroundCard.scanStarted', { rhythm }) : t('backgroundCard.scanRunning'), failed: false });
    } catch (e) {
      setScanNote({ text: t('backgroundCard.failed', { message: errorText(e) }), failed: true });
    }
    setBusy(false);
  };

  const onOff = (checked: boolean, onChange: (v: boolean) => void, testId: string) => (
    <Switch
      checked={checked}
      disabled={busy}
      data-testid={testId}
      label={t(checked ? 'backgroundCard.on' : 'backgroundCard.off')}
      labelPosition="left"
      onChange={(e) => onChange(e.currentTarget.checked)}
    />
  );

  return (
    <SettingsCard
      testId="settings-background"
      title={t('backgroundCard.title')}
      text={t('backgroundCard.text', { rhythm })}
      right={
        <Button disabled={busy} onClick={() => void scanNow()}>
          {t('backgroundCard.scanNow')}
        </Button>
      }
    >
      {scanNote && (scanNote.failed ? <ErrorLine testId="background-scan-note">{scanNote.text}</ErrorLine> : <Text size="sm" data-testid="background-scan-note">{scanNote.text}</Text>)}
      <SettingsRow testId="background-scan" label={t('backgroundCard.scan')} text={scanLine(o, t, rel)} />
      <SettingsRow testId="background-digest" label={t('backgroundCard.digest')} text={digestLine(o, t, rel)}>
        {onOff(digestOn, (v) => void flip(() => setCurationDigest(v)), 'background-digest-switch')}
      </SettingsRow>
      {digestOn && (
        <SettingsRow testId="background-rhythm" label={t('backgroundCard.rhythm')}>
          <SegmentedControl
            disabled={busy}
            value={o.digest_every_hours ? 'every' : 'daily'}
            data={[
              { value: 'daily', label: t('backgroundCard.rhythmDaily', { hour: o.digest_hour }) },
              { value: 'every', label: t('backgroundCard.rhythmEvery', { hours: 3 }) },
            ]}
            onChange={(v) => void flip(() => setDigestInterval(v === 'every' ? 3 : 24))}
          />
        </SettingsRow>
      )}
      {o.projects.length > 0 && (
        <Stack gap={0} data-testid="background-projects">
          <Divider my="xs" />
          <Text fw={600} size="sm">
            {t('backgroundCard.projects')}
          </Text>
          {o.projects.map((p) => (
            <Group key={p.path} justify="space-between" wrap="nowrap" py={4}>
              <Text size="sm" style={{ minWidth: 0, overflowWrap: 'anywhere' }}>
                {p.name}
                <Text span size="sm" c="dimmed">
                  {projectLine(p, digestOn, t, rel)}
                </Text>
              </Text>
              {onOff(p.curation, (v) => void flip(() => setProjectCuration(p.path, v)), `background-project-${p.name}`)}
            </Group>
          ))}
        </Stack>
      )}
      <Stack gap={0} data-testid="background-sources">
        <Divider my="xs" />
        <Text fw={600} size="sm">
          {t('backgroundCard.sources')}
        </Text>
        {o.sources.map((s) => (
          <Group key={`${s.name}\n${s.path}`} justify="space-between" wrap="nowrap" py={4}>
            <Stack gap={0} style={{ minWidth: 0 }}>
              <Text size="sm" fw={700}>
                {s.name}
              </Text>
              <Text size="xs" c="dimmed" ff="monospace" style={{ overflowWrap: 'anywhere' }}>
                {s.path}
              </Text>
            </Stack>
            <Text size="sm" c="dimmed">
              {sourceLine(s, t)}
            </Text>
          </Group>
        ))}
      </Stack>
    </SettingsCard>
  );
}
