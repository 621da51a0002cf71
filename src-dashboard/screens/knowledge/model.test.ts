import { describe, expect, it } from 'vitest';
import type { CardMeta } from '../../api/records';
import {
  acceptedParts,
  answerMessage,
  askErrorText,
  cardMatches,
  chatKey,
  citationLabel,
  historyPairs,
  pageFeedbackErrorText,
  pausedText,
  pauseOf,
  readChat,
  reportItems,
  score,
  shownHeadings,
  typeChips,
  writeChat,
  type ChatMessage,
} from './model';

describe('ask error mapping', () => {
  it.each([
    ['Unauthorized', false, 'know.askError.unauthorized'],
    ['API error: 401 Unauthorized', true, 'know.askError.unauthorized'],
    ['offline', false, 'know.askError.offline'],
    ['offline now', false, 'know.askError.other'],
    ['unknown', true, 'know.askError.timeout'],
    ['Forbidden:desktop_only', true, 'know.askError.desktopOnly'],
    ['RateLimited', false, 'know.askError.rateLimited'],
    ['NotFound:collection_not_found', true, 'know.askError.notFound'],
    ['API error: 503', true, 'know.askError.paused'],
    ['API error: 503', false, 'know.askError.other'],
    ['API error: 403', true, 'know.askError.disabled'],
    ['API error: 403', false, 'know.askError.other'],
    ['code 15030 failed', true, 'know.askError.other'],
    ['x4031', true, 'know.askError.other'],
  ] as const)('%s (portal %s) → %s', (text, portal, key) => {
    expect(askErrorText(text, portal).key).toBe(key);
  });

  it('hands the failure text to the catch-all', () => {
    expect(askErrorText('API error: 500', true)).toEqual({ key: 'know.askError.other', args: { message: 'API error: 500' } });
  });
});

describe('paused questions', () => {
  const now = Date.parse('2026-12-16T12:00:00Z');
  const at = (ms: number) => new Date(now + ms).toISOString();

  it.each([
    ['two hours ahead waits the longest allowed', `AssistantUnavailable:${at(2 * 3600_000)}`, 0, 30 * 60_000],
    ['a few seconds ahead waits the shortest allowed', `AssistantUnavailable:${at(3000)}`, 0, 15_000],
    ['a moment in the past waits the shortest allowed', `AssistantUnavailable:${at(-60_000)}`, 2, 15_000],
    ['between the bounds waits a second past the moment', `AssistantUnavailable:${at(5 * 60_000)}`, 1, 5 * 60_000 + 1000],
    ['no time waits a minute', 'AssistantUnavailable:', 0, 60_000],
    ['a word that is no date waits a minute', 'AssistantUnavailable:soon', 4, 60_000],
  ] as const)('%s', (_, text, attempt, delay) => {
    expect(pauseOf(text, attempt, now)?.delayMs).toBe(delay);
  });

  it('is final on the fifth attempt and absent without the marker', () => {
    expect(pauseOf('AssistantUnavailable:', 5, now)).toBeNull();
    expect(pauseOf('API error: 503', 0, now)).toBeNull();
  });

  it('finds the marker inside a longer failure text', () => {
    expect(pauseOf(`failed: AssistantUnavailable:${at(10 * 60_000)} (x)`, 0, now)?.delayMs).toBe(10 * 60_000 + 1000);
  });

  it('tells the local hour and minute when it knows them, else the minute wait', () => {
    const until = new Date(2026, 11, 16, 9, 5);
    expect(pausedText({ until, delayMs: 1 })).toEqual({ key: 'know.pausedUntil', args: { time: '09:05' } });
    expect(pausedText({ until: null, delayMs: 1 })).toEqual({ key: 'know.paused' });
  });
});

const user = (text: string): ChatMessage => ({ role: 'user', text });
const answer = (text: string, more: Partial<ChatMessage> = {}): ChatMessage => ({ role: 'assistant', text, ...more });

