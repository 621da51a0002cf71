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

function fenceOf(trimmed: string): string | null {
  const marker = trimmed.startsWith('```') ? '```' : trimmed.startsWith('~~~') ? '~~~' : null;
  if (!marker) return null;
  // A line that opens and closes its fence is a one-line code span.
  return trimmed.slice(3).includes(marker) ? null : marker;
}

export function splitBlocks(text: string): Block[] {
  const blocks: Block[] = [];
  let from = -1;
  let to = -1;
  let fence: string | null = null;
  const close = () => {
    if (from >= 0) {
      const body = text.slice(from, to);
      blocks.push({ n: blocks.length + 1, from, to, text: body, kind: blockKind(body), hash: blockHash(body) });
    }
    from = -1;
    fence = null;
  };
  let at = bodyStart(text);
  while (at <= text.length) {
    const nl = text.indexOf('\n', at);
    const rawEnd = nl < 0 ? text.length : nl;
    const end = rawEnd > at && text.charCodeAt(rawEnd - 1) === 13 ? rawEnd - 1 : rawEnd;
    const line = text.slice(at, end);
    const trimmed = line.trim();
    if (fence !== null) {
      to = end;
      if (trimmed.startsWith(fence)) fence = null;
    } else if (trimmed === '') {
      close();
    } else {
      if (from < 0) from = at;
      to = end;
      fence = fenceOf(trimmed);
    }
    if (nl < 0) break;
    at = nl + 1;
  }
  close();
  return blocks;
}

function linesOf(text: string): string[] {
  return text.split('\n').map(stripCr);
}

export function blockKind(text: string): BlockKind {
  const lines = linesOf(text);
  const first = lines[0] ?? '';
  const lead = first.trimStart();
  if (/^#{1,6}\s/.test(first)) return 'heading';
  if (lead.startsWith('```') || lead.startsWith('~~~')) return 'code';
  const whole = text.trim();
  if (whole.startsWith('<!--') && whole.endsWith('-->') && whole.length >= 7) return 'comment';
  if (lead.startsWith('|')) return 'table';
  if (lines.every((l) => l.trimStart().startsWith('>'))) return 'quote';
  if (/^(?:[-*+]|\d+[.)])\s/.test(first)) return 'list';
  return 'para';
}

// 32-bit FNV-1a over the UTF-16 code units of the text with its white space
// collapsed, as 8 lower-case hexadecimal digits: a block keeps its verdict
// when it moves or only its blanks change.
export function fnv1a(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return (h >>> 0).toString(16).padStart(8, '0');
}

export function blockHash(text: string): string {
  return fnv1a(text.replace(/\s+/g, ' ').trim());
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
