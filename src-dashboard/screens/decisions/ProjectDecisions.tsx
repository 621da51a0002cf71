// The decision requests of one shared project, at the top of the Project
// screen's activity: who asked whom, where it stands, and the withdraw link
// for the user's own open requests.
import { Anchor, Group, Stack, Text, Tooltip } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { actOnDecisionRequest } from '../../api/commands';
import { Card } from '../../kit';
import { newActionId } from '../../kit/newId';
import { warsawStamp } from '../../kit/warsaw';
import type { DecisionRequest } from '../../api/records';
import { errorText } from '../project/notice';
import { decisions } from './cache';
import { actionBody, decisionErrorMessage, reloadsAfter, requestState, requestTitle, staleRequest } from './model';
import { useDecisionList } from './useDecisionList';

export interface ProjectDecisionsProps {
  cloudId: number;
  refreshToken: number;
}

export function ProjectDecisions({ cloudId, refreshToken }: ProjectDecisionsProps) {
  const { t } = useI18n();
  const { list, reload } = useDecisionList('project', cloudId, 'recent', [refreshToken]);
  const [error, setError] = useState<string | null>(null);
  // Requests a refusal brought back as they now stand, by id.
  const [adopted, setAdopted] = useState<Map<number, DecisionRequest>>(new Map());
  const [busy, setBusy] = useState<number | null>(null);
  // A list read afresh supersedes what was adopted.
  useEffect(() => setAdopted(new Map()), [list]);

  const requests = (list?.requests ?? []).map((r) => adopted.get(r.id) ?? r);
  if (requests.length === 0) return null;

  const withdraw = async (r: DecisionRequest) => {
    setBusy(r.id);
    setError(null);
    try {
      await actOnDecisionRequest(r.id, actionBody(r, 'withdraw', newActionId()));
      await decisions.refresh();
      await reload(true);
    } catch (e) {
      const text = errorText(e);
      setError(decisionErrorMessage(t, text));
      const now = staleRequest(text);
      if (now) setAdopted((m) => new Map(m).set(now.id, now));
      if (reloadsAfter(text)) await reload(true);
    } finally {
      setBusy(null);
    }
  };

  return (
    <Card data-testid="project-decisions">
      <Stack gap="xs">
        <Text fw={600} size="sm">
          {t('decision.projectHead')}
        </Text>
        {requests.map((r) => (
          <ActivityLine key={r.id} request={r} busy={busy === r.id} onWithdraw={() => void withdraw(r)} />
        ))}
        {error !== null ? (
          <Text size="sm" c="red" data-testid="project-decisions-error">
            {error}
          </Text>
        ) : null}
      </Stack>
    </Card>
  );
}

function ActivityLine({ request: r, busy, onWithdraw }: { request: DecisionRequest; busy: boolean; onWithdraw: () => void }) {
  const { t, locale } = useI18n();
  const answer = r.answer ? ` · ${t('common.quote', { text: r.answer })}` : '';
  const activity = t('decision.activity', { from: r.requester?.name ?? '', to: r.addressee?.name ?? '', state: requestState(r.status, t).label, answer });
  return (
    <Group justify="space-between" wrap="nowrap" gap="xs" data-testid="project-decision" data-status={r.status}>
      <Text size="sm" style={{ minWidth: 0 }}>
        {requestTitle(r, locale)} · {activity}
      </Text>
      <Group gap="xs" wrap="nowrap">
        {r.status === 'open' && r.can?.withdraw ? (
          <Tooltip label={t('decision.withdrawEffect', { name: r.addressee?.name ?? '' })} withinPortal openDelay={400}>
            <Anchor component="button" type="button" size="sm" disabled={busy} onClick={onWithdraw} data-testid="project-decision-withdraw">
              {t('decision.withdraw')}
            </Anchor>
          </Tooltip>
        ) : null}
        <Text size="xs" c="dimmed" style={{ whiteSpace: 'nowrap' }} data-testid="project-decision-stamp">
          {warsawStamp(r.answeredAt || r.createdAt, t)}
        </Text>
      </Group>
    </Group>
  );
}
