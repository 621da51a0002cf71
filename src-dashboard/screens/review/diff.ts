// The Review screen's diff: paragraphs of the base and the current body
// aligned by their longest common subsequence, changed paragraphs with a
// word diff, and the anchors that tie notes and comments to paragraphs.
//
// Both alignments are quadratic in time and memory, so both stop at the
// same size: past it, the word diff deletes the old text and inserts the
// new, and the paragraph diff gives up on alignment and the screen shows
// the two texts side by side.

export const DIFF_CAP = 250_000;

export type Segment = { kind: 'same' | 'del' | 'ins'; text: string };

export type Paragraph =
  | { kind: 'same'; text: string; number: number }
  | { kind: 'added'; text: string; number: number }
  | { kind: 'changed'; text: string; old: string; words: Segment[]; number: number }
  | { kind: 'removed'; text: string; number: null };

export interface ParagraphDiff {
  paragraphs: Paragraph[];
  // Set when the bodies were too large to align: `paragraphs` are then the
  // current ones, unmarked, and `base` the old ones to show beside them.
  sideBySide: string[] | null;
}

const FENCE = /^[ \t]{0,3}(`{3,}|~{3,})/;

// Paragraphs at blank lines, except inside a fenced code block: a block
// with blank lines in it stays one paragraph, so it keeps its form.
export function splitParagraphs(body: string): string[] {
  const out: string[] = [];
  let fence: string | null = null;
  for (const part of body.split(/\r?\n[ \t]*\r?\n/)) {
    if (fence !== null) out[out.length - 1] += `\n\n${part}`;
    else out.push(part);
    for (const line of part.split(/\r?\n/)) {
      const mark = FENCE.exec(line)?.[1];
      if (!mark) continue;
      if (fence === null) fence = mark;
      else if (mark[0] === fence[0] && mark.length >= fence.length && line.trim() === mark) fence = null;
    }
  }
  return out.map((p) => p.trim()).filter((p) => p !== '');
}

// lcs[i][j]: the longest common subsequence of a[i..] and b[j..].
function lcsTable<T>(a: readonly T[], b: readonly T[]): Uint32Array[] {
  const lcs = Array.from({ length: a.length + 1 }, () => new Uint32Array(b.length + 1));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--) lcs[i][j] = a[i] === b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  return lcs;
}

// A leading run of white space, then each word with the white space after it.
export function wordTokens(text: string): string[] {
  return text.match(/^\s+|\S+\s*/g) ?? [];
}

export function wordDiff(oldText: string, newText: string): Segment[] {
  const a = wordTokens(oldText);
  const b = wordTokens(newText);
  const out: Segment[] = [];
  const push = (kind: Segment['kind'], text: string) => {
    if (text === '') return;
    const last = out[out.length - 1];
    if (last && last.kind === kind) last.text += text;
    else out.push({ kind, text });
  };
  if (a.length * b.length > DIFF_CAP) {
    push('del', oldText);
    push('ins', newText);
    return out;
  }
  const lcs = lcsTable(a, b);
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      push('same', a[i]);
      i++;
      j++;
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) push('del', a[i++]);
    else push('ins', b[j++]);
  }
  while (i < a.length) push('del', a[i++]);
  while (j < b.length) push('ins', b[j++]);
  return out;
}

type Unnumbered =
  | { kind: 'same' | 'added'; text: string }
  | { kind: 'changed'; text: string; old: string; words: Segment[] }
  | { kind: 'removed'; text: string };

function numbered(rows: Unnumbered[]): Paragraph[] {
  let n = 0;
  return rows.map((r) => (r.kind === 'removed' ? { ...r, number: null } : { ...r, number: ++n }));
}

export function paragraphDiff(baseBody: string, currentBody: string): ParagraphDiff {
  const a = splitParagraphs(baseBody);
  const b = splitParagraphs(currentBody);
  if (a.length * b.length > DIFF_CAP)
    return { paragraphs: numbered(b.map((text) => ({ kind: 'same', text }))), sideBySide: a };

  const lcs = lcsTable(a, b);
  const rows: Unnumbered[] = [];
  let removed: string[] = [];
  let added: string[] = [];
  // Removed and added paragraphs between two equal ones pair up in order.
  const flush = () => {
    const pairs = Math.min(removed.length, added.length);
    for (let k = 0; k < pairs; k++) rows.push({ kind: 'changed', text: added[k], old: removed[k], words: wordDiff(removed[k], added[k]) });
    for (let k = pairs; k < added.length; k++) rows.push({ kind: 'added', text: added[k] });
    for (let k = pairs; k < removed.length; k++) rows.push({ kind: 'removed', text: removed[k] });
    removed = [];
    added = [];
  };
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      flush();
      rows.push({ kind: 'same', text: b[j] });
      i++;
      j++;
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) removed.push(a[i++]);
    else added.push(b[j++]);
  }
  while (i < a.length) removed.push(a[i++]);
  while (j < b.length) added.push(b[j++]);
  flush();
  return { paragraphs: numbered(rows), sideBySide: null };
}

// The same body with nothing marked (no earlier version to compare with).
export function plainParagraphs(body: string): Paragraph[] {
  return numbered(splitParagraphs(body).map((text) => ({ kind: 'same', text })));
}

// ---- anchors ----

const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();

// A paragraph's text as a reader sees it: no heading marks or list markers
// at line starts, double-bracket links as their label (or target), no
// emphasis marks or backticks, white space collapsed.
export function reducedText(text: string): string {
  return collapse(
    text
      .replace(/^[ \t]*#{1,6}[ \t]+/gm, '')
      .replace(/^[ \t]*(?:[-*+]|\d+[.)])[ \t]+/gm, '')
      .replace(/\[\[([^\]|]*)(?:\|([^\]]*))?\]\]/g, (_m, target: string, label?: string) => (label && label.trim() ? label : target))
      .replace(/\*\*|__|`/g, ''),
  );
}

export const ANCHOR_MAX = 120;

export function anchorOf(text: string): string {
  return [...reducedText(text)].slice(0, ANCHOR_MAX).join('').trim();
}

// The index of the first paragraph an anchor belongs to, or -1 (the whole
// file). An empty anchor belongs to the whole file.
export function paragraphOf(anchor: string | null | undefined, paragraphs: readonly { text: string }[]): number {
  const want = collapse(anchor ?? '');
  if (!want) return -1;
  return paragraphs.findIndex((p) => reducedText(p.text).includes(want) || collapse(p.text).includes(want));
}
