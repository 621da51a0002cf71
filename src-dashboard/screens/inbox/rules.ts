// The Inbox's curation rows without drawing them: what was already decided
// when the Inbox opened (and so stays hidden for the visit), where each row
// goes, and the texts the rows choose by kind and status.
import type { ReturnedItem, ReviewView, SuggestionView } from '../../api/records';
import { fileStatusLabel, PROJECT_STATUS } from '../../kit/statuses';

type T = (key: string, args?: Record<string, unknown>) => string;

// ---- the hidden set, recorded once on the Inbox's first load ----

export const journalKey = (id: string) => `journal:${id}`;
export const suggestionKey = (id: string, index: number) => `suggestion:${id}:${index}`;
export const factKey = (id: string, key: string) => `fact:${id}:${key}`;

export function hiddenSetOf(reviews: readonly ReviewView[]): Set<string> {
  const out = new Set<string>();
  for (const r of reviews) {
    if (r.journal !== null && r.journal_decision) out.add(journalKey(r.id));
    for (const s of r.suggestions) if (s.decision) out.add(suggestionKey(r.id, s.index));
    for (const f of r.facts) if (f.decision) out.add(factKey(r.id, f.key));
  }
  return out;
}

// A hidden journal counts as absent; hidden suggestions and facts go.
export function applyHidden(reviews: readonly ReviewView[], hidden: ReadonlySet<string>): ReviewView[] {
  return reviews.map((r) => ({
    ...r,
    journal: hidden.has(journalKey(r.id)) ? null : r.journal,
    suggestions: r.suggestions.filter((s) => !hidden.has(suggestionKey(r.id, s.index))),
    facts: r.facts.filter((f) => !hidden.has(factKey(r.id, f.key))),
  }));
}

// ---- placement ----

export type WorkCard = { type: 'journal'; review: ReviewView } | { type: 'suggestion'; review: ReviewView; suggestion: SuggestionView };

// "Your work": per proposal its journal card, then its suggestion cards.
// (The Inbox puts the finished sessions' journal proposals after these,
// then the fix requests.)
export function workCards(reviews: readonly ReviewView[]): WorkCard[] {
  const out: WorkCard[] = [];
  for (const review of reviews) {
    if (review.journal !== null) out.push({ type: 'journal', review });
    for (const suggestion of review.suggestions) out.push({ type: 'suggestion', review, suggestion });
  }
  return out;
}

export const isFactReturn = (r: Pick<ReturnedItem, 'kind'>) => r.kind === 'fact';
export const fixRequests = (items: readonly ReturnedItem[]) => items.filter((r) => !isFactReturn(r));
export const factReturns = (items: readonly ReturnedItem[]) => items.filter(isFactReturn);

// The header's share of these rows: cards still undecided.
export function undecidedCards(cards: readonly WorkCard[]): number {
  return cards.filter((c) => (c.type === 'journal' ? !c.review.journal_decision : !c.suggestion.decision)).length;
}

// ---- texts ----

export function statusLabel(kind: string, value: string, t: T): string {
  if (kind === 'project_status') {
    const p = PROJECT_STATUS[value];
    return p ? t(p.label) : value;
  }
  const key = fileStatusLabel(value);
  return key === value ? value : t(key);
}

const KNOWN_KINDS = new Set(['task_done', 'task_add', 'project_status', 'file_status']);

export function suggestionKindLabel(kind: string, t: T): string {
  return KNOWN_KINDS.has(kind) ? t(`inbox.suggestionKind.${kind}`) : kind;
}

export function suggestionTitle(s: Pick<SuggestionView, 'kind' | 'path' | 'current' | 'suggested'>, t: T): string {
  if (s.kind === 'task_done' || s.kind === 'task_add') return s.path;
  return `${s.path}: ${statusLabel(s.kind, s.current, t)} → ${statusLabel(s.kind, s.suggested, t)}`;
}

export interface SuggestionTexts {
  accept: string;
  effect: string;
  pill: string;
  undoNote: string;
}

export function suggestionTexts(s: Pick<SuggestionView, 'kind' | 'suggested'>, t: T): SuggestionTexts {
  if (s.kind === 'task_add')
    return { accept: t('inbox.suggestion.add'), effect: t('inbox.suggestion.addEffect'), pill: t('inbox.suggestion.added'), undoNote: t('inbox.suggestion.undoAdd') };
  if (s.kind === 'task_done')
    return { accept: t('inbox.suggestion.tick'), effect: t('inbox.suggestion.tickEffect'), pill: t('inbox.suggestion.ticked'), undoNote: t('inbox.suggestion.undoTick') };
  return {
    accept: t('inbox.suggestion.changeStatus'),
    effect: t('inbox.suggestion.statusEffect', { status: statusLabel(s.kind, s.suggested, t) }),
    pill: t('inbox.suggestion.changed'),
    undoNote: t('inbox.suggestion.undoStatus'),
  };
}

export const firstLine = (text: string) => text.split(/\r?\n/, 1)[0] ?? '';

// " · 17.12" (numbers in the page's locale), or nothing for a bad date.
export function returnedDate(at: string, locale: string): string {
  const ms = Date.parse(at);
  if (!Number.isFinite(ms)) return '';
  return ` · ${new Date(ms).toLocaleDateString(locale, { day: 'numeric', month: 'numeric' })}`;
}

export function authorOf(r: Pick<ReturnedItem, 'by'>, t: T): string {
  return r.by && r.by.trim() ? r.by : t('inbox.returnedRow.curator');
}

// The text of a failure as the command layer handed it over.
export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}
