// The fact review list without drawing it: its rows, the focus, the keys,
// the visit's undo stack and the wording by plan and shared project.
import type { FactView, FactsSummary, ReviewView, SphereCard } from '../../api/records';
import type { Plan } from '../../frame/data';

type T = (key: string, args?: Record<string, unknown>) => string;

export interface FactRow {
  rowKey: string;
  id: string;
  project: string;
  shared: boolean;
  daysLeft: number;
  fact: FactView;
}

export function factRows(reviews: readonly ReviewView[]): FactRow[] {
  return reviews.flatMap((r) =>
    r.facts.map((fact) => ({ rowKey: `${r.id}:${fact.key}`, id: r.id, project: r.project, shared: r.project_shared, daysLeft: r.days_left, fact })),
  );
}

const open = (r: FactRow) => !r.fact.decision;

// ---- focus ----

export function focusIndex(rows: readonly FactRow[], focused: string | null): number {
  const at = focused === null ? -1 : rows.findIndex((r) => r.rowKey === focused);
  if (at >= 0) return at;
  const first = rows.findIndex(open);
  return first >= 0 ? first : 0;
}

// One step to the next undecided row in the direction; where none is
// reached the focus stays.
export function stepFocus(rows: readonly FactRow[], from: number, dir: 1 | -1): number {
  const here = Math.min(Math.max(from, 0), Math.max(rows.length - 1, 0));
  for (let i = here + dir; i >= 0 && i < rows.length; i += dir) if (open(rows[i])) return i;
  return here;
}

// ---- keys ----

export type KeyAction = 'next' | 'prev' | 'share' | 'keep' | 'reject' | 'undo';

const KEYS: Record<string, KeyAction> = { j: 'next', k: 'prev', a: 'share', z: 'keep', r: 'reject', u: 'undo' };

export interface KeyPress {
  key: string;
  metaKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  target?: EventTarget | null;
}

export function isEditableTarget(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

export function keyAction(e: KeyPress): KeyAction | null {
  if (e.metaKey || e.ctrlKey || e.altKey || isEditableTarget(e.target)) return null;
  return KEYS[e.key.toLowerCase()] ?? null;
}

// ---- the visit's undo stack ----

export type UndoEntry = { type: 'fact'; id: string; key: string } | { type: 'batch'; batch: string };

export const pushUndo = (stack: readonly UndoEntry[], e: UndoEntry): UndoEntry[] => [...stack, e];
export const popUndo = (stack: readonly UndoEntry[]): [UndoEntry | null, UndoEntry[]] =>
  stack.length === 0 ? [null, []] : [stack[stack.length - 1], stack.slice(0, -1)];

// ---- wording ----

export type Decision = 'share' | 'keep' | 'reject';

export function variantOf(decision: Decision, plan: Plan, shared: boolean): string {
  if (decision !== 'share') return decision;
  if (plan === 'anon') return 'shareAnon';
  if (!shared) return 'shareUnshared';
  return plan === 'org' ? 'shareOrg' : 'shareTeam';
}

export const effectKey = (d: Decision, plan: Plan, shared: boolean) => `inbox.effect.${variantOf(d, plan, shared)}`;
export const doneEffectKey = (d: Decision, plan: Plan, shared: boolean) => `inbox.doneEffect.${variantOf(d, plan, shared)}`;
export const shareLabelKey = (plan: Plan) => (plan === 'anon' ? 'inbox.share.anon' : 'inbox.share.team');

export function pillKey(d: Decision, plan: Plan, shared: boolean): string {
  if (d === 'reject') return 'inbox.pill.reject';
  if (d === 'keep') return 'inbox.pill.keep';
  if (plan === 'anon' || !shared) return 'inbox.pill.savedInProject';
  return plan === 'org' ? 'inbox.pill.sharedOrg' : 'inbox.pill.sharedTeam';
}

export function similarKey(f: Pick<FactView, 'similar' | 'duplicate'>, plan: Plan): string | null {
  const org = plan === 'org';
  if (f.duplicate === 'company') return org ? 'inbox.similar.companyOrg' : 'inbox.similar.company';
  if (f.similar || f.duplicate === 'project') return org ? 'inbox.similar.projectOrg' : 'inbox.similar.projectNote';
  return null;
}

export function correctionsText(cards: readonly SphereCard[], plan: Plan, t: T): string {
  if (cards.length === 0) return '';
  const list = cards.map((c) => (c.statement ? t('inbox.corrects.card', { statement: c.statement }) : c.id)).join(', ');
  return t(plan === 'org' ? 'inbox.corrects.org' : 'inbox.corrects.plain', { count: cards.length, cards: list });
}

// Whole words while the text with single spaces stays within the limit,
// the first word always, then "…".
export function shorten(text: string, limit = 32): string {
  const words = text.split(/\s+/).filter(Boolean);
  if (words.join(' ').length <= limit) return words.join(' ');
  let out = words[0] ?? '';
  for (const w of words.slice(1)) {
    if (out.length + 1 + w.length > limit) break;
    out += ` ${w}`;
  }
  return `${out}…`;
}

export interface DropLink {
  card: string;
  label: string;
}

export function dropLinks(cards: readonly SphereCard[], t: T): DropLink[] {
  if (cards.length === 1) return [{ card: cards[0].id, label: t('inbox.corrects.drop') }];
  return cards.map((c) => ({ card: c.id, label: t('inbox.corrects.dropCard', { card: c.statement ? shorten(c.statement) : c.id }) }));
}

// The smallest days left among the undecided rows; null with none.
export function expiryDays(rows: readonly FactRow[]): number | null {
  const days = rows.filter(open).map((r) => r.daysLeft);
  return days.length ? Math.min(...days) : null;
}

export function handedText(s: FactsSummary, t: T): string {
  if (!s.shared) return t('handed.none');
  const parts = (['accepted', 'pending', 'returned', 'rejected'] as const).filter((k) => s[k] > 0).map((k) => t(`handed.${k}`, { count: s[k] }));
  return t('handed.head', { count: s.shared }) + (parts.length ? ` · ${parts.join(', ')}` : '');
}