describe('history pairs', () => {
  it('leaves out a question whose answer failed', () => {
    const list = [user('q1'), answer('a1'), user('q2'), answer('a2'), user('q3'), answer('a3'), user('q4'), answer('boom', { error: true })];
    expect(historyPairs(list)).toEqual([
      ['q1', 'a1'],
      ['q2', 'a2'],
      ['q3', 'a3'],
    ]);
  });

  it('keeps the last six of ten, oldest first', () => {
    const list = Array.from({ length: 10 }, (_, i) => [user(`q${i}`), answer(`a${i}`)]).flat();
    const pairs = historyPairs(list);
    expect(pairs.map((p) => p[0])).toEqual(['q4', 'q5', 'q6', 'q7', 'q8', 'q9']);
  });

  it('pairs only a question directly followed by its answer', () => {
    expect(historyPairs([user('a'), user('b'), answer('B'), answer('extra'), answer('C', { paused: true, error: true })])).toEqual([['b', 'B']]);
  });
});

describe('answer messages', () => {
  it.each([
    ['an answer keeps its id', { answer: 'Yes.', message: 'ignored', messageId: 9 }, 'Yes.', 9],
    ['a blank answer shows the message, unrated', { answer: '  ', message: 'Nothing found', messageId: 9 }, 'Nothing found', null],
    ['neither shows the fallback', { answer: '', message: null, messageId: 9 }, 'NO ANSWER', null],
  ] as const)('%s', (_, a, text, id) => {
    const m = answerMessage('q?', { citations: [], ...a }, 'NO ANSWER');
    expect([m.text, m.messageId, m.cardIds, m.question]).toEqual([text, id, [], 'q?']);
  });
});

describe('citation chips', () => {
  it.each([
    ['title and document', { id: 'k1', title: 'Deploys', document: 'runbook.md', pages: [] }, 'Deploys — runbook.md', null],
    ['document alone, with pages', { id: null, title: null, document: 'a.pdf', pages: [2, 5] }, 'a.pdf', '2, 5'],
    ['an empty title falls to the id', { id: 'k-db', title: '', document: null, pages: [] }, 'k-db', null],
    ['nothing at all', { id: null, title: null, document: null, pages: [] }, { key: 'know.source' }, null],
  ] as const)('%s', (_, c, label, pages) => {
    const got = citationLabel({ ...c, pages: [...c.pages] });
    expect(got.label).toEqual(label);
    expect(got.pages?.args?.pages ?? null).toBe(pages);
  });
});

describe('stored chat', () => {
  const memory = () => {
    const m = new Map<string, string>();
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), raw: m } as unknown as Storage & { raw: Map<string, string> };
  };

  it('keeps the last 40 and brings a waiting message back as over', () => {
    const s = memory();
    const list = Array.from({ length: 45 }, (_, i) => user(`m${i}`));
    list.push(answer('waiting…', { error: true, paused: true }));
    writeChat(s, 5, list);
    const back = readChat(s, 5, 'WAS PAUSED');
    expect(back).toHaveLength(40);
    expect(back[0].text).toBe('m6');
    expect(back[39]).toMatchObject({ text: 'WAS PAUSED', paused: false, error: true });
  });

  it.each([['not json', '{'], ['not a list', '{"a":1}'], ['entries of the wrong shape', '[1, {"role":"x","text":"a"}, null]']])('reads %s as an empty chat', (_, raw) => {
    const s = memory();
    s.setItem(chatKey(5), raw);
    expect(readChat(s, 5, '')).toEqual([]);
  });

  it('survives a storage that refuses', () => {
    const s = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } } as unknown as Storage;
    expect(() => writeChat(s, 1, [user('a')])).not.toThrow();
    expect(readChat(s, 1, '')).toEqual([]);
  });
});

