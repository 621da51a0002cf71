import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candidate, Json, UlvoDecision } from '../../api/records';
import { splitBlocks, type LiveEdit } from './blocks';
import { MarginEngine, nextBlock, rateWait, type EngineInput } from './engine';
import { verdictKey, type Plan, type Verdict } from './rules';

const cand = (id: string): Candidate => ({
  id,
  kind: 'card',
  title: id,
  text: `text of ${id}`,
  source: 'S',
  author: null,
  approvedBy: null,
  governed: false,
  date: null,
  origin: null,
  collectionId: 1,
});

describe('choosing the next block', () => {
  const text = 'First block of words.\n\nSecond block of words\n\n# Head line here\n\nThird block of words.';
  const blocks = splitBlocks(text);
  const none = new Map<string, Verdict>();

  it('takes the first open block, then waits for the live one until it is due', () => {
    expect(nextBlock(blocks, null, 'free', none, new Set(), () => false, 0)).toEqual({ block: blocks[0] });
    const live: LiveEdit = { pos: blocks[1].to, at: 1000 };
    const judged = new Map([
      [verdictKey('free', blocks[0].hash), {} as Verdict],
      [verdictKey('free', blocks[3].hash), {} as Verdict],
    ]);
    // mid-sentence: 6 s after the change
    expect(nextBlock(blocks, live, 'free', judged, new Set(), () => false, 2000)).toEqual({ wait: 5000 });
    expect(nextBlock(blocks, live, 'free', judged, new Set(), () => false, 7000)).toEqual({ block: blocks[1] });
    // the live block goes first once due, even before earlier open blocks
    expect(nextBlock(blocks, live, 'free', none, new Set(), () => false, 7000)).toEqual({ block: blocks[1] });
  });

  it('leaves out judged, decided and in-flight blocks, and keys the cache by plan', () => {
    const judged = new Map([[verdictKey('free', blocks[0].hash), {} as Verdict]]);
    expect(nextBlock(blocks, null, 'org', judged, new Set(), () => false, 0)).toEqual({ block: blocks[0] });
    expect(nextBlock(blocks, null, 'free', judged, new Set([blocks[1].hash]), (b) => b.n === 4, 0)).toBeNull();
  });

  it('lets a judgment fit once the oldest needed stamps leave the window', () => {
    expect(rateWait([0, 0, 10, 10, 20, 20], 2, 30)).toBe(59_970);
    expect(rateWait([0, 5, 10, 10, 20, 20], 2, 30)).toBe(59_975);
    expect(rateWait([0, 0, 10, 10, 20], 1, 30)).toBe(0);
    expect(rateWait([0, 0, 10, 10, 20, 20], 1, 60_000)).toBe(0);
  });
});

