import { describe, expect, it } from 'vitest';
import type { Candidate, Identity, UlvoStatus } from '../../api/records';
import { splitBlocks } from './blocks';
import {
  analysisOf,
  askName,
  authorIsMe,
  citationLink,
  clipWords,
  hintFor,
  keptEntry,
  marginRows,
  pendingCount,
  readKept,
  relationsOf,
  rowLook,
  summaryOf,
  taskText,
  verdictKey,
  withCitation,
  type Decision,
  type Plan,
  type RowsInput,
  type Verdict,
} from './rules';

const card = (id: string, over: Partial<Candidate> = {}): Candidate => ({
  id,
  kind: 'card',
  title: `Card ${id}`,
  text: 'card text',
  source: 'Corpus',
  author: null,
  approvedBy: null,
  governed: false,
  date: null,
  origin: null,
  collectionId: 7,
  ...over,
});
const note = (id: string, over: Partial<Candidate> = {}): Candidate => ({ ...card(id), kind: 'note', source: id, collectionId: null, ...over });
const block = (text: string) => splitBlocks(text)[0];
const identity = (over: Partial<Identity> = {}): Identity => ({ id: 1, email: 'anna.nowak@firma.pl', name: 'Anna Nowak', team_id: 0, teams: [], role: null, groups: [], ...over });
const status = (over: Partial<UlvoStatus> = {}): UlvoStatus => ({ enabled: true, mode: 'ulvo', region: 'eu', notice: false, noticeShown: true, ...over });

describe('plan and analysis mode', () => {
  it.each([
    [null, null, 'off', false],
    [{ mode: 'agent' as const }, 'gone' as const, 'agent', false],
    [{ mode: 'off' as const }, null, 'off', false],
    [{}, null, 'ulvo', false],
    [{}, 'off' as const, 'off', false],
    [{}, 'gone' as const, 'ulvo', true],
    [{ enabled: false, reason: 'ulvo_disabled' }, null, 'off', false],
    [{ enabled: false, reason: 'no_portal' }, null, 'ulvo', true],
    [{ enabled: false, reason: 'notice_pending' }, null, 'ulvo', true],
    [{ enabled: false, reason: 'ulvo_unavailable' }, null, 'ulvo', true],
  ])('status %j with override %j → %s, quiet %s', (over, override, mode, quiet) => {
    expect(analysisOf(over === null ? null : status(over), override)).toEqual({ mode, quiet });
  });
});

