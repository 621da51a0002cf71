import { describe, expect, it } from 'vitest';
import { diffLines, diffView, isHtmlPath, isMarkdownPath, previewDocument, sameFile, statusChoices, statusOptions, visibleBody } from './rules';

const ALL = ['new', 'draft', 'review', 'done', 'stale', 'archived'];
const NO_DONE = ['new', 'draft', 'review', 'stale', 'archived'];

describe('status choices and the author rule', () => {
  const ana = { name: 'Ana Nowak', email: 'ana@example.com' };
  it.each([
    ['draft', 'someone', null, ALL],
    ['review', 'someone else', ana, NO_DONE],
    ['review', undefined, ana, NO_DONE],
    ['review', 'ana', null, NO_DONE],
    ['review', '  @Ana Nowak ', ana, ALL],
    ['review', 'ANA@example.com', ana, ALL],
    ['review', '@ana', ana, ALL],
    ['review', 'example.com', ana, NO_DONE],
    // Without a name, the e-mail stands in for it.
    ['review', 'ana@example.com', { name: '', email: 'ana@example.com' }, ALL],
    // An identity with nothing to compare matches no author.
    ['review', '@', { name: '', email: '' }, NO_DONE],
  ])('status %s, author %j, identity %j', (status, author, identity, want) => {
    expect(statusChoices(status, author, identity)).toEqual(want);
  });

  it('keeps a status outside the vocabulary visible but not choosable', () => {
    expect(statusOptions('wip', undefined, null)).toEqual([{ value: 'wip', disabled: true }, ...ALL.map((value) => ({ value }))]);
    expect(statusOptions('draft', undefined, null)).toEqual(ALL.map((value) => ({ value })));
  });
});

describe('diff card', () => {
  const lines = (n: number) => 'x\n'.repeat(n);
  it.each([
    // 2000 line breaks make 2001 lines: too big; 1999 still diff.
    [{ id: 'v', text: lines(2000), older: '' }, 'delta', '', 'tooBig'],
    [{ id: 'v', text: lines(1999), older: '' }, 'delta', '', 'diff'],
    [{ id: 'v', text: 'a', older: 'b' }, 'current', lines(2000), 'tooBig'],
    [{ id: 'v', text: null, older: 'b' }, 'current', 'c', 'binary'],
    [{ id: 'v', text: 'a', older: null }, 'delta', 'c', 'binary'],
    // The current text is the new side of "current"; an unreadable older version does not matter there.
    [{ id: 'v', text: 'a', older: null }, 'current', 'c', 'diff'],
  ] as const)('%j in %s mode', (sel, mode, current, kind) => {
    expect(diffView(sel, mode, current).kind).toBe(kind);
  });

  it('compares the older text with the version, or the version with the current text', () => {
    const sel = { id: 'v', text: 'two', older: 'one' };
    expect(diffView(sel, 'delta', 'three')).toEqual({ kind: 'diff', oldText: 'one', newText: 'two' });
    expect(diffView(sel, 'current', 'three')).toEqual({ kind: 'diff', oldText: 'two', newText: 'three' });
  });

  it.each([
    ['', 'a\nb', ['+a', '+b']],
    ['a\nb', '', ['−a', '−b']],
    ['', '', []],
    ['a\nb', 'a\nc', [' a', '−b', '+c']],
  ])('lines of %j → %j', (a, b, want) => {
    expect(diffLines(a, b).map((l) => l.mark + l.text)).toEqual(want);
  });
});

describe('file kinds and paths', () => {
  it.each([
    ['/w/A/notes.md', true, false],
    ['/w/A/NOTES.MD', true, false],
    ['/w/A/page.HTML', false, true],
    ['/w/A/page.htm', false, true],
    ['/w/A/data.json', false, false],
    ['/w/A/md', false, false],
  ])('%s', (p, md, html) => {
    expect([isMarkdownPath(p), isHtmlPath(p)]).toEqual([md, html]);
  });

  it.each([
    ['/w/A/a.md', '/w/A/a.md', true],
    ['\\w\\A\\a.md', '/w/A/a.md', true],
    ['/w/A/a.md/', '/w/A/a.md', true],
    ['/w/A/b.md', '/w/A/a.md', false],
    ['/w/A/a.md.bak', '/w/A/a.md', false],
  ])('event path %s for %s: %s', (a, b, want) => {
    expect(sameFile(a, b)).toBe(want);
  });
});

describe('visible body', () => {
  it('drops every HTML comment, also across lines, up to the nearest closing mark', () => {
    const body = 'a <!-- one --> b\n<!-- two\nlines -->c <!-- x --> --> d <!-- open';
    expect(visibleBody(body)).toBe('a  b\nc  --> d <!-- open');
  });
});

describe('HTML preview document', () => {
  it('puts the locked-down policy before the file markup', () => {
    const doc = previewDocument('<p>hi</p><meta http-equiv="Content-Security-Policy" content="default-src *">');
    expect(doc.startsWith('<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src data:; style-src \'unsafe-inline\' data:; font-src data:; media-src data:;">')).toBe(true);
    expect(doc.indexOf('<p>hi</p>')).toBeGreaterThan(0);
  });
});
