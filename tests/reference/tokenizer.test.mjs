// The tokenizer of the embedding runtime beside the reference implementation
// (@huggingface/tokenizers, pure JavaScript): the same generated
// tokenizer.json files of each model kind, the same texts with Polish
// letters, emoji and mixed scripts, the same token ids.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, it } from 'node:test';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = resolve(repo, process.env.QVX_BUILD_DIR ?? 'build/test');
const { Tokenizer } = createRequire(join(repo, 'ui', 'package.json'))('@huggingface/tokenizers');

const TEXTS = [
  'Zażółć gęślą jaźń',
  'ŻÓŁW żółw Łódź',
  'Hello, world! Ünïcödé naïve café',
  'zadanie 2024-05-17: 3 pliki, 12 stron',
  'emoji 👍🏽 ok 🇵🇱 🎉🎉',
  'Привет мир 你好世界 مرحبا γειά',
  'e\u0301 (combining) ＡＢＣ ﬁle ①',
  'tabs\tand\nnew lines   and  spaces',
  '  leading and trailing  ',
  '',
  '#nagłówek [[wiki link]] (a)/b_c-d',
];

const dir = mkdtempSync(join(tmpdir(), 'qvx-tokref-'));
after(() => rmSync(dir, { recursive: true, force: true }));

function ours(name, spec, texts) {
  const file = join(dir, `${name}.json`);
  writeFileSync(file, JSON.stringify(spec));
  const out = execFileSync(join(buildDir, 'qvx-tokenize'), [file], { input: JSON.stringify(texts) });
  return JSON.parse(out.toString());
}

function reference(spec, texts) {
  const t = new Tokenizer(spec, {});
  return texts.map((text) => t.encode(text, { add_special_tokens: false }).ids);
}

function check(name, model, texts = TEXTS) {
  const spec = { version: '1.0', truncation: null, padding: null, added_tokens: [], normalizer: null, pre_tokenizer: null, post_processor: null, decoder: null, ...model };
  const got = ours(name, spec, texts);
  const want = reference(spec, texts);
  texts.forEach((text, i) => assert.deepEqual(got[i], want[i], `${name}: ${JSON.stringify(text)}`));
}

// Every character of the texts, so the models can cover them.
const CHARS = [...new Set([...TEXTS.join('')])];

// GPT-2's byte to printable character table of the byte-level pre-tokenizer.
function byteLevelAlphabet() {
  const keep = [];
  for (let b = 33; b <= 126; b++) keep.push(b);
  for (let b = 161; b <= 172; b++) keep.push(b);
  for (let b = 174; b <= 255; b++) keep.push(b);
  const map = {};
  let n = 0;
  for (let b = 0; b < 256; b++) map[b] = String.fromCodePoint(keep.includes(b) ? b : 256 + n++);
  return map;
}