describe('verdict → hint', () => {
  const text = 'The release ships in May.';
  const verdict = (relations: Verdict['relations'], sentence: Verdict['sentence'] = null, candidates = [card('C1'), note('knowledge/n.md')]): Verdict => ({
    sentence,
    relations,
    candidates,
  });
  const kindOf = (v: Verdict, plan: Plan, kept = new Set<string>(), t = text) => hintFor(v, block(t), plan, kept)?.kind ?? null;

  it.each([
    // contradiction with a card: 0.7 counts, 0.69 does not
    [[{ id: 'C1', relation: 'contradicts', confidence: 0.7 }], null, 'org', 'conflict'],
    [[{ id: 'C1', relation: 'contradicts', confidence: 0.69 }], null, 'org', 'unchecked'],
    [[{ id: 'C1', relation: 'contradicts', confidence: 0.9 }], null, 'free', null],
    // a note counts in every plan with an account
    [[{ id: 'knowledge/n.md', relation: 'contradicts', confidence: 0.7 }], null, 'free', 'note'],
    [[{ id: 'knowledge/n.md', relation: 'contradicts', confidence: 0.69 }], null, 'free', 'unchecked'],
    [[{ id: 'knowledge/n.md', relation: 'contradicts', confidence: 0.7 }], null, 'org', 'note'],
    [[{ id: 'knowledge/n.md', relation: 'contradicts', confidence: 0.9 }], null, 'anon', null],
    // agreement only with cards, only in org
    [[{ id: 'C1', relation: 'duplicate', confidence: 0.7 }], null, 'org', 'agrees'],
    [[{ id: 'C1', relation: 'duplicate', confidence: 0.9 }], null, 'free', null],
    // a card contradiction beats a note one, whatever the order
    [[{ id: 'knowledge/n.md', relation: 'contradicts', confidence: 0.95 }, { id: 'C1', relation: 'contradicts', confidence: 0.71 }], null, 'org', 'conflict'],
    // the task kind beats an uncertain contradiction; a fact does not
    [[{ id: 'C1', relation: 'contradicts', confidence: 0.5 }], { kind: 'task', confidence: 0.8 }, 'org', 'task'],
    [[{ id: 'C1', relation: 'contradicts', confidence: 0.5 }], { kind: 'fact', confidence: 0.8 }, 'org', 'unchecked'],
    [[], { kind: 'fact', confidence: 0.7 }, 'anon', 'fact'],
    [[], { kind: 'fact', confidence: 0.69 }, 'anon', null],
    [[{ id: 'C1', relation: 'duplicate', confidence: 0.7 }], { kind: 'fact', confidence: 0.9 }, 'free', null],
    [[{ id: 'C1', relation: 'duplicate', confidence: 0.6 }], { kind: 'fact', confidence: 0.9 }, 'free', 'fact'],
    [[], { kind: 'opinion', confidence: 0.75 }, 'org', 'opinion'],
    [[], { kind: 'question', confidence: 0.99 }, 'org', null],
    // a relation to an id that was not a candidate is dropped
    [[{ id: 'C9', relation: 'contradicts', confidence: 0.99 }], null, 'org', null],
  ] as [Verdict['relations'], Verdict['sentence'], Plan, string | null][])('%j %j in %s → %s', (relations, sentence, plan, kind) => {
    expect(kindOf(verdict(relations, sentence), plan)).toBe(kind);
  });

  it('skips a candidate kept as an exception or already cited in the block', () => {
    const v = verdict([{ id: 'C1', relation: 'contradicts', confidence: 0.9 }]);
    const b = block(text);
    expect(kindOf(v, 'org', new Set([keptEntry(b.hash, 'C1')]))).toBeNull();
    expect(kindOf(v, 'org', new Set([keptEntry('00000000', 'C1')]))).toBe('conflict');
    expect(kindOf(v, 'org', new Set(), `The release ships ${citationLink(card('C1'))} in May.`)).toBeNull();
  });

  it('reads relations with the answer confidence as default and drops unknown ones', () => {
    expect(relationsOf({ confidence: 0.8, result: { relations: [{ id: 'a', relation: 'contradicts' }, { id: 'b', relation: 'duplicate', confidence: 0.3 }, { id: 'c', relation: 'related' }] } })).toEqual([
      { id: 'a', relation: 'contradicts', confidence: 0.8 },
      { id: 'b', relation: 'duplicate', confidence: 0.3 },
    ]);
    expect(relationsOf({ confidence: 0.8, result: null })).toEqual([]);
  });

  it.each([
    ['TODO: send the contract to Anna.', 'Send the contract to Anna'],
    ['todo - ping the team!', 'Ping the team'],
    ['Do zrobienia — sprawdzić budżet…', 'Sprawdzić budżet'],
    ['[ ] zadanie: call back', 'Call back'],
    ['[x] ship it.', 'Ship it'],
    ['todolist is long.', 'Todolist is long'],
  ])('task text of %j is %j', (plain, task) => {
    expect(taskText(plain)).toBe(task);
  });

  it('cuts long task and fact texts back to a whole word', () => {
    const long = `${'word '.repeat(50)}tail`;
    const task = taskText(long);
    expect(task.endsWith('word…')).toBe(true);
    expect(task.length).toBeLessThanOrEqual(201);
    expect(clipWords('alpha beta gamma', 8)).toBe('alpha…');
    expect(clipWords('alpha beta gamma', 10)).toBe('alpha beta…');
    expect(clipWords('short', 10)).toBe('short');
  });
});

