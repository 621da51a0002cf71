// The pending AI observations report: an editable copy of the proposal,
// accepted into the workspace or rejected.
import { Group, Stack, Text, Textarea, TextInput } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { applyFrictionReport, rejectFrictionReport } from '../../api/commands';
import type { ReportProposal } from '../../api/records';
import { Button, Card } from '../../kit';
import { relativeTime } from '../../kit/time';
import { bodyRows } from './model';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function ReportCard({ proposal, onDone }: { proposal: ReportProposal; onDone: () => Promise<void> }) {
  const { t } = useI18n();
  const [copy, setCopy] = useState<ReportProposal>(proposal);
  const [busy, setBusy] = useState<'accept' | 'reject' | null>(null);
  const [error, setError] = useState<string | null>(null);

  const run = async (which: 'accept' | 'reject') => {
    setBusy(which);
    setError(null);
    try {
      await (which === 'accept' ? applyFrictionReport(copy) : rejectFrictionReport());
      await onDone();
    } catch (e) {
      setError(t('common.error', { message: message(e) }));
    } finally {
      setBusy(null);
    }
  };

  const rows = bodyRows(copy.body);
  return (
    <Card data-testid="friction-report">
      <Stack gap="xs">
        <Text fw={600}>{t('friction.reportTitle')}</Text>
        <Text size="xs" c="dimmed" data-testid="friction-report-eyebrow">
          {t('friction.eyebrow', { entries: proposal.entries, days: proposal.days, when: relativeTime(proposal.created_at) })}
        </Text>
        <Group gap="xs" wrap="nowrap">
          <Text size="sm" fw={600}>
            {t('friction.title')}
          </Text>
          <TextInput
            size="sm"
            className="qvx-friction-grow"
            value={copy.title}
            onChange={(ev) => setCopy({ ...copy, title: ev.currentTarget.value })}
            data-testid="friction-report-title"
          />
        </Group>
        <Text size="sm">
          <b>{t('friction.body')}</b>{' '}
          <Text span c="dimmed" size="sm">
            {t('friction.markdown')}
          </Text>
        </Text>
        <Textarea
          className="qvx-friction-mono"
          rows={rows}
          resize="vertical"
          value={copy.body}
          onChange={(ev) => setCopy({ ...copy, body: ev.currentTarget.value })}
          data-testid="friction-report-body"
        />
        <Group gap="sm">
          <Button primary disabled={busy !== null} onClick={() => void run('accept')} data-testid="friction-report-accept">
            {busy === 'accept' ? t('common.saving') : t('friction.accept')}
          </Button>
          <Button disabled={busy !== null} onClick={() => void run('reject')} data-testid="friction-report-reject">
            {t('common.reject')}
          </Button>
          <Text size="xs" c="dimmed">
            {t('friction.effect')}
          </Text>
        </Group>
        {error ? (
          <Text size="sm" c="red" data-testid="friction-report-error">
            {error}
          </Text>
        ) : null}
      </Stack>
    </Card>
  );
}
