// The Knowledge tab's rules, apart from React: what a failure text means to
// the user, when a paused question is asked again, what history goes with a
// question, how chips, pills and numbers read, and the chat kept in local
// storage. Texts are dictionary keys with their arguments; the components
// translate them.
import { isErrorCode } from '../../../ui/src/client';
import type { CardMeta, Citation, KnowledgeAnswer, PageVersion } from '../../api/records';

export type View = 'chat' | 'pages' | 'cards';

export interface Keyed {
  key: string;
  args?: Record<string, unknown>;
}

export interface ChatMessage {
  role: 'user' | 'assistant';
  text: string;
  citations?: Citation[];
  question?: string;
  messageId?: number | null;
  conversationId?: string | null;
  cardIds?: string[];
  minScore?: number | null;
  error?: boolean;
  paused?: boolean;
  rated?: 'up' | 'down';
}

export const HISTORY_PAIRS = 6;
export const STORED_MESSAGES = 40;
export const MAX_ATTEMPTS = 5;
export const FOLD_CHARS = 220;
export const QUERY_CHIPS = 4;
export const HIGHLIGHT_DELAY_MS = 60;
export const HIGHLIGHT_MS = 2600;
export const COMMENT_CHARS = 1000;

// A command failure as text: the command client rejects with the text
// itself; anything else is told as it prints.
export const failureText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

// ---- asking ----

const wholeWord = (text: string, word: string) => new RegExp(`\\b${word}\\b`).test(text);

// The first rule that holds. The bare statuses only mean "paused" and
// "turned off" on a portal server, where the curator can do both; elsewhere
// they are ordinary failures.
export function askErrorText(failure: string, onPortal: boolean): Keyed {
  if (failure.includes('Unauthorized')) return { key: 'know.askError.unauthorized' };
  if (isErrorCode(failure, 'offline')) return { key: 'know.askError.offline' };
  if (isErrorCode(failure, 'unknown')) return { key: 'know.askError.timeout' };
  if (failure.includes('Forbidden:desktop_only')) return { key: 'know.askError.desktopOnly' };
  if (failure.includes('RateLimited')) return { key: 'know.askError.rateLimited' };
  if (failure.includes('NotFound')) return { key: 'know.askError.notFound' };
  if (onPortal && wholeWord(failure, '503')) return { key: 'know.askError.paused' };
  if (onPortal && wholeWord(failure, '403')) return { key: 'know.askError.disabled' };
  return { key: 'know.askError.other', args: { message: failure } };
}

export interface Pause {
  // The moment the assistant comes back, when the server named one.
  until: Date | null;
  // How long to wait before asking again.
  delayMs: number;
}

const RETRY_MIN_MS = 15_000;
const RETRY_MAX_MS = 30 * 60_000;
const RETRY_UNKNOWN_MS = 60_000;

// Whether a failure says the assistant is paused, and for how long. A
// question waits at most MAX_ATTEMPTS times; the attempt after that is final.
export function pauseOf(failure: string, attempt: number, nowMs: number): Pause | null {
  const m = /AssistantUnavailable:(\S*)/.exec(failure);
  if (!m || attempt >= MAX_ATTEMPTS) return null;
  const at = m[1] ? Date.parse(m[1]) : NaN;
  if (Number.isNaN(at)) return { until: null, delayMs: RETRY_UNKNOWN_MS };
  // One second past the named moment, so the retry does not arrive early.
  const delayMs = Math.min(RETRY_MAX_MS, Math.max(RETRY_MIN_MS, at - nowMs + 1000));
  return { until: new Date(at), delayMs };
}

const two = (n: number) => String(n).padStart(2, '0');

// The waiting message's text: the local hour and minute when known.
export function pausedText(pause: Pause): Keyed {
  if (!pause.until) return { key: 'know.paused' };
  return { key: 'know.pausedUntil', args: { time: `${two(pause.until.getHours())}:${two(pause.until.getMinutes())}` } };
}

// The [question, answer] pairs before a new question: a question counts only
// when an answer that is not an error follows it directly.
export function historyPairs(messages: ChatMessage[]): [string, string][] {
  const pairs: [string, string][] = [];
  for (let i = 0; i + 1 < messages.length; i++) {
    const q = messages[i];
    const a = messages[i + 1];
    if (q.role === 'user' && a.role === 'assistant' && !a.error) pairs.push([q.text, a.text]);
  }
  return pairs.slice(-HISTORY_PAIRS);
}

const blank = (s: string | null | undefined) => !s || s.trim() === '';

// The chat message for an answer. Without an answer text there is nothing
// to rate, so the message id is left out.
export function answerMessage(question: string, a: KnowledgeAnswer, noAnswer: string): ChatMessage {
  const hasAnswer = !blank(a.answer);
  return {
    role: 'assistant',
    text: hasAnswer ? a.answer : a.message ? a.message : noAnswer,
    citations: a.citations ?? [],
    question,
    messageId: hasAnswer ? (a.messageId ?? null) : null,
    conversationId: a.conversationId ?? null,
    cardIds: a.cardIds ?? [],
    minScore: a.minScore ?? null,
  };
}

// A citation chip's text, without the "(p. …)" part when there are no pages.
export function citationLabel(c: Citation): { label: Keyed | string; pages: Keyed | null } {
  const named = [c.title, c.document].filter((s): s is string => !blank(s));
  const label: Keyed | string = named.length ? named.join(' — ') : !blank(c.id) ? (c.id as string) : { key: 'know.source' };
  const pages = c.pages && c.pages.length ? { key: 'know.pages', args: { pages: c.pages.join(', ') } } : null;
  return { label, pages };
}

