// What the Today screen decides without drawing anything: the visit window,
// the merged and linked now list, when-texts, the week figure, the since
// list, the background line and the status pill's label.
import type { BackgroundOverview, DayItem, LintFinding } from '../../api/records';
import { approvalSummary } from '../../frame/approval';
import { lastComponentOfAny, normalizeSlashes } from '../../frame/paths';
import type { ApprovalItem } from '../../frame/types';

type T = (key: string, args?: Record<string, unknown>) => string;

export const NOW_SHOWN = 3;
export const SINCE_SHOWN = 5;
export const WAITING_SHOWN = 5;
export const NEW_VISIT_AFTER_MS = 30 * 60_000;
export const OLDEST_WINDOW_MS = 14 * 24 * 3600_000;
export const VISIT_REFRESH_MS = 60_000;
export const PILL_REFRESH_MS = 60_000;

// ---- the visit window ----

export interface Visit {
  lastSeen: number;
  mark: number;
}

export const visitKey = (root: string) => `qvx.visit:${root}`;

// A stored value that does not parse or lacks either number is no visit.
export function parseVisit(raw: string | null | undefined): Visit | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as Record<string, unknown> | null;
    if (!v || typeof v !== 'object') return null;
    const { lastSeen, mark } = v;
    if (typeof lastSeen !== 'number' || !Number.isFinite(lastSeen) || typeof mark !== 'number' || !Number.isFinite(mark)) return null;
    return { lastSeen, mark };
  } catch {
    return null;
  }
}

// Entering the screen (or the window gaining focus): a pause of 30 minutes
// or more makes the moment the user left the new mark.
export function enterVisit(old: Visit | null, nowMs: number): Visit {
  if (!old) return { lastSeen: nowMs, mark: 0 };
  const mark = nowMs - old.lastSeen >= NEW_VISIT_AFTER_MS ? old.lastSeen : old.mark;
  return { lastSeen: nowMs, mark };
}

export function windowStart(mark: number, nowMs: number): number {
  const oldest = nowMs - OLDEST_WINDOW_MS;
  return Math.max(mark === 0 ? oldest : mark, oldest);
}

// Whether the header names the visit (else "the last 14 days").
export function namesVisit(start: number, nowMs: number): boolean {
  return start > nowMs - OLDEST_WINDOW_MS + 60_000;
}

// ---- the now list ----

export interface NowItem extends DayItem {
  // The agent ask that waits to write the file this review is about.
  linked?: DayItem;
  // For an agent ask the user split off: the review it was linked to.
  splitFrom?: string;
}

// The shell's agent asks as day items; with a translator the title's
// message object names the kind and summary of what the agent asks.
export function askItem(a: ApprovalItem, t?: T): DayItem {
  const item: DayItem = {
    key: a.key,
    kind: 'agent',
    title: a.title,
    project: a.project,
    project_path: a.project_path ?? '',
    target_kind: 'agent',
    target_path: a.tabId ?? a.key.replace(/^agent:/, ''),
    task_text: a.prompt ?? null,
    date: null,
    ts: null,
    day_offset: null,
    overdue: false,
    meta: null,
  };
  if (t && a.prompt) {
    const s = approvalSummary(a.prompt);
    item.title_msg = { key: 'agentAsk.title', args: { tool: a.tool ?? '', summary: t(`agentAsk.summary.${s.kind}`, s.args), kind: s.kind } };
  }
  return item;
}

// The candidates in order; the first item of each key stays.
export function mergeNow(lists: readonly (readonly DayItem[])[]): DayItem[] {
  const seen = new Set<string>();
  const out: DayItem[] = [];
  for (const list of lists)
    for (const item of list) {
      if (seen.has(item.key)) continue;
      seen.add(item.key);
      out.push(item);
    }
  return out;
}

export const pairKey = (reviewKey: string, askKey: string) => `${reviewKey}|${askKey}`;

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The file name as a whole word of the agent's question.
export function mentionsFile(text: string, name: string): boolean {
  if (!name) return false;
  const re = new RegExp(`(?:^|[\\s/"'\`(\\[])${escapeRe(name)}(?=$|[\\s"'\`)\\].,:;?!])`, 'u');
  return re.test(text);
}

// A review of a file and the agent waiting to write that file in the same
// project become one row, unless the user split the pair.
export function linkReviews(items: readonly DayItem[], split: ReadonlySet<string>): NowItem[] {
  const asks = items.filter((i) => i.kind === 'agent');
  const used = new Set<string>();
  const splitOff = new Map<string, string>();
  const linkedTo = new Map<string, DayItem>();
  for (const review of items) {
    if (review.kind !== 'review' || review.target_kind !== 'file') continue;
    const name = lastComponentOfAny(review.target_path);
    const ask = asks.find(
      (a) => !used.has(a.key) && normalizeSlashes(a.project_path) === normalizeSlashes(review.project_path) && mentionsFile(a.task_text ?? a.title, name),
    );
    if (!ask) continue;
    if (split.has(pairKey(review.key, ask.key))) {
      splitOff.set(ask.key, review.key);
      continue;
    }
    used.add(ask.key);
    linkedTo.set(review.key, ask);
  }
  const out: NowItem[] = [];
  for (const item of items) {
    if (used.has(item.key)) continue;
    const linked = linkedTo.get(item.key);
    const from = splitOff.get(item.key);
    out.push(linked ? { ...item, linked } : from ? { ...item, splitFrom: from } : item);
  }
  return out;
}

