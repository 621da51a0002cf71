// The suggested start: which items are described to the judging service
// and how, which answer counts, and the one sentence that names the pick.
import { isConfident } from '../background/rules';
import type { DayItem, UlvoDecision } from '../../api/records';
import { lastComponentOfAny } from '../../frame/paths';
import { shortDate, type NowItem } from './model';

type T = (key: string, args?: Record<string, unknown>) => string;

export const PICK_KIND = 'today_pick';
export const PICK_MIN = 2;
export const PICK_MAX = 16;
export const DESCRIPTION_MAX = 300;
export const PICK_HIDDEN_KEY = 'qvx.todayPick.hidden';
export const PICK_REASONS = ['deadline', 'someone_waits', 'blocks_agent', 'oldest'] as const;
export type PickReason = (typeof PICK_REASONS)[number];

const blocksAgent = (i: NowItem) => i.kind === 'agent' || Boolean(i.linked);

// The deadline phrase of a description: the when-text, with "termin " before
// it for a due item that is not overdue.
function deadlineWords(i: DayItem, when: string): string {
  if (i.kind === 'due' && i.day_offset !== null && i.day_offset >= 0 && when) return `termin ${when}`;
  return when;
}

export function describe(i: NowItem, when: string): string {
  const deadline = deadlineWords(i, when);
  let parts: (string | null)[];
  if (i.key.startsWith('decision-to-me:')) parts = ['prośba o decyzję', i.project, deadline];
  else if (i.key.startsWith('pm-report:')) parts = ['ocena do raportu tygodnia', i.project, deadline];
  else parts = [i.title, i.project, i.meta, deadline, blocksAgent(i) ? 'blokuje agenta' : null];
  const text = parts
    .map((p) => (p ?? '').trim())
    .filter(Boolean)
    .join(' · ');
  return text.length > DESCRIPTION_MAX ? `${text.slice(0, DESCRIPTION_MAX - 1)}…` : text;
}

export interface PickRequest {
  items: { id: string; text: string }[];
}

// Null when fewer than two items are on the list.
export function pickRequest(sorted: readonly NowItem[], whenOf: (i: NowItem) => string): PickRequest | null {
  if (sorted.length < PICK_MIN) return null;
  return { items: sorted.slice(0, PICK_MAX).map((i) => ({ id: i.key, text: describe(i, whenOf(i)) })) };
}

export interface TodayPick {
  key: string;
  reason: PickReason | null;
}

export function acceptPick(answer: Pick<UlvoDecision, 'confidence' | 'result'> | null | undefined, sent: PickRequest): TodayPick | null {
  if (!answer || !isConfident(answer)) return null;
  const r = answer.result as { pick?: unknown; reason?: unknown } | null;
  if (!r || typeof r !== 'object' || typeof r.pick !== 'string') return null;
  if (!sent.items.some((i) => i.id === r.pick)) return null;
  const reason = PICK_REASONS.find((x) => x === r.reason) ?? null;
  return { key: r.pick, reason };
}

// ---- the Polish genitive of a first name ----

const NAME = /^[A-ZĄĆĘŁŃÓŚŹŻ][a-ząćęłńóśźż]{2,}$/u;

export function genitive(name: string): string | null {
  const n = name.trim();
  if (!NAME.test(n)) return null;
  const cut = (k: number) => n.slice(0, n.length - k);
  if (/(ka|ga)$/.test(n)) return `${cut(1)}i`;
  if (/[sczn]ia$/.test(n)) return cut(1);
  if (/ia$/.test(n)) return `${cut(1)}i`;
  if (/[aeiouy]ja$/.test(n)) return `${cut(2)}i`;
  if (/(ja|la)$/.test(n)) return `${cut(1)}i`;
  if (/a$/.test(n)) return `${cut(1)}y`;
  if (/(iek|er)$/.test(n)) return null;
  if (/ek$/.test(n)) return `${cut(2)}ka`;
  if (/eł$/.test(n)) return `${cut(2)}ła`;
  if (/[^aeiouyąęó]$/u.test(n)) return `${n}a`;
  return null;
}

// ---- the sentence ----

export function clean(text: string | null | undefined): string {
  return (text ?? '').trim().replace(/[.!?…]+$/u, '');
}

const lowerFirst = (s: string) => (s && s[0] !== s[0].toLocaleLowerCase() && s[0] === s[0].toLocaleUpperCase() ? s[0].toLocaleLowerCase() + s.slice(1) : s);
const argOf = (msg: DayItem['title_msg'], key: string, arg: string): string | null => {
  if (!msg || msg.key !== key) return null;
  const v = msg.args?.[arg];
  return typeof v === 'string' || typeof v === 'number' ? String(v) : null;
};
const AMOUNT = /: (\d{1,3}(?:\s\d{3})*(?:,\d{2})?\s(?:zł|[A-Z]{3}))$/u;