// ---- the stored chat ----

export const chatKey = (collectionId: number) => `qvx.knowChat.${collectionId}`;

// The stored chat; a waiting message comes back as over, since its retry
// went with the view that scheduled it.
export function readChat(store: Storage | null, collectionId: number, wasPaused: string): ChatMessage[] {
  try {
    const raw = store?.getItem(chatKey(collectionId));
    if (!raw) return [];
    const list = JSON.parse(raw);
    if (!Array.isArray(list)) return [];
    return list
      .filter((m): m is ChatMessage => !!m && typeof m === 'object' && (m.role === 'user' || m.role === 'assistant') && typeof m.text === 'string')
      .map((m) => (m.paused ? { ...m, paused: false, text: wasPaused } : m));
  } catch {
    return [];
  }
}

export function writeChat(store: Storage | null, collectionId: number, messages: ChatMessage[]): void {
  try {
    store?.setItem(chatKey(collectionId), JSON.stringify(messages.slice(-STORED_MESSAGES)));
  } catch {
    // A full or refused storage only loses the kept conversation.
  }
}

// ---- reports ----

export const pageReportKey = (pageId: number, version: number, anchor: string) => `qvx.pageReport.${pageId}.${version}.${anchor}`;

export function pageFeedbackErrorText(failure: string): Keyed & { log: boolean } {
  const key = (k: string, log = false) => ({ key: `know.reportError.${k}`, log });
  if (failure.includes('Stale') || failure.includes('paragraph_out_of_range')) return key('stale');
  if (failure.includes('page_not_found') || failure.includes('version_not_found')) return key('gone');
  if (failure.includes('Unauthorized')) return key('unauthorized');
  if (failure.includes('RouteMissing')) return key('route');
  if (isErrorCode(failure, 'offline')) return key('offline');
  if (isErrorCode(failure, 'unknown')) return key('unknown');
  return key('other', true);
}

// What the curator gets, as the items of the consequence line (before they
// are joined as a list in the page's language).
export function reportItems(first: string[], cardIds: string[], comment: string): Keyed[] {
  const items: Keyed[] = first.map((key) => ({ key }));
  if (cardIds.length === 1) items.push({ key: 'know.report.card', args: { ids: cardIds[0] } });
  if (cardIds.length > 1) items.push({ key: 'know.report.cards', args: { ids: cardIds.join(', ') } });
  if (comment.trim()) items.push({ key: 'know.report.comment' });
  return items;
}

export const sentComment = (comment: string): string | null => (comment.trim() ? comment.trim() : null);

export const REPORT_KINDS = ['outdated', 'incorrect', 'missing'] as const;
export type ReportKind = (typeof REPORT_KINDS)[number];

// ---- pages ----

// "approved · Ann · 02.12.2026", leaving out what the version lacks; null
// when it was never accepted.
export function acceptedParts(v: PageVersion): (Keyed | string)[] | null {
  if (!v.acceptedBy && !v.acceptedAt) return null;
  const parts: (Keyed | string)[] = [{ key: 'know.accepted' }];
  const by = v.acceptedBy?.trim();
  if (by) parts.push(by);
  const d = /^(\d{4})-(\d{2})-(\d{2})/.exec(v.acceptedAt ?? '');
  if (d) parts.push(`${d[3]}.${d[2]}.${d[1]}`);
  return parts;
}

// The heading each paragraph shows, or null: a heading repeats over a run
// of paragraphs on the server, but is shown once.
export function shownHeadings(headings: (string | null)[]): (string | null)[] {
  let last: string | null = null;
  return headings.map((h) => {
    const text = h?.trim() ?? '';
    if (!text || text === last) return null;
    last = text;
    return text;
  });
}

// ---- cards ----

export const FIXED_TYPES = ['procedure', 'fact', 'concept', 'comparison', 'insight', 'reference'] as const;

export interface TypeChip {
  type: string;
  // A dictionary key for the fixed types; the type's own text otherwise.
  label: Keyed | string;
  count: number;
}

// The fixed types have dictionary labels; any other shows its own text.
export const typeLabel = (type: string): Keyed | string => ((FIXED_TYPES as readonly string[]).includes(type) ? { key: `know.type.${type}` } : type);

export function typeChips(cards: CardMeta[]): TypeChip[] {
  const counts = new Map<string, number>();
  for (const c of cards) counts.set(c.cardType, (counts.get(c.cardType) ?? 0) + 1);
  const fixed: readonly string[] = FIXED_TYPES;
  const others = [...counts.keys()].filter((t) => !fixed.includes(t)).sort();
  return [
    ...[...FIXED_TYPES, ...others].map((type) => ({ type, label: typeLabel(type), count: counts.get(type) ?? 0 })),
  ];
}

export function cardMatches(card: CardMeta, type: string | null, query: string): boolean {
  if (type !== null && card.cardType !== type) return false;
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [card.title, card.id, card.source ?? '', card.statement, ...card.queries].some((s) => s.toLowerCase().includes(q));
}

// Two decimals with a comma in both languages; a missing value as a dash.
export function score(value: number | null | undefined): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '–';
  return value.toFixed(2).replace('.', ',');
}

// ---- opening ----

export const firstView = (pageCount: number): View => (pageCount > 0 ? 'pages' : 'chat');
