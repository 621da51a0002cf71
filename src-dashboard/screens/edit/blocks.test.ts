import { describe, expect, it } from 'vitest';
import { blockHash, dueAt, fnv1a, isJudgeable, judgeableBlocks, liveBlock, plainText, sentenceEnded, splitBlocks } from './blocks';

const shape = (text: string) => splitBlocks(text).map((b) => [b.n, b.kind, b.text]);

describe('splitBlocks', () => {
  it('skips front matter and numbers the body from 1', () => {
    const text = '---\ntitle: x\nstatus: draft\n---  \n# Head\n\nFirst para\nsecond line\n';
    expect(shape(text)).toEqual([
      [1, 'heading', '# Head'],
      [2, 'para', 'First para\nsecond line'],
    ]);
    const b = splitBlocks(text)[1];
    expect(text.slice(b.from, b.to)).toBe(b.text);
  });

  it('keeps an unclosed front matter as text', () => {
    expect(shape('---\nnot closed\n\npara')).toEqual([
      [1, 'para', '---\nnot closed'],
      [2, 'para', 'para'],
    ]);
  });

  it('keeps a fence with blank lines in one code block; a one-line fence opens nothing', () => {
    const text = 'Intro\n\n```js\nlet a = 1;\n\n\nlet b = 2;\n```\n\n```inline```\n\nafter';
    expect(shape(text)).toEqual([
      [1, 'para', 'Intro'],
      [2, 'code', '```js\nlet a = 1;\n\n\nlet b = 2;\n```'],
      [3, 'code', '```inline```'],
      [4, 'para', 'after'],
    ]);
  });

  it('ignores a final carriage return for blank tests and end offsets', () => {
    const text = 'one two three\r\n\r\nfour five six\r\n';
    const blocks = splitBlocks(text);
    expect(blocks.map((b) => b.text)).toEqual(['one two three', 'four five six']);
    expect(text.slice(blocks[1].to, blocks[1].to + 1)).toBe('\r');
  });

  it.each([
    ['# Title', 'heading'],
    ['###### Six', 'heading'],
    ['####### Seven', 'para'],
    ['#tag', 'para'],
    ['  ~~~\ncode\n~~~', 'code'],
    ['<!-- hidden\nnote -->', 'comment'],
    ['| a | b |\n|---|---|', 'table'],
    ['> one\n  > two', 'quote'],
    ['> one\nnot quoted', 'para'],
    ['- item', 'list'],
    ['* item', 'list'],
    ['+ item', 'list'],
    ['12. item', 'list'],
    ['3) item', 'list'],
    ['-no space', 'para'],
    ['Plain words.', 'para'],
  ])('kind of %j is %s', (text, kind) => {
    expect(splitBlocks(text)[0].kind).toBe(kind);
  });
});

describe('hashes', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
    ['😀', 'cb31c4b8'],
    ['a 😀 b', 'd0ba8f43'],
    ['Zażółć gęślą jaźń', 'ab4c7def'],
  ])('fnv1a(%j) = %s over UTF-16 units', (text, hex) => {
    expect(fnv1a(text)).toBe(hex);
  });

  it.each(['  a\u00a0\u2003b\r\n\tc ', '\ufeffx', 'one\u3000two  three', ' '])('hashes %j as its collapsed text', (text) => {
    expect(blockHash(text)).toBe(fnv1a(text.replace(/\s+/g, ' ').trim()));
  });

  it('gives equal hashes to texts that differ only in white space', () => {
    expect(blockHash('  a\tb\n\nc  ')).toBe(blockHash('a b c'));
    expect(blockHash('a b c')).not.toBe(blockHash('a bc'));
  });
});

describe('plainText', () => {
  it.each([
    ['> quoted line\n> more', 'quoted line more'],
    ['Rule holds [R-12](qvx:card/R-12).', 'Rule holds.'],
    ['See [the site](https://x.org) now', 'See the site now'],
    ['## Heading text', 'Heading text'],
    ['- one\n- two\n3. three', 'one two three'],
    ['Ask [[people/anna|Anna]] and [[notes/plan]]', 'Ask Anna and notes/plan'],
    ['**bold** and __under__ and `code`', 'bold and under and code'],
    ['  spaced\t\tout  ', 'spaced out'],
  ])('%j → %j', (text, plain) => {
    expect(plainText(text)).toBe(plain);
  });

  it('judges only prose of at least 12 characters and 3 words', () => {
    const judge = (t: string) => isJudgeable(splitBlocks(t)[0]);
    expect(judge('The budget grows.')).toBe(true);
    expect(judge('Twowords onlyhere.')).toBe(false);
    expect(judge('a b c d e')).toBe(false);
    expect(judge('# A heading of many words here')).toBe(false);
    expect(judge('| a table | with words | in it |')).toBe(false);
    expect(judge('<!-- a comment with many words -->')).toBe(false);
    expect(judge('> a quote with enough words')).toBe(true);
  });

  it('considers only the first 60 judgeable blocks', () => {
    const text = Array.from({ length: 70 }, (_, i) => `Paragraph number ${i} here.`).join('\n\n# h\n\n');
    const chosen = judgeableBlocks(splitBlocks(text));
    expect(chosen).toHaveLength(60);
    expect(plainText(chosen[59].text)).toBe('Paragraph number 59 here.');
  });
});

describe('live block and due time', () => {
  it.each([
    ['It ends.', true],
    ['Does it?', true],
    ['Wow!', true],
    ['And so…', true],
    ['He said “done.”  ', true],
    ['(a bracket.)**', true],
    ['no end yet', false],
    ['ends in a colon:', false],
  ])('%j ended: %s', (text, ended) => {
    expect(sentenceEnded(text)).toBe(ended);
  });

  it('finds the block holding the change position, ends included, and its pause', () => {
    const text = 'First one here.\n\nSecond one here';
    const blocks = splitBlocks(text);
    expect(liveBlock(blocks, { pos: 0, at: 0 })?.n).toBe(1);
    expect(liveBlock(blocks, { pos: blocks[0].to, at: 0 })?.n).toBe(1);
    expect(liveBlock(blocks, { pos: blocks[0].to + 1, at: 0 })).toBeNull();
    expect(liveBlock(blocks, { pos: text.length, at: 0 })?.n).toBe(2);
    expect(dueAt(blocks[0], { pos: 0, at: 1000 })).toBe(2500);
    expect(dueAt(blocks[1], { pos: 0, at: 1000 })).toBe(7000);
  });
});
