// The margin's paragraphs ("blocks"): the split of a Markdown text into
// blocks, their kinds, content hashes and plain texts, and which block the
// writer is in. Everything here runs on every keystroke over the whole
// text, so each function is one linear pass.

export type BlockKind = 'heading' | 'code' | 'comment' | 'table' | 'quote' | 'list' | 'para';

export interface Block {
  // 1-based number in the document.
  n: number;
  // Offset of the first character and of the end of the last line (line
  // break excluded).
  from: number;
  to: number;
  text: string;
  kind: BlockKind;
  hash: string;
}

const FRONT_MATTER_CLOSE = /^---[ \t]*$/;

// Where the body starts: after a front-matter block, else at 0.
export function bodyStart(text: string): number {
  const first = text.indexOf('\n');
  if (first < 0 || stripCr(text.slice(0, first)) !== '---') return 0;
  let at = first + 1;
  while (at <= text.length) {
    const nl = text.indexOf('\n', at);
    const end = nl < 0 ? text.length : nl;
    if (FRONT_MATTER_CLOSE.test(stripCr(text.slice(at, end)))) return nl < 0 ? text.length : nl + 1;
    if (nl < 0) break;
    at = nl + 1;
  }
  return 0;
}

function stripCr(line: string): string {
  return line.endsWith('\r') ? line.slice(0, -1) : line;
}

// White space as JavaScript's \s and trim() know it, tested on one code
// unit, so the split never builds a string to look at a line.
function isSpace(c: number): boolean {
  if (c === 32 || (c >= 9 && c <= 13)) return true;
  if (c < 0xa0) return false;
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// First non-blank position in [from, to), or -1.
function firstInk(text: string, from: number, to: number): number {
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if ((c > 32 && c < 0xa0) || !isSpace(c)) return i;
  }
  return -1;
}

// One past the last non-blank position in [from, to), or from.
function lastInk(text: string, from: number, to: number): number {
  let i = to;
  while (i > from && isSpace(text.charCodeAt(i - 1))) i--;
  return i;
}

const BACKTICK = 96;
const TILDE = 126;

// The fence marker a trimmed line [ink, end) starts with, if any.
function markerAt(text: string, ink: number, end: number): string | null {
  const c = text.charCodeAt(ink);
  if ((c !== BACKTICK && c !== TILDE) || ink + 3 > end) return null;
  if (text.charCodeAt(ink + 1) !== c || text.charCodeAt(ink + 2) !== c) return null;
  return c === BACKTICK ? '```' : '~~~';
}

export function splitBlocks(text: string): Block[] {
  const blocks: Block[] = [];
  const length = text.length;
  let from = -1;
  let to = -1;
  let fence: string | null = null;
  let at = bodyStart(text);
  for (;;) {
    const nl = text.indexOf('\n', at);
    const rawEnd = nl < 0 ? length : nl;
    const end = rawEnd > at && text.charCodeAt(rawEnd - 1) === 13 ? rawEnd - 1 : rawEnd;
    const ink = firstInk(text, at, end);
    if (fence !== null) {
      to = end;
      if (ink >= 0 && text.startsWith(fence, ink)) fence = null;
    } else if (ink < 0) {
      if (from >= 0) blocks.push(makeBlock(text, blocks.length + 1, from, to));
      from = -1;
    } else {
      if (from < 0) from = at;
      to = end;
      const marker = markerAt(text, ink, end);
      // A line that opens and closes its fence is a one-line code span.
      if (marker) {
        const again = text.indexOf(marker, ink + 3);
        fence = again >= 0 && again + 3 <= lastInk(text, ink, end) ? null : marker;
      }
    }
    if (nl < 0) break;
    at = nl + 1;
  }
  if (from >= 0) blocks.push(makeBlock(text, blocks.length + 1, from, to));
  return blocks;
}

function makeBlock(text: string, n: number, from: number, to: number): Block {
  return { n, from, to, text: text.slice(from, to), kind: kindAt(text, from, to), hash: hashRange(text, from, to) };
}

function lineEnd(text: string, from: number, to: number): number {
  const nl = text.indexOf('\n', from);
  const end = nl < 0 || nl > to ? to : nl;
  return end > from && text.charCodeAt(end - 1) === 13 ? end - 1 : end;
}

// The kind of the block [from, to), from its first line (and, for quotes,
// every line).
function kindAt(text: string, from: number, to: number): BlockKind {
  const firstEnd = lineEnd(text, from, to);
  let hashes = 0;
  while (from + hashes < firstEnd && text.charCodeAt(from + hashes) === 35) hashes++;
  if (hashes >= 1 && hashes <= 6 && from + hashes < firstEnd && isSpace(text.charCodeAt(from + hashes))) return 'heading';
  const ink = firstInk(text, from, firstEnd);
  if (ink >= 0 && markerAt(text, ink, firstEnd)) return 'code';
  const last = lastInk(text, from, to);
  if (ink >= 0 && last - ink >= 7 && text.startsWith('<!--', ink) && text.startsWith('-->', last - 3)) return 'comment';
  const c = ink >= 0 ? text.charCodeAt(ink) : 0;
  if (c === 124) return 'table';
  if (c === 62 && everyLineQuoted(text, from, to)) return 'quote';
  if (isListStart(text, from, firstEnd)) return 'list';
  return 'para';
}

