// Today's first section: what needs the user now, with the inbox's count,
// the linked review and agent pairs, the judged pick and the longer list
// on request.
import { Anchor, Group, Stack, Text, UnstyledButton } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import type { DayItem } from '../../api/records';
import { Button } from '../../kit';
import { iconOf, nowView, pairKey, pickPlacement, whenText, type NowItem } from './model';
import type { TodayPick } from './pick';
import { TodayPickMark } from './TodayPick';

export interface TodayNowProps {
  // The now items in their order.
  items: NowItem[];
  inboxWork: number;
  pick: TodayPick | null;
  // Today's date (YYYY-MM-DD) as the overview gives it.
  today: string;
  expanded: boolean;
  onExpand: (expanded: boolean) => void;
  // Splits a linked pair (on) or joins it again (off).
  onSplit: (pair: string, on: boolean) => void;
  onOpen: (item: DayItem) => void;
  onOpenInbox: () => void;
}

export function TodayNow({ items, inboxWork, pick, today, expanded, onExpand, onSplit, onOpen, onOpenInbox }: TodayNowProps) {
  const { t, rich, locale } = useI18n();
  const view = nowView(items, expanded);
  const pickAt = pick ? pickPlacement(pick.key, view.shown, items) : null;
  const pickItem = pick ? items.find((i) => i.key === pick.key) : undefined;
  const pickNode = pick && pickItem ? <TodayPickMark item={pickItem} pick={pick} today={today} onOpen={(i) => onOpen(i)} /> : null;

  const nowRow = (item: NowItem) => {
    const when = whenText(item, t, locale);
    const blocks = item.kind === 'agent' || item.linked;
    return (
      <div key={item.key} className="qvx-today-item" data-testid="today-now-item" data-key={item.key}>
        <UnstyledButton className="qvx-today-row" onClick={() => onOpen(item)}>
          <span className="qvx-today-icon" aria-hidden>{iconOf(item.kind)}</span>
          <span className="qvx-today-main">
            <span className="qvx-today-title">{item.title}</span>
            <Text size="xs" c="dimmed" component="span" className="qvx-today-sub">
              {item.project}
              {item.meta ? ` · ${item.meta}` : ''}
            </Text>
          </span>
          {blocks ? <span className="qvx-today-blocks">{t('today.blocks')}</span> : null}
          {when ? <Text size="xs" c={item.overdue ? 'red' : 'dimmed'} component="span">{when}</Text> : null}
        </UnstyledButton>
        {item.linked ? (
          <Group gap="xs" className="qvx-today-link">
            <Text size="xs" c="dimmed">{t('today.linked')}</Text>
            <Anchor component="button" size="xs" onClick={() => onSplit(pairKey(item.key, item.linked!.key), true)} data-testid="today-split">
              {t('today.split')}
            </Anchor>
          </Group>
        ) : null}
        {item.splitFrom ? (
          <Group gap="xs" className="qvx-today-link">
            <Text size="xs" c="dimmed">{t('today.splitDone')}</Text>
            <Anchor component="button" size="xs" onClick={() => onSplit(pairKey(item.splitFrom!, item.key), false)} data-testid="today-join">
              {t('today.join')}
            </Anchor>
          </Group>
        ) : null}
      </div>
    );
  };

  return (
    <section data-testid="today-now">
      <Group justify="space-between" mb="xs">
        <Text fw={700}>{t('today.now')}</Text>
        {inboxWork > 0 ? (
          <Group gap="xs">
            <Text size="sm" data-testid="today-in-inbox">{rich('today.inInbox', { count: inboxWork })}</Text>
            <Button size="xs" onClick={onOpenInbox} data-testid="today-review">{t('today.review')}</Button>
          </Group>
        ) : (
          <Text size="sm" c="dimmed">{t('today.inboxEmpty')}</Text>
        )}
      </Group>
      {items.length === 0 ? (
        <Text size="sm" c="dimmed" data-testid="today-quiet">{inboxWork > 0 ? t('today.quietInbox') : t('today.quiet')}</Text>
      ) : (
        <Stack gap={2}>
          {view.shown.map((item) => (
            <div key={item.key}>
              {nowRow(item)}
              {pickAt === 'under' && pick?.key === item.key ? pickNode : null}
            </div>
          ))}
        </Stack>
      )}
      {pickAt === 'below' ? pickNode : null}
      {view.more > 0 ? (
        <Anchor component="button" size="sm" onClick={() => onExpand(true)} data-testid="today-more">{t('today.more', { count: view.more })}</Anchor>
      ) : null}
      {view.less ? (
        <Anchor component="button" size="sm" onClick={() => onExpand(false)} data-testid="today-less">{t('today.less')}</Anchor>
      ) : null}
    </section>
  );
}
