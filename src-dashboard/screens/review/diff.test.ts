import { describe, expect, it } from 'vitest';
import { anchorOf, DIFF_CAP, paragraphDiff, paragraphOf, splitParagraphs, wordDiff, wordTokens } from './diff';

// One letter per paragraph keeps the pairing tables readable.
const body = (s: string) => s.split('').join('\n\n');
const shape = (base: string, current: string) =>
  paragraphDiff(body(base), body(current)).paragraphs.map((p) => `${p.kind}:${p.kind === 'changed' ? `${p.old}>${p.text}` : p.text}:${p.number ?? '–'}`);

describe('paragraph diff pairing', () => {
  it.each([
    ['identical', 'abc', 'abc', ['same:a:1', 'same:b:2', 'same:c:3']],
    ['one replaced in the middle', 'abc', 'axc', ['same:a:1', 'changed:b>x:2', 'same:c:3']],
    ['one added at the end', 'ab', 'abc', ['same:a:1', 'same:b:2', 'added:c:3']],
    ['one removed keeps the numbers going', 'abc', 'ac', ['same:a:1', 'removed:b:–', 'same:c:2']],
    ['two replaced by three: pairs first, then the extra one', 'abcd', 'axyzd', ['same:a:1', 'changed:b>x:2', 'changed:c>y:3', 'added:z:4', 'same:d:5']],
    ['three replaced by one: the extra base ones removed', 'abcde', 'axe', ['same:a:1', 'changed:b>x:2', 'removed:c:–', 'removed:d:–', 'same:e:3']],
    ['all new', 'ab', 'xy', ['changed:a>x:1', 'changed:b>y:2']],
    ['from nothing', '', 'ab', ['added:a:1', 'added:b:2']],
    ['moved paragraph: delete first on ties', 'ab', 'ba', ['removed:a:–', 'same:b:1', 'added:a:2']],
  ])('%s', (_name, base, current, want) => {
    expect(shape(base, current)).toEqual(want);
  });

  it('splits at blank lines with spaces or tabs in them and drops empty paragraphs', () => {
    expect(splitParagraphs('  one\nline two \n \t\nthree\r\n\r\n\n\n\n')).toEqual(['one\nline two', 'three']);
    // A fenced code block keeps its blank lines; a shorter or other fence does not close it.
    expect(splitParagraphs('intro\n\n````js\na()\n\n```\n\nb()\n````\n\nafter\n\n~~~\nx\n\ny')).toEqual([
      'intro',
      '````js\na()\n\n```\n\nb()\n````',
      'after',
      '~~~\nx\n\ny',
    ]);
  });

  it('gives up on alignment past the cap and hands back both sides unmarked', () => {
    const side = Math.floor(Math.sqrt(DIFF_CAP)) + 1;
    const base = Array.from({ length: side }, (_, i) => `old ${i}`).join('\n\n');
    const current = Array.from({ length: side }, (_, i) => `new ${i}`).join('\n\n');
    const d = paragraphDiff(base, current);
    expect(d.sideBySide).toHaveLength(side);
    expect(d.sideBySide?.[0]).toBe('old 0');
    expect(d.paragraphs.every((p) => p.kind === 'same')).toBe(true);
    expect(d.paragraphs.map((p) => p.number)).toEqual(Array.from({ length: side }, (_, i) => i + 1));
    expect(d.paragraphs[side - 1].text).toBe(`new ${side - 1}`);
  });

  it('still aligns at exactly the cap', () => {
    const side = Math.sqrt(DIFF_CAP);
    const text = Array.from({ length: side }, (_, i) => `p ${i}`).join('\n\n');
    const d = paragraphDiff(text, text.replace('p 7', 'p seven'));
    expect(d.sideBySide).toBeNull();
    expect(d.paragraphs[7]).toMatchObject({ kind: 'changed', old: 'p 7', text: 'p seven' });
  });
});

describe('word diff', () => {
  it('tokens keep the white space after each word and a leading run on its own', () => {
    expect(wordTokens('  two words\nhere ')).toEqual(['  ', 'two ', 'words\n', 'here ']);
  });

  it.each([
    ['a word replaced', 'the quick fox', 'the slow fox', [['same', 'the '], ['del', 'quick '], ['ins', 'slow '], ['same', 'fox']]],
    ['adjacent changes merge', 'a b c d', 'a x y d', [['same', 'a '], ['del', 'b c '], ['ins', 'x y '], ['same', 'd']]],
    ['an insertion only', 'a c', 'a b c', [['same', 'a '], ['ins', 'b '], ['same', 'c']]],
  ])('%s', (_name, a, b, want) => {
    expect(wordDiff(a, b).map((s) => [s.kind, s.text])).toEqual(want);
  });

  it('past the cap deletes the old text and inserts the new', () => {
    const a = Array.from({ length: 600 }, (_, i) => `w${i}`).join(' ');
    const b = Array.from({ length: 600 }, (_, i) => (i === 3 ? 'changed' : `w${i}`)).join(' ');
    expect(wordDiff(a, b)).toEqual([
      { kind: 'del', text: a },
      { kind: 'ins', text: b },
    ]);
  });
});

describe('anchors', () => {
  it.each([
    ['heading marks', '## Goals of the **project**', 'Goals of the project'],
    ['list markers at line starts', '- first\n* second\n3. third', 'first second third'],
    ['links by label, else target', 'See [[deliverables/plan|the plan]] and [[notes/idea]]', 'See the plan and notes/idea'],
    ['code and underscores', 'Run `make` for __all__', 'Run make for all'],
    ['white space collapsed', '  a\n\tb   c ', 'a b c'],
    ['cut to 120 characters', 'ż'.repeat(130), 'ż'.repeat(120)],
  ])('%s', (_name, text, want) => {
    expect(anchorOf(text)).toBe(want);
  });

  const paragraphs = [{ text: '# Intro' }, { text: 'The **budget** is\nfixed at [[costs|ten]] units.' }, { text: 'The budget is fixed at ten units.' }];
  it.each([
    ['an anchor from the reduced text', 'budget is fixed at ten', 1],
    ['an anchor with the marks as written', 'The **budget** is fixed', 1],
    ['white space in the anchor collapsed', 'fixed   at\nten', 1],
    ['no match: the whole file', 'nowhere', -1],
    ['an empty anchor: the whole file', '   ', -1],
    ['no anchor: the whole file', null, -1],
  ])('%s', (_name, anchor, want) => {
    expect(paragraphOf(anchor, paragraphs)).toBe(want);
  });

  it("a paragraph's own anchor finds it again", () => {
    const long = `${'word '.repeat(40)}tail`;
    const ps = [{ text: 'other' }, { text: long }];
    expect(paragraphOf(anchorOf(long), ps)).toBe(1);
  });
});