function phrase(d: number | null, date: string | null, keys: [string, string, string, string], t: T, locale: string): string {
  if (d === null || d === undefined) return '';
  if (d < 0) return t(keys[0]);
  if (d === 0) return t(keys[1]);
  if (d === 1) return t(keys[2]);
  return date ? t(keys[3], { day: shortDate(date, locale) }) : '';
}

const DUE: [string, string, string, string] = ['pick.dueOverdue', 'pick.dueToday', 'pick.dueTomorrow', 'pick.dueOn'];
const DEADLINE: [string, string, string, string] = ['pick.deadlinePassed', 'pick.deadlineToday', 'pick.deadlineTomorrow', 'pick.deadlineOn'];

export function pickSentence(i: NowItem, t: T, locale: string): string {
  const gen = (who: string | null) => (who && locale === 'pl' ? genitive(who) : null);

  if (i.key.startsWith('decision-to-me:')) {
    const title = clean(i.title);
    const m = AMOUNT.exec(title);
    const what = m ? `${lowerFirst(clean(title.slice(0, m.index)))} ${m[1]}` : lowerFirst(title);
    const who = argOf(i.meta_msg, 'decision.toMeMeta', 'name') ?? /^prosi (.+) o decyzję$/u.exec(i.meta ?? '')?.[1] ?? null;
    const g = gen(who);
    if (g) return t('pick.decisionFor', { gen: g, what });
    if (who) return t('pick.decisionAsks', { who, what });
    return t('pick.decision', { what });
  }

  if (i.key.startsWith('pm-report:')) {
    const of = clean(i.project) ? t('pick.of', { project: clean(i.project) }) : '';
    if (i.overdue) return t('pick.reportLate', { of });
    const w = phrase(i.day_offset, i.date, DEADLINE, t, locale);
    const ready = i.meta_msg ? i.meta_msg.key === 'pmReport.metaDraft' : (i.meta ?? '').trim() === 'szkic gotowy';
    if (ready) return t('pick.reportReady', { of, when: w ? t('pick.reportReadyWhen', { when: w }) : '' });
    return t('pick.report', { of, when: w ? t('pick.reportWhen', { when: w }) : '' });
  }

  if (i.kind === 'review' && i.target_kind === 'file') {
    const name = lastComponentOfAny(i.target_path) || argOf(i.title_msg, 'day.reviewForMe', 'name') || clean(i.title.replace(/^Uwagi do /u, ''));
    const who = argOf(i.meta_msg, 'day.reviewAsks', 'who') ?? /^prosi (.+)$/u.exec(i.meta ?? '')?.[1] ?? null;
    const g = gen(who);
    if (i.linked) return g ? t('pick.reviewLinkedFor', { gen: g }) : t('pick.reviewLinked', { name });
    if (g) return t('pick.reviewFor', { gen: g, name });
    if (who) return t('pick.reviewAsks', { name, who });
    return t('pick.review', { name });
  }

  if (i.kind === 'agent') {
    const kind = argOf(i.title_msg, 'agentAsk.title', 'kind');
    const summary = argOf(i.title_msg, 'agentAsk.title', 'summary') ?? /czeka na zgodę: (.+)$/u.exec(i.title)?.[1] ?? null;
    if (kind === 'decision' || (!kind && summary === 'decyzja w karcie sesji')) return t('pick.agentCard');
    if (summary) return t('pick.agent', { what: clean(summary) });
  }

  if (i.kind === 'due') {
    const due = phrase(i.day_offset, i.date, DUE, t, locale);
    if (i.target_kind === 'task') return t('pick.task', { when: due, title: clean(i.title) });
    const project = argOf(i.title_msg, 'day.deadline', 'project') ?? /^Termin projektu (.+)$/u.exec(i.title)?.[1] ?? null;
    const deadline = phrase(i.day_offset, i.date, DEADLINE, t, locale);
    if (project !== null && deadline) return t('pick.project', { project: clean(project), when: deadline });
    const label =
      i.title_msg?.key === 'day.unnamedMilestone'
        ? t('day.unnamedMilestone')
        : argOf(i.title_msg, 'day.milestone', 'label') ?? /^Kamień milowy: (.+)$/u.exec(i.title)?.[1] ?? null;
    if (label !== null) return t('pick.milestone', { when: due, label: clean(label) });
  }

  return t('pick.other', { title: clean(i.title) });
}
