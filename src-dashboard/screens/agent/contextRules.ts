// Pure rules of the session-context panel: which sections a user sees, how
// often the panel polls, how a fact candidate's pill reads, which task rows
// show, and the judging request that scores a candidate.
import type { CandidateView, Identity, SessionContextView, SessionTaskAdded, SessionTaskView } from '../../api/records';

export const ROWS_SHOWN = 5;
export const POLL_MS = 5_000;
export const CATCH_UP_MS = 800;
export const RETRY_MS = 5_000;
export const WEAK_BELOW = 0.5;
export const GREEN_FROM = 0.7;
export const CONFIDENT_FROM = 0.7;
export const FACT_LIMIT = 1_000;
export const QUOTE_LIMIT = 2_000;
export const CARD_LIMIT = 500;
export const MAX_CARDS = 6;

export type IdentityKind = 'org' | 'free' | 'anon';
export type SectionKind = 'org' | 'project' | 'shared' | 'caught' | 'task';

export function identityKind(identity: Identity | null | undefined): IdentityKind {
  if (!identity) return 'anon';
  return identity.teams?.length ? 'org' : 'free';
}

export function sectionsFor(kind: IdentityKind): SectionKind[] {
  if (kind === 'org') return ['org', 'project', 'caught', 'task'];
  if (kind === 'free') return ['project', 'caught', 'task'];
  return ['shared', 'caught', 'task'];
}

export function pollDelay(view: SessionContextView | null, failed: boolean): number {
  if (failed) return RETRY_MS;
  return view?.catching_up ? CATCH_UP_MS : POLL_MS;
}

// The first rows of a section and how many the "more" link would add.
export function shownRows<T>(rows: readonly T[], expanded: boolean): { rows: readonly T[]; hidden: number } {
  if (expanded || rows.length <= ROWS_SHOWN) return { rows, hidden: 0 };
  return { rows: rows.slice(0, ROWS_SHOWN), hidden: rows.length - ROWS_SHOWN };
}

export type Pill =
  | { kind: 'shared' }
  | { kind: 'keep' }
  | { kind: 'unchecked' }
  | { kind: 'weak'; score: number }
  | { kind: 'score'; score: number; green: boolean };

export function candidatePill(c: Pick<CandidateView, 'decision' | 'score'>, computed?: number): Pill {
  if (c.decision === 'share') return { kind: 'shared' };
  if (c.decision === 'keep') return { kind: 'keep' };
  const score = c.score ?? computed;
  if (score === undefined || score === null) return { kind: 'unchecked' };
  if (score < WEAK_BELOW) return { kind: 'weak', score };
  return { kind: 'score', score, green: score >= GREEN_FROM };
}

// The line under the caught rows: its dictionary key and arguments.
export function caughtFooter(view: SessionContextView): { key: string; args?: Record<string, unknown>; inbox: boolean } {
  if (view.candidates.length > 0) return { key: 'sessionCtx.nothingWithoutYou', inbox: true };
  if (!view.curation_on) return { key: 'sessionCtx.curationOff', inbox: false };
  if (view.digest_every_hours !== null) return { key: 'sessionCtx.digestEvery', args: { hours: view.digest_every_hours }, inbox: false };
  return { key: 'sessionCtx.digestAt', args: { hour: String(view.digest_hour).padStart(2, '0') }, inbox: false };
}

export interface TaskRow {
  text: string;
  added: SessionTaskAdded | null;
}

// The tasks the board lacks, plus those added from this panel (kept with
// their undo even once the board has them, and after the agent drops them).
export function taskRows(tasks: readonly SessionTaskView[], added: ReadonlyMap<string, SessionTaskAdded>): TaskRow[] {
  const rows: TaskRow[] = [];
  const seen = new Set<string>();
  for (const t of tasks) {
    const a = added.get(t.text) ?? null;
    if (t.in_tasks && !a) continue;
    rows.push({ text: t.text, added: a });
    seen.add(t.text);
  }
  for (const [text, a] of added) if (!seen.has(text)) rows.push({ text, added: a });
  return rows;
}

// White space runs collapsed and trimmed; a longer text keeps its first
// limit − 1 characters, loses trailing white space and ends in "…".
export function clip(text: string, limit: number): string {
  const flat = text.replace(/\s+/gu, ' ').trim();
  const chars = Array.from(flat);
  if (chars.length <= limit) return flat;
  return `${chars.slice(0, limit - 1).join('').trimEnd()}…`;
}

// A type, not an interface, so it passes as the command's JSON input.
export type FactFilterInput = {
  fact: string;
  quote: string;
  cards: { id: string; text: string }[];
};

export function factFilterInput(c: Pick<CandidateView, 'statement' | 'quote'>, cards: readonly { id: string; text: string }[]): FactFilterInput {
  return {
    fact: clip(c.statement, FACT_LIMIT),
    quote: clip(c.quote, QUOTE_LIMIT),
    cards: cards.slice(0, MAX_CARDS).map((k) => ({ id: k.id, text: clip(k.text, CARD_LIMIT) })),
  };
}

// The score of a judging answer, or none when it does not count.
export function judgedScore(answer: { confidence?: unknown; result?: unknown } | null | undefined): number | null {
  if (!answer || typeof answer.confidence !== 'number' || answer.confidence < CONFIDENT_FROM) return null;
  const r = answer.result as { supported?: unknown } | null;
  const s = r && typeof r === 'object' ? r.supported : undefined;
  return typeof s === 'number' && s >= 0 && s <= 1 ? s : null;
}

// Candidates still to be scored: undecided, without a score, never asked.
export function toScore(candidates: readonly CandidateView[], scores: ReadonlyMap<string, number>, asked: ReadonlySet<string>): CandidateView[] {
  const out: CandidateView[] = [];
  const keys = new Set<string>();
  for (const c of candidates) {
    if (c.decision || c.score !== null || scores.has(c.key) || asked.has(c.key) || keys.has(c.key)) continue;
    keys.add(c.key);
    out.push(c);
  }
  return out;
}