describe('tokenizer against the reference', () => {
  it('WordPiece with the BERT normalizer and pre-tokenizer', () => {
    const words = ['[UNK]', 'zaz', '##olc', 'ges', '##la', 'ja', '##zn', 'hello', 'world', ',', '!', 'un', '##ic', '##ode', 'nai', '##ve',
      'cafe', '2024', '-', ':', '3', 'pl', '##iki', 'tabs', 'and', 'new', 'lines', 'spaces', '#', '[', ']', '(', ')', '/', 'a', 'b', 'c', 'd', '_',
      '你', '好', '世', '界', 'zolw', 'lodz', 'e', 'ok', 'emoji', 'wiki', 'link', 'na', '##główek', '##glowek'];
    check('wordpiece', {
      normalizer: { type: 'BertNormalizer', clean_text: true, handle_chinese_chars: true, strip_accents: null, lowercase: true },
      pre_tokenizer: { type: 'BertPreTokenizer' },
      model: { type: 'WordPiece', unk_token: '[UNK]', continuing_subword_prefix: '##', max_input_chars_per_word: 100, vocab: Object.fromEntries(words.map((w, i) => [w, i])) },
      added_tokens: [{ id: 0, content: '[UNK]', special: true, single_word: false, lstrip: false, rstrip: false, normalized: false }],
    });
  });

  it('Unigram with NFKC, a replace and the metaspace pre-tokenizer', () => {
    const pieces = ['<unk>', '▁', '▁za', 'żółć', '▁gę', 'ślą', '▁jaźń', '▁Ż', 'ÓŁW', '▁żółw', '▁Łódź', '▁Hello', ',', '▁world', '!', '▁em', 'oji', '👍', '▁ok',
      '▁zadanie', '▁20', '24', '-', ':', '▁3', '▁pliki', '▁12', '▁stron', '▁Привет', '▁мир', '你好', '世界', '▁tabs', '▁and', '▁new', '▁lines', '▁spaces', '▁#', 'nagłówek', '▁[[', 'wiki', '▁link', ']]'];
    const vocab = [];
    const seen = new Set();
    const add = (p, s) => {
      if (!seen.has(p)) {
        seen.add(p);
        vocab.push([p, s]);
      }
    };
    pieces.forEach((p, i) => add(p, -2 - i * 0.1));
    CHARS.forEach((c, i) => add(c, -20 - i * 0.01));
    CHARS.forEach((c, i) => add(`▁${c}`, -21 - i * 0.01));
    check('unigram', {
      normalizer: { type: 'Sequence', normalizers: [{ type: 'NFKC' }, { type: 'Replace', pattern: { Regex: ' {2,}' }, content: ' ' }] },
      pre_tokenizer: { type: 'Metaspace', replacement: '▁', prepend_scheme: 'always', split: true },
      model: { type: 'Unigram', unk_id: 0, vocab },
    });
  });

  // A byte-level BPE model whose merges build `words` whole, letter pair by
  // letter pair.
  function byteLevelBpe(words) {
    const alpha = byteLevelAlphabet();
    const enc = (s) => [...Buffer.from(s, 'utf8')].map((b) => alpha[b]).join('');
    const vocab = {};
    const add = (t) => {
      if (!(t in vocab)) vocab[t] = Object.keys(vocab).length;
    };
    for (let b = 0; b < 256; b++) add(alpha[b]);
    const merges = [];
    for (const w of words) {
      const symbols = [...enc(w)];
      let cur = symbols[0];
      for (let i = 1; i < symbols.length; i++) {
        const next = cur + symbols[i];
        if (!(next in vocab)) {
          merges.push(`${cur} ${symbols[i]}`);
          add(next);
        }
        cur = next;
      }
    }
    return { type: 'BPE', dropout: null, unk_token: null, continuing_subword_prefix: null, end_of_word_suffix: null, fuse_unk: false, byte_fallback: false, vocab, merges };
  }

  it('BPE over bytes with the byte-level pre-tokenizer', () => {
    check('bpe', {
      normalizer: null,
      pre_tokenizer: { type: 'ByteLevel', add_prefix_space: false, trim_offsets: true, use_regex: true },
      model: byteLevelBpe([' world', 'Hello', ' żółw', ' gęślą', ' Zażółć', ' pliki', ' and', ' spaces', ' ok']),
    });
  });

  // As the GPT-3.5 and GPT-4 tokenizer files are made: the regex's matches
  // are the words, then bytes. The merges would join neighbouring words
  // into one token if two matches came out as one piece.
  it('BPE behind an inverted split with the GPT regex', () => {
    const pattern = "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";
    check('gpt-split', {
      pre_tokenizer: {
        type: 'Sequence',
        pretokenizers: [
          { type: 'Split', pattern: { Regex: pattern }, behavior: 'Removed', invert: true },
          { type: 'ByteLevel', add_prefix_space: false, trim_offsets: true, use_regex: false },
        ],
      },
      model: byteLevelBpe(['   leading', '2024', ')/b', ' ½', "It's 5", ' world', 'Hello', ' żółw', ' and', ' spaces']),
    }, [...TEXTS, '   leading', '2024', ')/b', ' ½', "It's 5 o'clock", 'a  \n\n  b', '12345 ½½ x)/b']);
  });

  it('WordPiece behind an inverted split on digits', () => {
    check('digits', {
      pre_tokenizer: { type: 'Split', pattern: { Regex: '\\d' }, behavior: 'Removed', invert: true },
      model: { type: 'WordPiece', unk_token: '[UNK]', continuing_subword_prefix: '##', max_input_chars_per_word: 100, vocab: { '[UNK]': 0, 1: 1, 2: 2, 12: 3 } },
    }, ['12', 'a1b2', '1 2', '2024-05-17', 'abc', '']);
  });

  it('texts the normalizer takes away entirely give no token', () => {
    const vocab = [['<unk>', 0], ['▁a', -1]];
    const metaspace = { type: 'Metaspace', replacement: '▁', prepend_scheme: 'always', split: true };
    check('strip-metaspace', {
      normalizer: { type: 'Strip', strip_left: true, strip_right: true },
      pre_tokenizer: metaspace,
      model: { type: 'Unigram', unk_id: 0, vocab },
    }, [' ', '\r\n', ' \t\u3000 ', ' a ', '', '\u200B']);
    // Zero-width spaces are format characters, which the BERT normalizer
    // cleans away.
    check('bert-metaspace', {
      normalizer: { type: 'BertNormalizer', clean_text: true, handle_chinese_chars: true, strip_accents: false, lowercase: false },
      pre_tokenizer: metaspace,
      model: { type: 'Unigram', unk_id: 0, vocab },
    }, ['\u200B', '\u200B\u200B', 'a\u200B', '\u200Ba']);
  });

  it('lower-casing, accents stripped and splits on digits and punctuation', () => {
    const words = ['[UNK]', 'zazolc', 'gesla', 'jazn', 'hello', 'world', 'zadanie', '2', '0', '4', '1', '7', '5', '3', 'pliki', 'stron', '-', ':', ',', '!', 'ok', 'e', 'abc', 'file'];
    check('sequence', {
      normalizer: { type: 'Sequence', normalizers: [{ type: 'NFD' }, { type: 'StripAccents' }, { type: 'Lowercase' }] },
      pre_tokenizer: { type: 'Sequence', pretokenizers: [{ type: 'WhitespaceSplit' }, { type: 'Digits', individual_digits: true }, { type: 'Punctuation', behavior: 'Contiguous' }] },
      model: { type: 'WordPiece', unk_token: '[UNK]', continuing_subword_prefix: '##', max_input_chars_per_word: 100, vocab: Object.fromEntries(words.map((w, i) => [w, i])) },
    });
  });

  // The known differences. The reference reads the Whitespace
  // pre-tokenizer's \w as ASCII only and cuts "zażółć" into "za" + "żółć",
  // and its Punctuation pre-tokenizer takes a run of marks as one match, so
  // "Isolated" keeps "[[" together. The library the models are made with
  // reads \w as any letter or digit and matches one mark at a time, and so
  // do we. An inverted Split in the reference keeps the matches only,
  // whatever the behaviour; the library keeps the text between them as
  // "Removed" would not, and merges as the behaviour says.
  it('follows the models\' library where the reference differs', () => {
    const run = (name, spec, text) => {
      const file = join(dir, `${name}.json`);
      writeFileSync(file, JSON.stringify(spec));
      return JSON.parse(execFileSync(join(buildDir, 'qvx-tokenize'), [file], { input: JSON.stringify([text]) }).toString())[0];
    };
    const vocab = { '[UNK]': 0, 'zażółć': 1, 'gęślą': 2, ',': 3, '[': 4, 'wiki': 5 };
    const model = { type: 'WordPiece', unk_token: '[UNK]', continuing_subword_prefix: '##', max_input_chars_per_word: 100, vocab };
    assert.deepEqual(run('whitespace', { pre_tokenizer: { type: 'Whitespace' }, model }, 'zażółć, gęślą'), [1, 3, 2]);
    assert.deepEqual(run('punctuation', { pre_tokenizer: { type: 'Punctuation', behavior: 'Isolated' }, model }, '[[wiki'), [4, 4, 5]);
    const digits = { ...model, vocab: { '[UNK]': 0, a: 1, b: 2, 1: 3, 2: 4, 12: 5, a1: 6, '2b': 7 } };
    const split = (behavior) => ({ pre_tokenizer: { type: 'Split', pattern: { Regex: '\\d' }, behavior, invert: true }, model: digits });
    assert.deepEqual(run('split-isolated', split('Isolated'), 'a12b'), [1, 3, 4, 2]); // a 1 2 b
    assert.deepEqual(run('split-previous', split('MergedWithPrevious'), 'a12b'), [1, 3, 7]); // a 1 2b
    assert.deepEqual(run('split-next', split('MergedWithNext'), 'a12b'), [6, 4, 2]); // a1 2 b
    assert.deepEqual(run('split-contiguous', split('Contiguous'), 'a12b'), [1, 5, 2]); // a 12 b
  });
});
