// The Inbox's decisions: the requests addressed to the user that are open
// or can still be undone, and the count of the open ones for the Inbox's
// subtitle. Both follow the refresh token and "qvx-decisions-to-me".
import { Stack, Text } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import type { DecisionList } from '../../api/records';
import { canUndoNow } from './model';
import { DecisionRow } from './DecisionRow';
import { useDecisionList } from './useDecisionList';

export function InboxDecisions({ refreshToken }: { refreshToken: number }) {
  const { t } = useI18n();
  const { list, reload } = useDecisionList('to_me', null, 'recent', [refreshToken]);
  const now = Date.now();
  const shown = (list?.requests ?? []).filter((r) => r.status === 'open' || canUndoNow(r, now));
  if (shown.length === 0) return null;
  return (
    <Stack gap="sm" id="ib-decisions" data-testid="ib-decisions">
      <Stack gap={2}>
        <Text fw={600}>{t('decision.waitingHead')}</Text>
        <Text size="xs" c="dimmed">
          {t('decision.hintPrefix', { hint: t('decision.hint') })}
        </Text>
      </Stack>
      {shown.map((r) => (
        <DecisionRow key={r.id} request={r} onChanged={() => void reload()} />
      ))}
    </Stack>
  );
}

export const openCount = (list: DecisionList | undefined): number => (list?.requests ?? []).filter((r) => r.status === 'open').length;

// The number of open requests addressed to the user; 0 when unknown.
export function useOpenDecisionCount(refreshToken: number): number {
  const { list, failed } = useDecisionList('to_me', null, 'open', [refreshToken]);
  return failed ? 0 : openCount(list);
}