describe('citations', () => {
  it('links a card by encoded id and a note as a wiki link without .md', () => {
    expect(citationLink(card('R 12/a'))).toBe('[R 12/a](qvx:card/R%2012%2Fa)');
    expect(citationLink(note('knowledge/Plan.MD'))).toBe('[[knowledge/Plan]]');
  });

  it.each([
    ['The plan holds.', 'The plan holds [L].', 14],
    ['The plan holds?!  ', 'The plan holds [L]?!', 14],
    ['No punctuation  ', 'No punctuation [L]', 14],
    ['Trailing blanks then dot .', 'Trailing blanks then dot [L].', 24],
  ])('puts the link into %j', (text, out, selEnd) => {
    expect(withCitation(text, '[L]')).toEqual({ text: out, selEnd });
  });

  it('leaves a text that already holds the link', () => {
    expect(withCitation('Has [L] already.', '[L]')).toBeNull();
  });

  it('reads an unreadable exception store as empty', () => {
    const store = { getItem: () => '{not json' } as unknown as Storage;
    expect(readKept(store, '/w/a.md').size).toBe(0);
    const list = { getItem: (k: string) => (k === 'qvx.margin.kept:/w/a.md' ? '["h:C1", 3]' : null) } as unknown as Storage;
    expect([...readKept(list, '/w/a.md')]).toEqual(['h:C1']);
  });
});

describe('rows', () => {
  const text = 'Intro words for the doc.\n\nThe release ships in May.\n\nWe should call Anna today.\n\n# Heading';
  const blocks = splitBlocks(text);
  const base = (over: Partial<RowsInput> = {}): RowsInput => ({
    blocks,
    plan: 'org',
    analysis: { mode: 'ulvo', quiet: false },
    verdicts: new Map(),
    decided: new Map(),
    citations: [],
    kept: new Set(),
    live: null,
    edited: true,
    ...over,
  });
  const verdicts = new Map<string, Verdict>([
    [verdictKey('org', blocks[1].hash), { sentence: null, relations: [{ id: 'C1', relation: 'contradicts', confidence: 0.9 }], candidates: [card('C1')] }],
    [verdictKey('org', blocks[2].hash), { sentence: { kind: 'task', confidence: 0.9 }, relations: [], candidates: [] }],
  ]);

  it('puts open contradictions first and gives the live block its phase', () => {
    const rows = marginRows(base({ verdicts, live: blocks[0] }));
    expect(rows.map((r) => [r.n, r.item?.kind ?? r.phase])).toEqual([
      [2, 'conflict'],
      [1, 'thinking'],
      [3, 'task'],
    ]);
    expect(summaryOf(rows)).toEqual([
      { kind: 'conflict', tone: 'crit', count: 1 },
      { kind: 'task', tone: 'warn', count: 1 },
    ]);
    expect(pendingCount(base({ verdicts, live: blocks[0] }))).toBe(0);
    expect(pendingCount(base({ verdicts }))).toBe(1);
  });

  it.each([
    [{ mode: 'off' as const, quiet: false }, 'off'],
    [{ mode: 'agent' as const, quiet: false }, 'queued'],
    [{ mode: 'ulvo' as const, quiet: true }, null],
  ])('live phase under %j', (analysis, phase) => {
    const rows = marginRows(base({ analysis, live: blocks[0], edited: false }));
    expect(rows.map((r) => r.phase)).toEqual(phase ? [phase] : []);
  });

  it('gives a live heading no thinking phase, since it is never judged', () => {
    expect(marginRows(base({ live: blocks[3] })).map((r) => r.phase)).toEqual([]);
    expect(marginRows(base({ live: blocks[3], analysis: { mode: 'agent', quiet: false } })).map((r) => r.phase)).toEqual(['queued']);
  });

  it('adds the idle row after the last block before any edit, and turns a live verdict without hint into opinion', () => {
    const v = new Map([[verdictKey('org', blocks[0].hash), { sentence: null, relations: [], candidates: [] } as Verdict]]);
    const rows = marginRows(base({ verdicts: v, live: blocks[0], edited: false }));
    expect(rows.map((r) => [r.n, r.item?.kind ?? r.phase])).toEqual([
      [1, 'opinion'],
      [5, 'idle'],
    ]);
  });

  it('shows a decided block with its stored item, and a resolved conflict after the open ones', () => {
    const decided = new Map<string, Decision>([[blocks[1].hash, { item: { kind: 'conflict', candidate: card('C1'), confidence: 0.9 }, resolution: { kind: 'kept' } }]]);
    const rows = marginRows(base({ verdicts, decided }));
    expect(rows.map((r) => [r.n, r.resolution?.kind ?? null])).toEqual([
      [2, 'kept'],
      [3, null],
    ]);
    expect(rowLook(rows[0], { plan: 'org', quote: (t) => `“${t}”` })).toMatchObject({ tone: 'mute', pill: { key: 'margin.conflict.kept' } });
  });

  it('finds a citation made even after the block changed hash', () => {
    const cited = `The release ships in May ${citationLink(card('C1'))}.`;
    const b = splitBlocks(cited);
    const d: Decision = { item: { kind: 'agrees', candidate: card('C1'), confidence: 0.9 }, resolution: { kind: 'cited', prev: 'The release ships in May.' } };
    const rows = marginRows(base({ blocks: b, citations: [d] }));
    expect(rows[0].resolution?.kind).toBe('cited');
  });
});

