import { describe, expect, it } from 'vitest';
import { lineDiff } from './lineDiff';

const show = (a: string, b: string) => lineDiff(a, b).map((l) => `${l.mark}${l.text}`);

describe('line diff', () => {
  it.each([
    ['a\nb\nc', 'a\nb\nc', [' a', ' b', ' c']],
    ['a\nb\nc', 'a\nc', [' a', '−b', ' c']],
    ['a\nc', 'a\nb\nc', [' a', '+b', ' c']],
    ['a\nb', 'a\nx', [' a', '−b', '+x']],
    ['x\ny', 'y\nx', ['−x', ' y', '+x']],
    ['', 'a', ['−', '+a']],
  ])('%j → %j', (a, b, want) => {
    expect(show(a, b)).toEqual(want);
  });
});
