// The Today screen: what needs the user now, the deadlines of the week and
// what happened in the background since the last visit.
import { Anchor, Group, Stack, Text, Tooltip, UnstyledButton } from '@mantine/core';
import { useMemo, useState, type ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { backgroundOverview, dailyOverview } from '../../api/commands';
import { localizeDailyOverview } from '../../kit/worded';
import type { BackgroundOverview, DailyOverview, DayItem } from '../../api/records';
import { readJsonPref, readPref, PREF } from '../../frame/prefs';
import type { ScreenProps } from '../../frame/types';
import { useEvent } from '../../frame/useEvent';
import { Button, Card } from '../../kit';
import { relativeTime } from '../../kit/time';
import { useCommand } from '../../kit/useCommand';
import { UlvoNotice, useUlvoStatus } from '../background/UlvoNotice';
import {
  askItem,
  backgroundLine,
  linkReviews,
  lintRows,
  longDate,
  mergeNow,
  namesVisit,
  nowView,
  pairKey,
  pickPlacement,
  shortDate,
  shortStamp,
  shownKeys,
  showFirstSteps,
  sinceList,
  sortNow,
  WAITING_SHOWN,
  weekDays,
  weekMarkers,
  whenText,
  type NowItem,
} from './model';
import { TodayPickMark, useTodayPick } from './TodayPick';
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

interface LastAgent {
  cwd: string;
  label: string;
  tool: string;
}

function lastAgent(): LastAgent | null {
  try {
    const v = readJsonPref(PREF.lastAgent) as Partial<LastAgent> | null;
    return v && typeof v.cwd === 'string' ? { cwd: v.cwd, label: String(v.label ?? ''), tool: String(v.tool ?? '') } : null;
  } catch {
    return null;
  }
}

function safePref(key: string): string | null {
  try {
    return readPref(key);
  } catch {
    return null;
  }
}

const baseName = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '').split('/').pop() ?? p;

const ICON: Record<string, string> = { agent: '⏸', task_done: '⏸', review: '✎', comment: '💬', fact: '◆', due: '◷' };
const iconOf = (kind: string) => ICON[kind] ?? '•';