const RANK: Record<string, number> = { due: 0, review: 1, agent: 2, content: 3 };
export const rankOf = (kind: string) => RANK[kind] ?? 9;
const collator = new Intl.Collator('pl');

export function sortNow<I extends DayItem>(items: readonly I[]): I[] {
  return [...items].sort((a, b) => {
    const r = rankOf(a.kind) - rankOf(b.kind);
    if (r) return r;
    if (a.kind === 'due') {
      const d = (a.day_offset ?? 0) - (b.day_offset ?? 0);
      if (d) return d;
    } else if (a.kind === 'review') {
      const x = a.date ?? '9999';
      const y = b.date ?? '9999';
      if (x !== y) return x < y ? -1 : 1;
    } else if (a.kind === 'content') {
      const d = (b.ts ?? 0) - (a.ts ?? 0);
      if (d) return d;
    }
    return collator.compare(a.title, b.title) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
  });
}

export interface NowView<I> {
  shown: I[];
  // Items hidden behind "more" (0 when none or expanded).
  more: number;
  less: boolean;
}

export function nowView<I>(sorted: readonly I[], expanded: boolean): NowView<I> {
  if (expanded) return { shown: [...sorted], more: 0, less: sorted.length > NOW_SHOWN };
  return { shown: sorted.slice(0, NOW_SHOWN), more: Math.max(0, sorted.length - NOW_SHOWN), less: false };
}

// The suggested start sits under its row when the row is shown, else below
// the list when the item is in the full list, else nowhere.
export function pickPlacement(key: string, shown: readonly { key: string }[], sorted: readonly { key: string }[]): 'under' | 'below' | null {
  if (shown.some((i) => i.key === key)) return 'under';
  return sorted.some((i) => i.key === key) ? 'below' : null;
}

// ---- dates ----

// "%Y-%m-%d" as a calendar date; formatted in UTC so no zone moves the day.
function calendar(date: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  return m ? new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], 12)) : null;
}

const upperFirst = (s: string) => s.charAt(0).toLocaleUpperCase() + s.slice(1);

