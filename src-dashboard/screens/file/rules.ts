// The File screen's decisions that need no page: what kind of file a path
// names, which statuses the select offers, what the body shows, how big a
// diff may get, and the sandboxed document of an HTML preview.
import { lastComponent, normalizeSlashes } from '../../frame/paths';
import { lineDiff, type DiffLine } from '../../kit/lineDiff';
import type { Identity } from '../../api/records';
import { FILE_STATUSES, type FileStatus } from '../../kit/statuses';

export function isMarkdownPath(path: string): boolean {
  return path.toLowerCase().endsWith('.md');
}

export function isHtmlPath(path: string): boolean {
  const p = path.toLowerCase();
  return p.endsWith('.html') || p.endsWith('.htm');
}


export function sameFile(a: string, b: string): boolean {
  return normalizeSlashes(a) === normalizeSlashes(b);
}

// What the delete confirmation calls the file.
export function fileName(path: string): string {
  return lastComponent(path) || path;
}

// An author or identity text as the author rule compares them.
function handle(s: string | null | undefined): string {
  return (s ?? '').trim().replace(/^@/, '').toLowerCase();
}

// Whether the file's `author` is the signed-in user: the identity's name
// (its e-mail when the name is empty), its e-mail, or the part of the
// e-mail before the at sign.
export function isOwnFile(author: string | undefined, identity: Pick<Identity, 'name' | 'email'> | null): boolean {
  const a = handle(author);
  if (!a || !identity) return false;
  const email = identity.email ?? '';
  const name = identity.name ? identity.name : email;
  const local = email.includes('@') ? email.slice(0, email.indexOf('@')) : email;
  return [name, email, local].some((c) => handle(c) !== '' && handle(c) === a);
}

// The statuses the select offers. A file under review is marked done only
// by its author.
export function statusChoices(current: string, author: string | undefined, identity: Pick<Identity, 'name' | 'email'> | null): FileStatus[] {
  if (current !== 'review') return [...FILE_STATUSES];
  const own = isOwnFile(author, identity);
  return FILE_STATUSES.filter((s) => s !== 'done' || own);
}

// The select's options: the offered statuses, and a status the file holds
// outside the vocabulary as a first option that cannot be chosen again, so
// the select shows what the file says.
export function statusOptions(current: string, author: string | undefined, identity: Pick<Identity, 'name' | 'email'> | null): { value: string; disabled?: boolean }[] {
  const offered = statusChoices(current, author, identity).map((value) => ({ value }));
  return (FILE_STATUSES as readonly string[]).includes(current) ? offered : [{ value: current, disabled: true }, ...offered];
}

// The body as rendered: HTML comments (notes for agents, anchors) are not
// part of what the reader sees.
export function visibleBody(body: string): string {
  return body.replace(/<!--[\s\S]*?-->/g, '');
}

export const DIFF_LINE_LIMIT = 2000;

export function lineCount(text: string): number {
  let n = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

export type DiffMode = 'delta' | 'current';

export interface SelectedVersion {
  id: string;
  text: string | null;
  older: string | null;
}

export type DiffView =
  | { kind: 'binary' }
  | { kind: 'tooBig' }
  | { kind: 'diff'; oldText: string; newText: string };

// The two sides of the diff card: what the version changed (older → version)
// or what changed since (version → current content).
export function diffView(sel: SelectedVersion, mode: DiffMode, current: string): DiffView {
  if (sel.text === null) return { kind: 'binary' };
  const [oldText, newText] = mode === 'delta' ? [sel.older, sel.text] : [sel.text, current];
  if (oldText === null) return { kind: 'binary' };
  if (lineCount(oldText) > DIFF_LINE_LIMIT || lineCount(newText) > DIFF_LINE_LIMIT) return { kind: 'tooBig' };
  return { kind: 'diff', oldText, newText };
}

// An empty side has no lines at all: the first version of a file is all
// added, a comparison with an empty current text all removed.
export function diffLines(oldText: string, newText: string): DiffLine[] {
  if (oldText === '') return newText === '' ? [] : newText.split('\n').map((text) => ({ mark: '+', text }));
  if (newText === '') return oldText.split('\n').map((text) => ({ mark: '−', text }));
  return lineDiff(oldText, newText);
}

export function sourceLabelKey(source: string): string {
  if (source === 'created') return 'file.created';
  if (source === 'restored') return 'file.restored';
  return 'file.edited';
}

// The preview may load nothing from the network or the disk: only inline
// styles and data addresses.
export const PREVIEW_POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline' data:; font-src data:; media-src data:;";

export function previewDocument(html: string): string {
  return `<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">${html}`;
}

// A front-matter date (YYYY-MM-DD, optionally with a time) in the page's
// language; anything else as written.
export function formatDate(value: string, locale: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:$|[T ])/.exec(value.trim());
  if (!m) return value;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (Number.isNaN(d.getTime()) || d.getMonth() !== Number(m[2]) - 1) return value;
  try {
    return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long', day: 'numeric' }).format(d);
  } catch {
    return value;
  }
}
