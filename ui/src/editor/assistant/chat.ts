// The assistant's conversation, apart from its component: the messages it
// shows, the turns it sends, the chat file that keeps both, the model tier
// and the request body.
import type { BlockRange } from '../types';

export type Role = 'user' | 'ai';

export interface Message {
  role: Role;
  text: string;
  // Whether the message announces an edit proposal.
  hasDiff: boolean;
}

export interface Turn {
  role: 'user' | 'assistant';
  content: string;
}

export const TURNS_SENT = 20;

export type ModelTier = 'best' | 'medium' | 'cheap';
export const MODEL_TIERS: readonly ModelTier[] = ['best', 'medium', 'cheap'];
export const MODEL_TIER_KEY = 'editor-model-tier';

export function readTier(store: Pick<Storage, 'getItem'> | null): ModelTier {
  try {
    const v = store?.getItem(MODEL_TIER_KEY);
    return (MODEL_TIERS as readonly string[]).includes(v ?? '') ? (v as ModelTier) : 'medium';
  } catch {
    return 'medium';
  }
}

// The service is told in Polish, whatever the interface language, which
// blocks it may change.
export function selectionSentence(range: BlockRange): string {
  return `Użytkownik zaznaczył fragment dokumentu (bloki ${range.startBlock}–${range.endBlock}). Edytuj TYLKO w ramach tego zaznaczenia.`;
}

export function messageText(text: string, range: BlockRange | null): string {
  return range ? `${selectionSentence(range)}\n\n${text}` : text;
}

export interface ChatRequest {
  message: string;
  messages: Turn[];
  conversation_id: string;
  collection_id: string;
  model_tier: ModelTier;
}

// `history` already ends with the new user turn.
export function chatRequest(message: string, history: readonly Turn[], conversationId: string, collectionId: string, tier: ModelTier): ChatRequest {
  return {
    message,
    messages: history.slice(-TURNS_SENT),
    conversation_id: conversationId,
    collection_id: collectionId,
    model_tier: tier,
  };
}

// A random (version 4) UUID. `crypto.randomUUID` exists only in secure
// contexts, which a page served from the program's own URI scheme need not
// be; random bytes are available everywhere.
export function newConversationId(c: Pick<Crypto, 'getRandomValues'> & { randomUUID?: () => string } = crypto): string {
  if (typeof c.randomUUID === 'function') return c.randomUUID();
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function sameRange(a: BlockRange | null, b: BlockRange | null): boolean {
  return a === b || (!!a && !!b && a.startBlock === b.startBlock && a.endBlock === b.endBlock);
}

// ---- the chat file ----

export interface ChatFile {
  messages: Message[];
  llmHistory: Turn[];
}

export function chatFileText(messages: readonly Message[], history: readonly Turn[]): string {
  const file: ChatFile = {
    messages: messages.map(({ role, text, hasDiff }) => ({ role, text, hasDiff })),
    llmHistory: history.map(({ role, content }) => ({ role, content })),
  };
  return JSON.stringify(file, null, 2);
}

// The kept chat, or null when the text is not one with messages (an empty
// file after clearing, a damaged one): the panel then keeps its start.
export function parseChatFile(text: string): ChatFile | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const { messages, llmHistory } = v as { messages?: unknown; llmHistory?: unknown };
  if (!Array.isArray(messages)) return null;
  const shown: Message[] = [];
  for (const m of messages) {
    if (!m || typeof m !== 'object') continue;
    const { role, text, hasDiff } = m as Record<string, unknown>;
    if ((role !== 'user' && role !== 'ai') || typeof text !== 'string') continue;
    shown.push({ role, text, hasDiff: hasDiff === true });
  }
  if (shown.length === 0) return null;
  const turns: Turn[] = [];
  for (const t of Array.isArray(llmHistory) ? llmHistory : []) {
    if (!t || typeof t !== 'object') continue;
    const { role, content } = t as Record<string, unknown>;
    if ((role === 'user' || role === 'assistant') && typeof content === 'string') turns.push({ role, content });
  }
  return { messages: shown, llmHistory: turns };
}