describe('page feedback mapping', () => {
  it.each([
    ['Conflict:Stale', 'stale', false],
    ['Invalid:paragraph_out_of_range', 'stale', false],
    ['NotFound:page_not_found', 'gone', false],
    ['NotFound:version_not_found', 'gone', false],
    ['Unauthorized', 'unauthorized', false],
    ['RouteMissing', 'route', false],
    ['offline', 'offline', false],
    ['unknown', 'unknown', false],
    ['unknown error', 'other', true],
    ['API error: 500', 'other', true],
  ] as const)('%s → %s', (text, key, log) => {
    expect(pageFeedbackErrorText(text)).toEqual({ key: `know.reportError.${key}`, log });
  });
});

describe('report consequence line', () => {
  it.each([
    ['a paragraph without cards or comment', ['know.report.paragraph'], [], '  ', ['know.report.paragraph']],
    ['one card and a comment', ['know.report.question', 'know.report.answer'], ['k1'], 'x', ['know.report.question', 'know.report.answer', 'know.report.card', 'know.report.comment']],
    ['several cards', ['know.report.paragraph'], ['k1', 'k2'], '', ['know.report.paragraph', 'know.report.cards']],
  ] as const)('%s', (_, first, cards, comment, keys) => {
    const items = reportItems([...first], [...cards], comment);
    expect(items.map((i) => i.key)).toEqual(keys);
    if (cards.length > 1) expect(items.at(-1)?.args).toEqual({ ids: 'k1, k2' });
  });
});

describe('pages', () => {
  it.each([
    ['both', { number: 3, acceptedAt: '2026-12-02T09:00:00Z', acceptedBy: ' Ann ' }, [{ key: 'know.accepted' }, 'Ann', '02.12.2026']],
    ['the date alone', { number: 3, acceptedAt: '2026-01-09', acceptedBy: null }, [{ key: 'know.accepted' }, '09.01.2026']],
    ['a blank name alone', { number: 3, acceptedAt: null, acceptedBy: '  ' }, [{ key: 'know.accepted' }]],
    ['never accepted', { number: 3, acceptedAt: null, acceptedBy: null }, null],
  ] as const)('the approved pill: %s', (_, v, parts) => {
    expect(acceptedParts(v)).toEqual(parts);
  });

  it('shows a heading once per run and never a blank one', () => {
    expect(shownHeadings(['A', ' A ', null, 'B', '  ', 'A'])).toEqual(['A', null, null, 'B', null, 'A']);
  });
});

const card = (id: string, cardType: string, more: Partial<CardMeta> = {}): CardMeta => ({
  id,
  title: `Title ${id}`,
  cardType,
  importance: 0.5,
  confidence: 0.5,
  governed: false,
  source: null,
  statement: 'text',
  queries: [],
  section: null,
  path: `/k/${id}.md`,
  ...more,
});

describe('cards', () => {
  it('lists the six types in order, then the others sorted, each with its count', () => {
    const chips = typeChips([card('a', 'fact'), card('b', 'ritual'), card('c', 'fact'), card('d', 'alpha')]);
    expect(chips.map((c) => [c.type, c.count])).toEqual([
      ['procedure', 0],
      ['fact', 2],
      ['concept', 0],
      ['comparison', 0],
      ['insight', 0],
      ['reference', 0],
      ['alpha', 1],
      ['ritual', 1],
    ]);
    expect(chips[6].label).toBe('alpha');
    expect(chips[0].label).toEqual({ key: 'know.type.procedure' });
  });

  it.each([
    ['an upper-case part of the id', 'K-DEP', null, true],
    ['a query, trimmed', '  friday ', null, true],
    ['the source', 'RUNBOOK', null, true],
    ['the right type', '', 'procedure', true],
    ['another type', 'k-dep', 'fact', false],
    ['no field holds it', 'zzz', null, false],
  ] as const)('search: %s', (_, q, type, hit) => {
    const c = card('k-deploy', 'procedure', { queries: ['Deploy on Friday?'], source: 'runbook.md' });
    expect(cardMatches(c, type, q)).toBe(hit);
  });

  it.each([
    [0.8, '0,80'],
    [1, '1,00'],
    [0.456, '0,46'],
    [null, '–'],
    [Number.NaN, '–'],
  ])('shows %s as %s', (v, text) => {
    expect(score(v)).toBe(text);
  });
});
