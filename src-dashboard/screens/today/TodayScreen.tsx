// The Today screen: what needs the user now, the deadlines of the week and
// what happened in the background since the last visit.
import { Anchor, Stack, Text, Tooltip } from '@mantine/core';
import { useMemo, useState, type ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { backgroundOverview, dailyOverview } from '../../api/commands';
import type { BackgroundOverview, DailyOverview, DayItem } from '../../api/records';
import type { ScreenProps } from '../../frame/types';
import { useEvent } from '../../frame/useEvent';
import { useCommand } from '../../kit/useCommand';
import { localizeDailyOverview } from '../../kit/worded';
import { UlvoNotice, useUlvoStatus } from '../background/UlvoNotice';
import { FileHygiene } from './FileHygiene';
import { FirstSteps } from './FirstSteps';
import { askItem, backgroundLine, linkReviews, longDate, mergeNow, namesVisit, shortStamp, shownKeys, sinceList, sortNow, WAITING_SHOWN, whenText } from './model';
import { TodayBackground } from './TodayBackground';
import { TodayNow } from './TodayNow';
import { useTodayPick } from './TodayPick';
import { TodayWeek } from './TodayWeek';
import './today.css';

// Decision requests as day items (built by the decisions screens).
export interface TodayDecisionItems {
  waiting: DayItem[];
  answered: DayItem[];
  toMe: DayItem[];
}

export interface TodayScreenProps extends ScreenProps {
  // The start of "since your last visit" (useVisitWindow), in milliseconds.
  windowStart: number;
  // Slot: the manager block, placed after the now section when present.
  managerBlock?: ReactNode;
  // Slot: weekly-report reminders (keys "pm-report:", kind "due").
  reportItems?: DayItem[];
  // Slot: decision requests; a failure leaves them empty.
  decisionItems?: TodayDecisionItems;
}

const NO_DECISIONS: TodayDecisionItems = { waiting: [], answered: [], toMe: [] };

export function TodayScreen(props: TodayScreenProps) {
  const { root, refreshToken, inboxWork, identity, collections, lint, approvals, manager, actions } = props;
  const { windowStart: start, managerBlock, reportItems = [], decisionItems = NO_DECISIONS } = props;
  const { t, locale } = useI18n();
  const sinceSecs = Math.floor(start / 1000);
  const overview = useCommand<DailyOverview>(() => dailyOverview(sinceSecs).then(localizeDailyOverview), [sinceSecs, refreshToken, root]);
  // A failure on the refresh counter clears the background overview; a
  // failure after "background-changed" keeps the last one.
  const bg = useCommand<BackgroundOverview | null>(() => backgroundOverview().catch(() => null), [refreshToken]);
  useEvent('background-changed', () => {
    void backgroundOverview().then((v) => bg.set(v), () => {});
  });
  const [expanded, setExpanded] = useState(false);
  const [split, setSplit] = useState<ReadonlySet<string>>(new Set());
  const [lintOpen, setLintOpen] = useState(false);

  const o = overview.value;
  const managerShown = Boolean(managerBlock) && manager !== null;
  const sorted = useMemo(() => {
    if (!o) return [];
    const asks = approvals.map((a) => askItem(a, t));
    const merged = mergeNow([o.now, asks, reportItems, managerShown ? [] : decisionItems.toMe]);
    return sortNow(linkReviews(merged, split));
  }, [o, approvals, reportItems, decisionItems.toMe, managerShown, split, t]);
  const ulvo = useUlvoStatus();
  const pick = useTodayPick(sorted, ulvo.status, (i) => whenText(i, t, locale));

  // A failed refresh shows the failure, not the screen of an older answer.
  if (overview.error) return <Text p="lg" c="red" data-testid="today-failed">{t('today.failed')}</Text>;
  if (!o) return <Text p="lg" c="dimmed" data-testid="today-loading">{t('common.loading')}</Text>;

  const open = (item: DayItem, asFile = false) => {
    switch (item.target_kind) {
      case 'task':
        return actions.openProject(item.project_path, 'overview', item.task_text ?? item.title);
      case 'file':
        return item.kind === 'review' && !asFile ? actions.openReview(item.target_path) : actions.openFile(item.target_path);
      case 'project':
        return actions.openProject(item.project_path);
      case 'inbox':
        return actions.openInbox();
      case 'agent':
        return actions.focusTab?.(item.target_path);
    }
  };
  const toggleSplit = (pair: string, on: boolean) =>
    setSplit((s) => {
      const next = new Set(s);
      if (on) next.add(pair);
      else next.delete(pair);
      return next;
    });

  const now = Date.now();
  const line = backgroundLine(bg.value, now, t);
  const waiting = [...o.waiting_on, ...decisionItems.waiting].slice(0, WAITING_SHOWN);
  const since = sinceList(o.since, decisionItems.answered, shownKeys(sorted));

  return (
    <Stack gap="lg" p="lg" maw={960} data-testid="today-screen">
      <div>
        <Text fw={700} size="xl" data-testid="today-title">{longDate(o.today, locale)}</Text>
        <Text size="sm" c="dimmed">
          <Tooltip label={t('today.sinceHint')} multiline maw={360}>
            <span data-testid="today-window">
              {namesVisit(start, now) ? t('today.sinceVisit', { when: shortStamp(start, locale) }) : t('today.since14')}
            </span>
          </Tooltip>
          {line ? (
            <>
              {' · '}
              <Tooltip label={t('today.bgHint')}>
                <Anchor component="button" size="sm" onClick={actions.openSettings} data-testid="today-bg-line">{line}</Anchor>
              </Tooltip>
            </>
          ) : null}
        </Text>
        <UlvoNotice known={ulvo} />
      </div>

      <TodayNow
        items={sorted}
        inboxWork={inboxWork}
        pick={pick}
        today={o.today}
        expanded={expanded}
        onExpand={setExpanded}
        onSplit={toggleSplit}
        onOpen={(item) => open(item)}
        onOpenInbox={() => actions.openInbox()}
      />

      {managerBlock ?? null}

      <TodayWeek overview={o} onOpen={(item) => open(item)} />

      <TodayBackground
        waiting={waiting}
        since={since}
        overview={o}
        lastDigestSecs={bg.value?.status.last_digest_secs}
        collections={collections}
        actions={actions}
        onOpen={open}
      />

      <FirstSteps identity={identity} circles={o.circles} onOpenSettings={actions.openSettings} />

      <FileHygiene lint={lint} open={lintOpen} onToggle={() => setLintOpen((v) => !v)} onOpenFile={actions.openFile} />
    </Stack>
  );
}
