// The suggested start on Today: asked of the judging service while it is
// on, shown as one sentence under (or below) the now list, hideable for
// the day.
import { Anchor, Group, Text, Tooltip } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { ulvoDecide } from '../../api/commands';
import type { UlvoStatus } from '../../api/records';
import { readPref, removePref, writePref } from '../../frame/prefs';
import { useCommand } from '../../kit/useCommand';
import type { NowItem } from './model';
import { acceptPick, PICK_HIDDEN_KEY, PICK_KIND, pickRequest, pickSentence, type TodayPick } from './pick';

export function useTodayPick(sorted: readonly NowItem[], status: UlvoStatus | null, whenOf: (i: NowItem) => string): TodayPick | null {
  const on = status?.mode === 'ulvo' && status.enabled === true;
  const request = on ? pickRequest(sorted, whenOf) : null;
  const sent = request ? JSON.stringify(request) : '';
  // Asked again when the service's state or the descriptions change; a
  // late answer to an older request is dropped, a failure is no pick.
  const answer = useCommand(
    request ? () => ulvoDecide(PICK_KIND, request as never).then((d) => acceptPick(d, request), () => null) : null,
    [sent],
  );
  return request ? (answer.value ?? null) : null;
}

function readHidden(): string | null {
  try {
    return readPref(PICK_HIDDEN_KEY);
  } catch {
    return null;
  }
}

export function TodayPickMark({ item, pick, today, onOpen }: { item: NowItem; pick: TodayPick; today: string; onOpen: (i: NowItem) => void }) {
  const { t, locale } = useI18n();
  const [hidden, setHidden] = useState(readHidden);
  if (hidden === today) {
    return (
      <Group gap="xs" className="qvx-today-pick" data-testid="today-pick-hidden">
        <Text size="xs" c="dimmed">{t('today.pickHidden')}</Text>
        <Anchor component="button" size="xs" onClick={() => { removePref(PICK_HIDDEN_KEY); setHidden(null); }} data-testid="today-pick-show">
          {t('today.show')}
        </Anchor>
      </Group>
    );
  }
  const hint = pick.reason ? t('today.pickTitleReason', { reason: t(`pickReason.${pick.reason}`) }) : t('today.pickTitle');
  return (
    <Group gap="xs" className="qvx-today-pick" data-testid="today-pick" data-key={pick.key}>
      <Tooltip label={hint} multiline maw={360}>
        <Anchor component="button" size="sm" onClick={() => onOpen(item)} data-testid="today-pick-open">
          {`${t('today.pick')} ${pickSentence(item, t, locale)}`}
        </Anchor>
      </Tooltip>
      <Anchor component="button" size="xs" c="dimmed" onClick={() => { writePref(PICK_HIDDEN_KEY, today); setHidden(today); }} data-testid="today-pick-hide">
        {t('today.hideToday')}
      </Anchor>
    </Group>
  );
}
