import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DOWN, enterAgainLater, pathsText, sendMessage, sendOption, slashKey, slashSuggestions } from './keys';
import type { Decision } from './screen';

// What was sent, with the fake clock's time of each key.
function recorder() {
  const sent: [number, string][] = [];
  const start = Date.now();
  return { sent, send: (d: string) => sent.push([Date.now() - start, d]) };
}

const question = (labels: string[]): Decision => ({ id: 'q', promptText: 'Which?', options: labels.map((label, i) => ({ key: String(i + 1), label })) });

describe('keystrokes sent to the agent', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('chooses an option: its number, then Enter 120 ms later', async () => {
    const r = recorder();
    const done = sendOption(r.send, '1');
    await vi.runAllTimersAsync();
    await done;
    expect(r.sent).toEqual([
      [0, '1'],
      [120, '\r'],
    ]);
  });

  it('sends a message: the text, then Enter 140 ms later', async () => {
    const r = recorder();
    const done = sendMessage(r.send, 'hello there', null);
    await vi.runAllTimersAsync();
    expect(await done).toBe(false);
    expect(r.sent).toEqual([
      [0, 'hello there'],
      [140, '\r'],
    ]);
  });

  it('answers a question with a free-answer option: moves down to it first', async () => {
    const r = recorder();
    const answered = vi.fn();
    const done = sendMessage(r.send, 'my own words', question(['Yes', 'No', 'Type something.']), answered);
    expect(answered).toHaveBeenCalledOnce();
    await vi.runAllTimersAsync();
    expect(await done).toBe(true);
    expect(r.sent).toEqual([
      [0, DOWN],
      [60, DOWN],
      [200, 'my own words'],
      [400, '\r'],
    ]);
  });

  it('sends a message as usual when the open question has no free answer', async () => {
    const r = recorder();
    const answered = vi.fn();
    const done = sendMessage(r.send, 'hi', question(['Yes', 'No']), answered);
    await vi.runAllTimersAsync();
    expect(await done).toBe(false);
    expect(answered).not.toHaveBeenCalled();
    expect(r.sent.map((s) => s[1])).toEqual(['hi', '\r']);
  });

  it('sends one more Enter 1.5 s later only when the message still waits', async () => {
    for (const waiting of [true, false]) {
      const r = recorder();
      const check = vi.fn(() => waiting);
      const done = enterAgainLater(r.send, check);
      await vi.advanceTimersByTimeAsync(1499);
      expect(check).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(await done).toBe(waiting);
      expect(r.sent).toEqual(waiting ? [[1500, '\r']] : []);
    }
  });
});

describe('message field helpers', () => {
  it('appends paths, quoting those with blanks', () => {
    expect(pathsText('look at ', ['/w/a.md', '/w/my notes.md'])).toBe('look at /w/a.md "/w/my notes.md"');
    expect(pathsText('', ['/w/a.md'])).toBe('/w/a.md');
  });

  const LIST = ['/add-dir', '/agents', '/clear', '/compact', '/config', '/context', '/cost', '/export', '/help', '/init', '/memory', '/model', '/review', '/status', '/vim', '/xcon'].map((name) => ({ name, description: '' }));
  it.each([
    ['/co', ['/compact', '/config', '/context', '/cost', '/xcon']],
    ['/CON', ['/config', '/context', '/xcon']],
    ['/', LIST.slice(0, 8).map((c) => c.name)],
    ['/co x', []],
    ['hello', []],
  ])('suggests for %j', (input, want) => {
    expect(slashSuggestions(LIST, input).map((c) => c.name)).toEqual(want);
  });
});

describe('a key while slash suggestions show', () => {
  it.each([
    ['ArrowDown', false, 0, 3, { pick: 1 }],
    ['ArrowDown', false, 2, 3, { pick: 0 }],
    ['ArrowUp', false, 0, 3, { pick: 2 }],
    ['Enter', false, 1, 3, { take: 1 }],
    // A highlight left beyond a list that shrank takes the last one.
    ['Tab', false, 5, 2, { take: 1 }],
    ['Enter', true, 0, 3, null],
    ['Escape', false, 0, 3, { hide: true }],
    ['a', false, 0, 3, null],
    // No list: every key is the field's own.
    ['Enter', false, 0, 0, null],
    ['ArrowDown', false, 0, 0, null],
  ] as const)('%s (shift %s) at %i of %i: %j', (key, shift, pick, count, want) => {
    expect(slashKey(key, shift, pick, count)).toEqual(want);
  });
});