describe('MarginEngine', () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  function setup(opts: { candidates?: (text: string) => Candidate[]; decide?: (kind: string, input: Json) => Promise<UlvoDecision> } = {}) {
    const asked: { kind: string; input: Json; at: number }[] = [];
    const overrides: string[] = [];
    const candidateCalls: { text: string; sphere: boolean }[] = [];
    const verdicts = new Map<string, Verdict>();
    const engine = new MarginEngine(
      {
        now: () => Date.now(),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        candidates: async (text, sphere) => {
          candidateCalls.push({ text, sphere });
          return opts.candidates?.(text) ?? [];
        },
        decide: async (kind, input) => {
          asked.push({ kind, input, at: Date.now() });
          if (opts.decide) return opts.decide(kind, input);
          const result: Json = kind === 'sentence_kind' ? { kind: 'task' } : { relations: [] };
          return { kind, result, confidence: 0.9, decisionId: 'd' };
        },
        onVerdict: () => {},
        onOverride: (o) => overrides.push(o),
        onBusy: () => {},
      },
      verdicts,
    );
    const run = (text: string, plan: Plan = 'free', live: LiveEdit | null = null) => {
      const input: EngineInput = { blocks: splitBlocks(text), live, plan, active: true, isDecided: () => false };
      engine.update(input);
      return input;
    };
    return { engine, asked, overrides, verdicts, candidateCalls, run };
  }

  it('judges a finished sentence 1.5 s after the change, an open one after 6 s', async () => {
    const { asked, run } = setup();
    run('Send the report to Anna.', 'anon', { pos: 5, at: 0 });
    await vi.advanceTimersByTimeAsync(1499);
    expect(asked).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked.map((a) => [a.kind, a.at])).toEqual([['sentence_kind', 1500]]);

    const second = setup();
    second.run('Send the report to Anna', 'anon', { pos: 5, at: Date.now() });
    await vi.advanceTimersByTimeAsync(5999);
    expect(second.asked).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(second.asked).toHaveLength(1);
  });

  it('asks no candidates in plan anon, sphere only in org, and never judges a hash twice per plan', async () => {
    const { asked, candidateCalls, run } = setup();
    const doc = 'One paragraph with words.\n\nOne   paragraph with words.';
    run(doc, 'anon');
    await vi.advanceTimersByTimeAsync(10);
    expect(candidateCalls).toHaveLength(0);
    expect(asked).toHaveLength(1);
    run(doc, 'free');
    await vi.advanceTimersByTimeAsync(10);
    run(doc, 'org');
    await vi.advanceTimersByTimeAsync(10);
    expect(candidateCalls.map((c) => c.sphere)).toEqual([false, true]);
    expect(asked).toHaveLength(3);
  });

  it('spends at most 6 judgments per rolling minute: the fourth paragraph with candidates waits', async () => {
    const { asked, run } = setup({ candidates: () => [cand('C1')] });
    const doc = ['Alpha paragraph words here.', 'Beta paragraph words here.', 'Gamma paragraph words here.', 'Delta paragraph words here.'].join('\n\n');
    run(doc, 'org');
    await vi.advanceTimersByTimeAsync(100);
    expect(asked.map((a) => a.kind)).toEqual(['sentence_kind', 'paragraph_check', 'sentence_kind', 'paragraph_check', 'sentence_kind', 'paragraph_check']);
    expect(asked[1].input).toEqual({ text: 'Alpha paragraph words here.', cards: [{ id: 'C1', text: 'text of C1' }] });
    await vi.advanceTimersByTimeAsync(59_800);
    expect(asked).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(200);
    expect(asked).toHaveLength(8);
    expect((asked[6].input as { text: string }).text).toBe('Delta paragraph words here.');
  });

  it('backs off a minute after rate_limited and then tries the same block again', async () => {
    let fail = true;
    const { asked, run, verdicts } = setup({
      decide: async (kind) => {
        if (fail) {
          fail = false;
          throw 'rate_limited';
        }
        return { kind, result: { kind: 'fact' }, confidence: 0.8, decisionId: 'd' };
      },
    });
    run('The office opens at nine.', 'anon');
    await vi.advanceTimersByTimeAsync(59_999);
    expect(asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2);
    expect(asked).toHaveLength(2);
    expect([...verdicts.values()][0].sentence).toEqual({ kind: 'fact', confidence: 0.8 });
  });

  it.each([
    ['ulvo_off', 'off'],
    ['ulvo_disabled', 'off'],
    ['ulvo_unavailable', 'gone'],
    ['invalid_input: text', 'gone'],
  ])('a %s failure sets the override %s', async (error, override) => {
    const { overrides, run } = setup({ decide: () => Promise.reject(error) });
    run('The office opens at nine.', 'anon');
    await vi.advanceTimersByTimeAsync(10);
    expect(overrides).toEqual([override]);
  });

  it('stops its timer when the screen goes, and judges nothing while inactive', async () => {
    const { asked, engine, run } = setup();
    run('Send the report to Anna.', 'anon', { pos: 3, at: 0 });
    engine.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked).toHaveLength(0);
    const other = setup();
    other.engine.update({ blocks: splitBlocks('Send the report to Anna.'), live: null, plan: 'anon', active: false, isDecided: () => false });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(other.asked).toHaveLength(0);
  });
});