// The header: the full date in the page's language, first letter upper-cased.
export function longDate(date: string, locale: string): string {
  const d = calendar(date);
  if (!d) return date;
  return upperFirst(new Intl.DateTimeFormat(locale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' }).format(d));
}

const two = (n: number) => String(n).padStart(2, '0');
const weekdayShort = (d: Date, locale: string, timeZone?: string) =>
  new Intl.DateTimeFormat(locale, { weekday: 'short', timeZone }).format(d);

// "pon. 14.12"
export function shortDate(date: string, locale: string): string {
  const d = calendar(date);
  if (!d) return '';
  return `${weekdayShort(d, locale, 'UTC')} ${d.getUTCDate()}.${two(d.getUTCMonth() + 1)}`;
}

// A moment in local time: "pon. 14.12, 09:05".
export function shortStamp(ms: number, locale: string): string {
  const d = new Date(ms);
  return `${weekdayShort(d, locale)} ${d.getDate()}.${two(d.getMonth() + 1)}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function whenText(item: DayItem, t: T, locale: string): string {
  const o = item.day_offset;
  if (o === null || o === undefined) return '';
  if (item.kind === 'due') {
    if (o === -1) return t('when.overdueYesterday');
    if (o < -1) return t('when.overdueDays', { count: -o });
    if (o === 0) return t('when.today');
    if (o === 1) return t('when.tomorrow');
    return item.date ? shortDate(item.date, locale) : '';
  }
  if (item.kind === 'review') {
    if (o === 0) return t('when.fromToday');
    if (o === -1) return t('when.fromYesterday');
    if (o < -1) return t('when.fromDays', { count: -o });
  }
  return '';
}

// ---- the week figure ----

export interface WeekMarker {
  item: DayItem;
  col: number;
  // Drawn from the start of the row to its day, so the label stays inside.
  fromStart: boolean;
}

export function weekMarkers(week: readonly DayItem[]): WeekMarker[] {
  return [...week]
    .sort((a, b) => (a.day_offset ?? 0) - (b.day_offset ?? 0))
    .map((item) => {
      const col = Math.min(6, Math.max(0, item.day_offset ?? 0));
      return { item, col, fromStart: col >= 5 };
    });
}

export interface WeekDay {
  date: string;
  label: string;
  weekend: boolean;
  today: boolean;
}

export function weekDays(today: string, locale: string): WeekDay[] {
  const start = calendar(today);
  if (!start) return [];
  return Array.from({ length: 7 }, (_, i) => {
    const d = new Date(start.getTime() + i * 86400_000);
    const day = d.getUTCDay();
    return {
      date: d.toISOString().slice(0, 10),
      label: `${weekdayShort(d, locale, 'UTC')} ${d.getUTCDate()}`,
      weekend: day === 0 || day === 6,
      today: i === 0,
    };
  });
}

// ---- the background section ----

// What changed since the visit: newest first, nothing the now list shows,
// no repeats, the first 5.
export function sinceList(since: readonly DayItem[], answered: readonly DayItem[], nowKeys: ReadonlySet<string>): DayItem[] {
  const sorted = [...since, ...answered].sort((a, b) => (b.ts ?? 0) - (a.ts ?? 0));
  const seen = new Set<string>();
  const out: DayItem[] = [];
  for (const item of sorted) {
    if (nowKeys.has(item.key) || seen.has(item.key)) continue;
    seen.add(item.key);
    out.push(item);
    if (out.length === SINCE_SHOWN) break;
  }
  return out;
}

// Keys the now list shows, linked agent asks included.
export function shownKeys(items: readonly NowItem[]): Set<string> {
  const keys = new Set<string>();
  for (const i of items) {
    keys.add(i.key);
    if (i.linked) keys.add(i.linked.key);
  }
  return keys;
}

export function nextDigestText(atSecs: number | null | undefined, nowMs: number, t: T): string {
  if (!atSecs) return '';
  const mins = Math.round((atSecs * 1000 - nowMs) / 60_000);
  if (mins >= 0 && mins <= 89) return t('bg.inMinutes', { n: mins });
  const at = new Date(atSecs * 1000);
  const now = new Date(nowMs);
  const time = `${two(at.getHours())}:${two(at.getMinutes())}`;
  const dayOf = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((dayOf(at) - dayOf(now)) / 86400_000);
  if (days === 0) return t('bg.today', { time });
  if (days === 1) return t('bg.tomorrow', { time });
  return `${at.getDate()}.${two(at.getMonth() + 1)} ${time}`;
}

export function backgroundLine(bg: BackgroundOverview | null | undefined, nowMs: number, t: T): string {
  if (!bg) return '';
  const s = bg.status;
  if (s.live_projects <= 0) return '';
  if (!s.digest_enabled) return t('bg.curationOff');
  if (s.curated_projects <= 0) return t('bg.curationOffAll');
  const head = t('bg.curationHead', { curated: s.curated_projects, live: s.live_projects });
  if (s.digest_running) return t('bg.curationRunning', { head });
  if (s.digest_failed > 0) return t('bg.curationFailed', { head });
  const next = nextDigestText(bg.next_digest_secs, nowMs, t);
  if (next) return t(bg.digest_every_hours ? 'bg.curationNextEvery' : 'bg.curationNext', { head, next });
  return head;
}

// ---- first steps and file hygiene ----

export function showFirstSteps(identity: { teams?: readonly unknown[] } | null): boolean {
  return !(identity?.teams && identity.teams.length > 0);
}

const LINT_CODES = new Set(['missing_status', 'invalid_file_status', 'stale_file', 'missing_project_status', 'invalid_project_status']);

export interface LintRow {
  label: string;
  message: string;
  file: string;
  path: string;
}

export function lintRows(lint: readonly LintFinding[], t: T): LintRow[] {
  return lint.map((f) => ({
    label: LINT_CODES.has(f.code) ? t(`lint.${f.code}`) : f.code,
    message: f.message.replace(/`/g, ''),
    file: lastComponentOfAny(f.path),
    path: f.path,
  }));
}

// ---- the status pill ----

export interface PillText {
  running: boolean;
  text: string;
  hint: string;
}

export function pillText(
  o: { work: number; lastScanSecs: number; bootstrap: { project: string; step: string | null } | null; digestRunning: boolean; nowMs: number },
  t: T,
  ago: (secs: number, nowMs: number) => string,
): PillText {
  if (o.bootstrap) {
    const text = t('shell.bgGenerating', { project: o.bootstrap.project, step: o.bootstrap.step || t('bootstrap.starting') });
    return { running: true, text, hint: text };
  }
  if (o.digestRunning) {
    const text = t('shell.bgDigest');
    return { running: true, text, hint: text };
  }
  const review = o.work > 0 ? t('shell.reviewCount', { count: o.work }) : t('shell.reviewNone');
  const checked = o.lastScanSecs > 0 ? t('shell.checked', { when: ago(o.lastScanSecs, o.nowMs) }) : t('shell.neverChecked');
  return { running: false, text: `${review} · ${checked}`, hint: t('shell.reviewHint') };
}

const ICON: Record<string, string> = { agent: '⏸', task_done: '⏸', review: '✎', comment: '💬', fact: '◆', due: '◷' };

// The mark before a day item of the given kind.
export const iconOf = (kind: string) => ICON[kind] ?? '•';