function everyLineQuoted(text: string, from: number, to: number): boolean {
  let at = from;
  while (at <= to) {
    const end = lineEnd(text, at, to);
    const ink = firstInk(text, at, end);
    if (ink < 0 || text.charCodeAt(ink) !== 62) return false;
    const nl = text.indexOf('\n', at);
    if (nl < 0 || nl >= to) return true;
    at = nl + 1;
  }
  return true;
}

// "-", "*", "+" or a number with "." or ")", then white space.
function isListStart(text: string, from: number, end: number): boolean {
  const c = text.charCodeAt(from);
  let i = from;
  if (c === 45 || c === 42 || c === 43) i++;
  else {
    while (i < end && text.charCodeAt(i) >= 48 && text.charCodeAt(i) <= 57) i++;
    if (i === from || i >= end) return false;
    const p = text.charCodeAt(i);
    if (p !== 46 && p !== 41) return false;
    i++;
  }
  return i < end && isSpace(text.charCodeAt(i));
}

export function blockKind(text: string): BlockKind {
  return kindAt(text, 0, text.length);
}

// Number.toString(16) costs more than the hash of a short block; one
// fromCharCode makes one string.
const hexDigit = (v: number) => (v < 10 ? 48 + v : 87 + v);
function hex8(h: number): string {
  return String.fromCharCode(
    hexDigit((h >>> 28) & 15),
    hexDigit((h >>> 24) & 15),
    hexDigit((h >>> 20) & 15),
    hexDigit((h >>> 16) & 15),
    hexDigit((h >>> 12) & 15),
    hexDigit((h >>> 8) & 15),
    hexDigit((h >>> 4) & 15),
    hexDigit(h & 15),
  );
}

// 32-bit FNV-1a over UTF-16 code units, offset basis 2166136261, prime
// 16777619, as 8 lower-case hexadecimal digits.
export function fnv1a(text: string): string {
  let h = 0x811c9dc5 | 0;
  for (let i = 0; i < text.length; i++) {
    h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  }
  return hex8(h);
}

// The FNV-1a of [from, to) with every run of white space read as one blank
// and none at the ends, in one pass: a block keeps its verdict when it
// moves or only its blanks change.
function hashRange(text: string, from: number, to: number): string {
  let h = 0x811c9dc5 | 0;
  let started = false;
  let gap = false;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    // Most units are printable ASCII or letters: test them without a call.
    if ((c <= 32 || c >= 0xa0) && isSpace(c)) {
      gap = started;
      continue;
    }
    if (gap) {
      h = Math.imul(h ^ 32, 16777619);
      gap = false;
    }
    h = Math.imul(h ^ c, 16777619);
    started = true;
  }
  return hex8(h);
}

export function blockHash(text: string): string {
  return hashRange(text, 0, text.length);
}

// The text the back end and the judging service see: no Markdown marks, no
// card citations, links reduced to their labels.
export function plainText(text: string): string {
  return text
    .split('\n')
    .map((l) => l.replace(/^[ \t]*> ?/, ''))
    .join('\n')
    .replace(/ ?\[[^\]\n]*\]\(qvx:card\/[^)\s]*\)/g, '')
    .replace(/(?<!\[)\[([^\][\n]*)\]\([^)\n]*\)/g, '$1')
    .replace(/^[ \t]*#{1,6}[ \t]+/gm, '')
    .replace(/^[ \t]*(?:[-*+]|\d+\.)[ \t]+/gm, '')
    .replace(/\[\[([^\]|\n]*)\|([^\]\n]*)\]\]/g, '$2')
    .replace(/\[\[([^\]\n]*)\]\]/g, '$1')
    .replace(/\*\*|__|`/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

export const MIN_JUDGE_CHARS = 12;
export const MIN_JUDGE_WORDS = 3;
export const BLOCKS_CONSIDERED = 60;

export function isJudgeable(block: Block): boolean {
  if (block.kind !== 'para' && block.kind !== 'list' && block.kind !== 'quote') return false;
  const plain = plainText(block.text);
  return plain.length >= MIN_JUDGE_CHARS && plain.split(' ').length >= MIN_JUDGE_WORDS;
}

// The first judgeable blocks, in document order: the only ones the margin
// ever sends to the judging service.
export function judgeableBlocks(blocks: Block[]): Block[] {
  const out: Block[] = [];
  for (const b of blocks) {
    if (out.length >= BLOCKS_CONSIDERED) break;
    if (isJudgeable(b)) out.push(b);
  }
  return out;
}

const TRAILING_CLOSERS = /[\s"'“”„‘’»)\]*_`]+$/;

export function sentenceEnded(text: string): boolean {
  return /[.!?…]$/.test(text.trim().replace(TRAILING_CLOSERS, ''));
}

export const PAUSE_ENDED_MS = 1500;
export const PAUSE_OPEN_MS = 6000;

// The writer's last change: where it ended in the new text, and when.
export interface LiveEdit {
  pos: number;
  at: number;
}

export function liveBlock(blocks: Block[], live: LiveEdit | null): Block | null {
  if (!live) return null;
  return blocks.find((b) => b.from <= live.pos && live.pos <= b.to) ?? null;
}

// When the block being written may be judged: soon after a finished
// sentence, later while the writer is mid-sentence.
export function dueAt(block: Block, live: LiveEdit): number {
  return live.at + (sentenceEnded(block.text) ? PAUSE_ENDED_MS : PAUSE_OPEN_MS);
}