describe('looks', () => {
  const ctx = { plan: 'org' as Plan, quote: (t: string) => `“${t}”` };
  const row = (item: Decision['item'] | null, resolution: Decision['resolution'] | null = null) => ({ n: 1, hash: 'h', item, resolution, phase: null });

  it.each([
    [row({ kind: 'conflict', candidate: card('C1'), confidence: 1 }, { kind: 'reported', name: 'f.md', hash: 'x', shared: false }), 'mute', 'margin.conflict.awaitingShare'],
    [row({ kind: 'conflict', candidate: card('C1'), confidence: 1 }, { kind: 'reported', name: 'f.md', hash: 'x', shared: true }), 'acc', 'margin.conflict.reported'],
    [row({ kind: 'conflict', candidate: card('C1'), confidence: 1 }, { kind: 'sent', reportId: 4 }), 'acc', 'margin.conflict.reported'],
    [row({ kind: 'note', candidate: note('knowledge/a.md'), confidence: 1 }, { kind: 'asked', commentId: 'c', who: 'Jan' }), 'acc', 'margin.note.asked'],
    [row({ kind: 'task', text: 'X' }, { kind: 'added', line: 3, text: 'X' }), 'ok', 'margin.task.added'],
    [row({ kind: 'task', text: 'X' }), 'warn', 'margin.task.pill'],
    [row({ kind: 'fact', statement: 'S' }, { kind: 'saved', decision: 'keep', name: 'f.md', hash: 'x', shared: true }), 'mute', 'inbox.pill.keep'],
    [row({ kind: 'fact', statement: 'S' }, { kind: 'saved', decision: 'share', name: 'f.md', hash: 'x', shared: true }), 'ok', 'inbox.pill.sharedOrg'],
    [row({ kind: 'fact', statement: 'S' }, { kind: 'saved', decision: 'share', name: 'f.md', hash: 'x', shared: false }), 'ok', 'inbox.pill.savedInProject'],
  ])('row %# has tone %s and pill %s', (r, tone, pill) => {
    const look = rowLook(r, ctx);
    expect(look.tone).toBe(tone);
    expect(look.pill.key).toBe(pill);
  });

  it('titles facts by plan and digits, quotes card titles cut at a word', () => {
    expect(rowLook(row({ kind: 'fact', statement: 'Costs 40 zł' }), { ...ctx, plan: 'free' }).title.key).toBe('margin.fact.titleNumber');
    expect(rowLook(row({ kind: 'fact', statement: 'Costs 40 zł' }), ctx).title.key).toBe('margin.fact.titleOrg');
    const long = card('C1', { title: ' ', text: `${'abcdefghij '.repeat(8)}end` });
    const quote = rowLook(row({ kind: 'conflict', candidate: long, confidence: 1 }), ctx).title.args?.quote as string;
    expect(quote).toBe(`“${'abcdefghij '.repeat(6).trim()}…”`);
  });
});

describe('people', () => {
  it.each([
    ['Anna Nowak', true],
    ['  @anna nowak ', true],
    ['anna.nowak@firma.pl', true],
    ['ANNA.NOWAK', true],
    ['Anna', false],
    ['Jan Kowalski', false],
    ['', false],
  ])('author %j is me: %s', (author, me) => {
    expect(authorIsMe(author, identity())).toBe(me);
  });

  it('uses the e-mail for an identity with a blank name', () => {
    expect(authorIsMe('Anna.Nowak@firma.pl', identity({ name: '  ' }))).toBe(true);
    expect(authorIsMe('anyone', null)).toBe(false);
  });

  it.each([
    ['@jan.kowalski@firma.pl', 'jan.kowalski'],
    ['  Jan Kowalski ', 'Jan'],
    ['@ewa', 'ewa'],
  ])('asks %j as %j', (author, name) => {
    expect(askName(author)).toBe(name);
  });
});