export function TodayScreen(props: TodayScreenProps) {
  const { root, refreshToken, inboxWork, identity, collections, lint, approvals, manager, actions } = props;
  const { windowStart: start, managerBlock, reportItems = [], decisionItems = NO_DECISIONS } = props;
  const { t, rich, locale } = useI18n();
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

  const now = Date.now();
  const line = backgroundLine(bg.value, now, t);
  const view = nowView(sorted, expanded);
  const pickAt = pick ? pickPlacement(pick.key, view.shown, sorted) : null;
  const pickItem = pick ? sorted.find((i) => i.key === pick.key) : undefined;
  const pickNode = pick && pickItem ? <TodayPickMark item={pickItem} pick={pick} today={o.today} onOpen={(i) => open(i)} /> : null;
  const toggleSplit = (pair: string, on: boolean) =>
    setSplit((s) => {
      const next = new Set(s);
      if (on) next.add(pair);
      else next.delete(pair);
      return next;
    });

  const nowRow = (item: NowItem) => {
    const when = whenText(item, t, locale);
    const blocks = item.kind === 'agent' || item.linked;
    return (
      <div key={item.key} className="qvx-today-item" data-testid="today-now-item" data-key={item.key}>
        <UnstyledButton className="qvx-today-row" onClick={() => open(item)}>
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
            <Anchor component="button" size="xs" onClick={() => toggleSplit(pairKey(item.key, item.linked!.key), true)} data-testid="today-split">
              {t('today.split')}
            </Anchor>
          </Group>
        ) : null}
        {item.splitFrom ? (
          <Group gap="xs" className="qvx-today-link">
            <Text size="xs" c="dimmed">{t('today.splitDone')}</Text>
            <Anchor component="button" size="xs" onClick={() => toggleSplit(pairKey(item.splitFrom!, item.key), false)} data-testid="today-join">
              {t('today.join')}
            </Anchor>
          </Group>
        ) : null}
      </div>
    );
  };


  const waiting = [...o.waiting_on, ...decisionItems.waiting].slice(0, WAITING_SHOWN);
  const since = sinceList(o.since, decisionItems.answered, shownKeys(sorted));
  const agent = lastAgent();
  const lastFile = safePref(PREF.lastFile);
  const source = collections[0] ?? null;
  const lintList = lintRows(lint, t);

  const factsRow =
    o.shareable_facts > 0 ? (
      <UnstyledButton className="qvx-today-row" onClick={() => actions.openInbox('facts')} data-testid="today-facts">
        <span className="qvx-today-icon" aria-hidden>◆</span>
        <span className="qvx-today-main">
          <span className="qvx-today-title">{rich('today.facts', { count: o.shareable_facts })}</span>
          <Text size="xs" c="dimmed" component="span">
            {o.shareable_projects.join(', ')}
            {bg.value?.status.last_digest_secs ? t('today.factsDigest', { when: relativeTime(bg.value.status.last_digest_secs) }) : ''}
            {t('today.factsNothing')}
          </Text>
        </span>
      </UnstyledButton>
    ) : null;

  const backChips: ReactNode[] = [];
  if (agent)
    backChips.push(
      <Tooltip key="agent" label={t('today.sessionHint')}>
        <Button size="xs" onClick={() => actions.openAgent({ cwd: agent.cwd, label: agent.label, tool: agent.tool === 'codex' ? 'codex' : 'claude' })} data-testid="today-back-agent">
          {`${t('today.session')}${agent.tool === 'codex' ? ' Codex' : ' Claude'} · ${agent.label}`}
        </Button>
      </Tooltip>,
    );
  if (lastFile)
    backChips.push(
      <Tooltip key="file" label={t('today.fileHint')}>
        <Button size="xs" onClick={() => actions.openFile(lastFile)} data-testid="today-back-file">
          {baseName(lastFile)}
        </Button>
      </Tooltip>,
    );
  if (source)
    backChips.push(
      <Tooltip key="source" label={t('today.sourceHint')}>
        <Button size="xs" onClick={() => actions.openKnowledge(source)} data-testid="today-back-source">
          {t('today.source', { name: source.name })}
        </Button>
      </Tooltip>,
    );
  const showBackground = waiting.length > 0 || since.length > 0 || factsRow !== null || backChips.length > 0;

  const days = weekDays(o.today, locale);
  const markers = weekMarkers(o.week);
  const c = o.circles;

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

      <section data-testid="today-now">
        <Group justify="space-between" mb="xs">
          <Text fw={700}>{t('today.now')}</Text>
          {inboxWork > 0 ? (
            <Group gap="xs">
              <Text size="sm" data-testid="today-in-inbox">{rich('today.inInbox', { count: inboxWork })}</Text>
              <Button size="xs" onClick={() => actions.openInbox()} data-testid="today-review">{t('today.review')}</Button>
            </Group>
          ) : (
            <Text size="sm" c="dimmed">{t('today.inboxEmpty')}</Text>
          )}
        </Group>
        {sorted.length === 0 ? (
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
          <Anchor component="button" size="sm" onClick={() => setExpanded(true)} data-testid="today-more">{t('today.more', { count: view.more })}</Anchor>
        ) : null}
        {view.less ? (
          <Anchor component="button" size="sm" onClick={() => setExpanded(false)} data-testid="today-less">{t('today.less')}</Anchor>
        ) : null}
      </section>

      {managerBlock ?? null}

      <section data-testid="today-week">
        <Text size="xs" c="dimmed" mb={4}>
          {`${t('today.fig')} · ${t('today.week')} · ${days.length ? `${shortDate(days[0].date, locale)} – ${shortDate(days[6].date, locale)}` : ''}`}
          {o.beyond?.date ? t('today.beyond', { date: shortDate(o.beyond.date, locale) }) : ''}
        </Text>
        {o.week.length === 0 && !o.beyond ? (
          <Text size="sm" c="dimmed" data-testid="today-no-deadlines">{t('today.noDeadlines')}</Text>
        ) : (
          <div className="qvx-week">
            <div className="qvx-week-days">
              {days.map((d) => (
                <span key={d.date} className={`qvx-week-day${d.weekend ? ' is-weekend' : ''}${d.today ? ' is-today' : ''}`}>{d.label}</span>
              ))}
            </div>
            {markers.map((m) => (
              <div key={m.item.key} className="qvx-week-row">
                <Tooltip label={`${m.item.date ?? ''} · ${m.item.title} · ${m.item.project}`}>
                  <UnstyledButton
                    className={`qvx-week-bar${m.item.overdue ? ' is-overdue' : ''}`}
                    style={m.fromStart ? { gridColumn: `1 / ${m.col + 2}`, textAlign: 'right' } : { gridColumn: `${m.col + 1} / 8` }}
                    onClick={() => open(m.item)}
                    data-testid="today-week-item"
                    data-col={m.col}
                    data-from-start={m.fromStart ? '1' : '0'}
                  >
                    {m.item.title}
                  </UnstyledButton>
                </Tooltip>
              </div>
            ))}
            {o.beyond ? (
              <Tooltip label={t('today.beyondTitle', { title: o.beyond.title, project: o.beyond.project })}>
                <UnstyledButton className="qvx-week-beyond" onClick={() => open(o.beyond!)} data-testid="today-beyond">
                  {`${o.beyond.date ? shortDate(o.beyond.date, locale) : ''} ${o.beyond.title}`}
                </UnstyledButton>
              </Tooltip>
            ) : null}
          </div>
        )}
      </section>

      {showBackground ? (
        <section data-testid="today-background">
          <Text fw={700} mb="xs">{t('today.background')}</Text>
          {waiting.length > 0 ? (
            <Stack gap={2} mb="sm" data-testid="today-waiting">
              <Text size="sm" c="dimmed">{t('today.waitingOn')}</Text>
              {waiting.map((item) => (
                <UnstyledButton key={item.key} className="qvx-today-row" onClick={() => open(item, true)}>
                  <span className="qvx-today-main">
                    <span className="qvx-today-title">{item.title}</span>
                    <Text size="xs" c="dimmed" component="span">{item.project}</Text>
                  </span>
                  {item.date ? <Text size="xs" c="dimmed" component="span">{t('today.since', { date: shortDate(item.date, locale) })}</Text> : null}
                </UnstyledButton>
              ))}
            </Stack>
          ) : null}
          {since.length > 0 || factsRow ? (
            <Stack gap={2} mb="sm" data-testid="today-since">
              <Text size="sm" c="dimmed">{t('today.sinceLast')}</Text>
              {since.map((item) => (
                <UnstyledButton key={item.key} className="qvx-today-row" onClick={() => open(item)} data-testid="today-since-item">
                  <span className="qvx-today-icon" aria-hidden>{iconOf(item.kind)}</span>
                  <span className="qvx-today-main">
                    <span className="qvx-today-title">{item.title}</span>
                    <Text size="xs" c="dimmed" component="span">
                      {item.project}
                      {item.meta ? ` · ${item.meta}` : ''}
                    </Text>
                  </span>
                  {item.ts ? <Text size="xs" c="dimmed" component="span">{shortStamp(item.ts * 1000, locale)}</Text> : null}
                </UnstyledButton>
              ))}
              {factsRow}
            </Stack>
          ) : null}
          {backChips.length > 0 ? (
            <div data-testid="today-back">
              <Text size="sm" c="dimmed">{t('today.backToWork')}</Text>
              <Group gap="xs" mt={4}>{backChips}</Group>
            </div>
          ) : null}
        </section>
      ) : null}

      {showFirstSteps(identity) ? (
        <Card data-testid="today-first-steps">
          <Text fw={700} mb="xs">{t('today.firstSteps')}</Text>
          <Group align="flex-start" gap="lg">
            <div className="qvx-ring">
              <Text fw={600}>{t('today.me')}</Text>
              <Text size="sm">{t('today.factsCount', { count: c.private_facts })}</Text>
              <Text size="xs" c="dimmed">{t('today.meDesc', { count: c.projects })}</Text>
            </div>
            <div className="qvx-ring">
              {c.shared_projects > 0 ? (
                <>
                  <Text fw={600}>{t('today.us')}</Text>
                  <Text size="sm">{t('today.factsCount', { count: c.team_facts })}</Text>
                  <Text size="xs" c="dimmed">{t('today.usDesc', { count: c.shared_projects })}</Text>
                </>
              ) : (
                <>
                  <Text fw={600}>{t('today.usOne')}</Text>
                  <Text size="sm">—</Text>
                  <Text size="xs" c="dimmed">{t('today.usOff')}</Text>
                  {identity === null ? (
                    <Button size="xs" mt={4} onClick={actions.openSettings} data-testid="today-free-account">{t('today.freeAccount')}</Button>
                  ) : null}
                </>
              )}
            </div>
            <div className="qvx-ring">
              <Text fw={600}>{t('today.org')}</Text>
              <Text size="sm">—</Text>
              <Text size="xs" c="dimmed">{t('today.orgDesc')}</Text>
            </div>
          </Group>
          <Text size="xs" c="dimmed" mt="xs">{t('today.privacy')}</Text>
        </Card>
      ) : null}

      {lintList.length > 0 ? (
        <section data-testid="today-lint">
          <Anchor component="button" size="sm" onClick={() => setLintOpen((v) => !v)} data-testid="today-lint-toggle">
            {t('today.lint', { count: lintList.length })}
          </Anchor>
          {lintOpen ? (
            <Stack gap={2} mt={4}>
              {lintList.map((r, i) => (
                <UnstyledButton key={`${r.path}:${i}`} className="qvx-today-row" onClick={() => actions.openFile(r.path)} data-testid="today-lint-row">
                  <Text size="xs" fw={600} component="span">{r.label}</Text>
                  <Text size="xs" component="span" className="qvx-today-main">{r.message}</Text>
                  <Text size="xs" c="dimmed" component="span">{r.file}</Text>
                </UnstyledButton>
              ))}
            </Stack>
          ) : null}
        </section>
      ) : null}
    </Stack>
  );
}
