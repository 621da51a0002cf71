// The decision requests as items of the Today screen: what the user is
// waiting for, answers that came since the last visit, and requests that
// wait for the user. Dates are the team's (Warsaw).
import type { DayItem, DecisionRequest, WorkspaceFolder } from '../../api/records';
import { daysBetween, warsawDate, warsawDay } from '../../kit/warsaw';
import { amountDisplay } from './amount';
import { requestTitle } from './model';

type T = (key: string, args?: Record<string, string | number>) => string;

export interface DayContext {
  t: T;
  locale: string;
  // The folders of the workspace, to find a request's project folder.
  folders: readonly Pick<WorkspaceFolder, 'cloud_id' | 'path' | 'name'>[];
  nowMs: number;
}

function base(key: string, kind: string, title: string, project: string): DayItem {
  return { key, kind, title, project, project_path: '', target_kind: 'inbox', target_path: '', task_text: null, date: null, ts: null, day_offset: null, overdue: false, meta: null };
}

// The project's folder (by its cloud id) as the item's target.
function withFolder(item: DayItem, r: DecisionRequest, ctx: DayContext): DayItem {
  const folder = ctx.folders.find((f) => f.cloud_id != null && f.cloud_id === r.project?.id);
  if (!folder) return { ...item, project: r.project?.name ?? '' };
  const md = `${folder.path}/_project.md`;
  return { ...item, project: folder.name, project_path: md, target_path: md, target_kind: 'project' };
}

function dated(item: DayItem, at: string, nowMs: number): DayItem {
  const date = warsawDate(at);
  const today = warsawDate(nowMs);
  return { ...item, date, day_offset: date && today ? daysBetween(today, date) : null };
}

// Open requests the user sent.
export function waitingItems(fromMe: readonly DecisionRequest[], ctx: DayContext): DayItem[] {
  return fromMe
    .filter((r) => r.status === 'open')
    .map((r) => {
      const amount = r.amount ? ctx.t('decision.amountSuffix', { amount: amountDisplay(r.amount, r.currency, ctx.locale) }) : '';
      const title = ctx.t('decision.waitingTitle', { who: r.addressee?.name ?? '', title: r.title, amount });
      return dated(withFolder(base(`decision:${r.id}`, 'review', title, ''), r, ctx), r.createdAt, ctx.nowMs);
    });
}

// Requests the user sent that were accepted or answered since `sinceMs`.
export function answeredItems(fromMe: readonly DecisionRequest[], sinceMs: number, ctx: DayContext): DayItem[] {
  const out: DayItem[] = [];
  for (const r of fromMe) {
    if (r.status !== 'accepted' && r.status !== 'answered') continue;
    const at = r.answeredAt ? Date.parse(r.answeredAt) : NaN;
    if (!Number.isFinite(at) || at < sinceMs) continue;
    const title = ctx.t('decision.answeredTitle', { who: r.addressee?.name ?? '', status: r.status, title: r.title });
    const meta = r.answer ? ctx.t('common.quote', { text: r.answer }) : ctx.t('decision.requestFrom', { day: warsawDay(r.createdAt) });
    out.push({ ...withFolder(base(`decision-answer:${r.id}:${r.revision}`, 'comment', title, ''), r, ctx), ts: Math.floor(at / 1000), meta });
  }
  return out;
}

// Open requests that wait for the user's decision.
export function toMeItems(toMe: readonly DecisionRequest[], ctx: DayContext): DayItem[] {
  return toMe
    .filter((r) => r.status === 'open')
    .map((r) => {
      const name = r.requester?.name ?? '';
      const item = base(`decision-to-me:${r.id}`, 'review', requestTitle(r, ctx.locale), r.project?.name ?? '');
      return { ...dated(item, r.createdAt, ctx.nowMs), meta: ctx.t('decision.toMeMeta', { name }), meta_msg: { key: 'decision.toMeMeta', args: { name } } };
    });
}

export interface DecisionDayItems {
  waiting: DayItem[];
  answered: DayItem[];
  toMe: DayItem[];
}

// The three lists from the user's recent requests and the open ones to the
// user; a list that cannot be read counts as empty.
export async function loadDecisionDayItems(
  list: (which: 'from_me' | 'to_me', status: string) => Promise<{ requests?: DecisionRequest[] }>,
  sinceMs: number,
  ctx: DayContext,
): Promise<DecisionDayItems> {
  const [fromMe, toMe] = await Promise.all([
    list('from_me', 'recent').then((l) => l.requests ?? [], () => []),
    list('to_me', 'open').then((l) => l.requests ?? [], () => []),
  ]);
  return { waiting: waitingItems(fromMe, ctx), answered: answeredItems(fromMe, sinceMs, ctx), toMe: toMeItems(toMe, ctx) };
}
