import { describe, expect, it } from 'vitest';
import { chatFileText, chatRequest, messageText, newConversationId, parseChatFile, readTier, selectionSentence, type Turn } from './chat';

describe('chat request', () => {
  it('sends the last 20 turns of 30, the new user turn last', () => {
    const history: Turn[] = Array.from({ length: 29 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: `t${i}` }));
    history.push({ role: 'user', content: 'new' });
    const r = chatRequest('new', history, 'conv', 'cb-7', 'cheap');
    expect(r.messages).toHaveLength(20);
    expect(r.messages[0].content).toBe('t10');
    expect(r.messages.at(-1)).toEqual({ role: 'user', content: 'new' });
    expect(r).toMatchObject({ message: 'new', conversation_id: 'conv', collection_id: 'cb-7', model_tier: 'cheap' });
  });

  it('prefixes a selected block range with the Polish sentence and an empty line', () => {
    const range = { startBlock: 2, endBlock: 4, blockCount: 3 };
    expect(selectionSentence(range)).toBe('Użytkownik zaznaczył fragment dokumentu (bloki 2–4). Edytuj TYLKO w ramach tego zaznaczenia.');
    expect(messageText('Skróć to', range)).toBe('Użytkownik zaznaczył fragment dokumentu (bloki 2–4). Edytuj TYLKO w ramach tego zaznaczenia.\n\nSkróć to');
    expect(messageText('Skróć to', null)).toBe('Skróć to');
  });

  it.each([
    ['best', 'best'],
    ['cheap', 'cheap'],
    ['medium', 'medium'],
    ['Best', 'medium'],
    [null, 'medium'],
  ])('model tier stored as %s counts as %s', (stored, tier) => {
    expect(readTier({ getItem: () => stored })).toBe(tier);
  });
});

it('makes version 4 UUIDs without randomUUID too', () => {
  const id = newConversationId({ getRandomValues: <T extends ArrayBufferView | null>(a: T) => (a && new Uint8Array(a.buffer).fill(0xff), a) });
  expect(id).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
  expect(newConversationId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

describe('chat file', () => {
  it('keeps role, text and proposal mark of each message and the turns, indented by two', () => {
    const text = chatFileText(
      [{ role: 'ai', text: 'hi', hasDiff: false, id: 3 } as never, { role: 'ai', text: 'proposed', hasDiff: true }],
      [{ role: 'user', content: 'q' }],
    );
    expect(text).toBe(JSON.stringify({ messages: [{ role: 'ai', text: 'hi', hasDiff: false }, { role: 'ai', text: 'proposed', hasDiff: true }], llmHistory: [{ role: 'user', content: 'q' }] }, null, 2));
    expect(parseChatFile(text)).toEqual(JSON.parse(text));
  });

  it.each(['', '{', 'null', '[]', '{"messages":[]}', '{"messages":[{"role":"system","text":"x"}]}'])('%j keeps the start state', (text) => {
    expect(parseChatFile(text)).toBeNull();
  });
});
