// The Review screen's pure part: its lenient front-matter reader, where a
// file sits in its project, the task that links it, whose file it is, the
// versions to compare, the agent asks about it and the local notes.
import { readJsonPref, removePref, writeJsonPref } from '../../frame/prefs';
import { isDoneColumn } from '../tasks/model';
import type { HistoryEntry, Tasks } from '../../api/records';
import { paragraphOf } from './diff';

// ---- front matter ----

export interface ReviewFrontmatter {
  fields: Record<string, string>;
  body: string;
}

const FM_OPEN = /^---\r?\n/;
const FM_CLOSE = /^---[ \t]*$/;

// A block opened by "---" and closed by a line of "---" (trailing spaces
// allowed); "key: value" lines with one quote stripped from each end.
export function readFrontmatter(text: string): ReviewFrontmatter {
  if (!FM_OPEN.test(text)) return { fields: {}, body: text };
  const lines = text.replace(FM_OPEN, '').split('\n');
  const close = lines.findIndex((l) => FM_CLOSE.test(l.replace(/\r$/, '')));
  if (close < 0) return { fields: {}, body: text };
  const fields: Record<string, string> = {};
  for (const raw of lines.slice(0, close)) {
    const m = /^([A-Za-z0-9_-]+):(.*)$/.exec(raw.replace(/\r$/, ''));
    if (!m) continue;
    let v = m[2].trim();
    if (/^["']/.test(v)) v = v.slice(1);
    if (/["']$/.test(v)) v = v.slice(0, -1);
    fields[m[1]] = v.trim();
  }
  return { fields, body: lines.slice(close + 1).join('\n') };
}

export interface ReviewMeta {
  status: string | null;
  author: string | null;
  reviewer: string | null;
  // year-month-day
  requested: string | null;
}

const noAt = (v: string | undefined) => {
  const s = (v ?? '').replace(/^@/, '').trim();
  return s === '' ? null : s;
};

export function reviewMeta(fields: Record<string, string>): ReviewMeta {
  const day = /^\d{4}-\d{2}-\d{2}/.exec(fields.review_requested ?? '');
  return {
    status: fields.status ? fields.status : null,
    author: noAt(fields.author),
    reviewer: noAt(fields.reviewer),
    requested: day ? day[0] : null,
  };
}

export const bodyOf = (text: string) => readFrontmatter(text).body.trim();

// ---- place in the project ----

const SUBFOLDERS = new Set(['deliverables', 'notes', 'sources']);

// The project folder and the file's name relative to it: files in a
// project's deliverables, notes or sources keep that folder in the name.
export function projectPlace(path: string): { folder: string; rel: string } {
  const cut = path.lastIndexOf('/');
  const dir = cut < 0 ? '' : path.slice(0, cut);
  const name = path.slice(cut + 1);
  const dcut = dir.lastIndexOf('/');
  const dirName = dir.slice(dcut + 1);
  if (SUBFOLDERS.has(dirName) && dcut >= 0) return { folder: dir.slice(0, dcut), rel: `${dirName}/${name}` };
  return { folder: dir, rel: name };
}

export interface LinkedTask {
  column: string;
  index: number;
  text: string;
  doneColumn: string;
  doneCount: number;
}

const noMd = (s: string) => s.replace(/\.md$/i, '').toLowerCase();

// A column holding the work under review ("Review", "In review", "Do
// review", "Przegląd").
const isReviewColumn = (title: string) => {
  const t = title.trim().toLowerCase();
  return t.includes('review') || t.startsWith('przegl');
};

// The unticked task of an open column whose link names the file: the one in
// a review column first (a file in review is that task's work, while other
// tasks may link it as their input), else the first in board order.
export function linkedTask(board: Tasks, rel: string): LinkedTask | null {
  const columns = Array.isArray(board?.columns) ? board.columns : [];
  const done = columns.find((c) => isDoneColumn(c.title));
  if (!done) return null;
  const whole = noMd(rel);
  const last = whole.slice(whole.lastIndexOf('/') + 1);
  const open = columns.filter((c) => !isDoneColumn(c.title));
  for (const c of [...open.filter((c) => isReviewColumn(c.title)), ...open]) {
    const index = c.tasks.findIndex((t) => !t.done && t.links.some((l) => noMd(l) === whole || noMd(l) === last));
    if (index >= 0) return { column: c.title, index, text: c.tasks[index].text, doneColumn: done.title, doneCount: done.tasks.length };
  }
  return null;
}

// ---- whose file ----

export interface Person {
  name?: string | null;
  email?: string | null;
}

export function isOwnFile(author: string | null, user: Person | null): boolean {
  if (!user || !author) return false;
  const a = author.trim().replace(/^@/, '').trim().toLowerCase();
  if (!a) return false;
  const email = (user.email ?? '').trim().toLowerCase();
  const name = (user.name ?? '').trim().toLowerCase() || email;
  const local = email.includes('@') ? email.slice(0, email.indexOf('@')) : '';
  return [name, email, local].some((v) => v !== '' && v === a);
}

// The stamp's signature: the first word of the user's name (else e-mail).
export function signature(user: Person | null): string {
  const s = (user?.name ?? '').trim() || (user?.email ?? '').trim();
  return s.split(/\s+/)[0]?.toUpperCase() ?? '';
}

// ---- ages ----

export type Since = { key: 'review.sinceToday' | 'review.sinceYesterday' } | { key: 'review.sinceDay'; weekday: number; day: string };

// How long a review has been waiting, from its request day (local days).
export function sinceDay(day: string, now: Date = new Date()): Since | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(day);
  if (!m) return null;
  const then = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (Number.isNaN(then.getTime())) return null;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const days = Math.round((today.getTime() - then.getTime()) / 86_400_000);
  if (days <= 0) return { key: 'review.sinceToday' };
  if (days === 1) return { key: 'review.sinceYesterday' };
  return { key: 'review.sinceDay', weekday: then.getDay(), day: `${then.getDate()}.${then.getMonth() + 1}` };
}

const two = (n: number) => String(n).padStart(2, '0');
export const stampDay = (d: Date) => `${two(d.getDate())}.${two(d.getMonth() + 1)}`;

// ---- versions ----

export type VersionEntry = Pick<HistoryEntry, 'id' | 'ts' | 'author'>;

export interface ReadVersion extends VersionEntry {
  body: string;
}

// Among the versions read (newest first): the newest whose body differs
// from the current one (the base of the diff) and the newest equal to it
// (who wrote the text under review, and when).
export function chooseVersions(current: string, versions: readonly ReadVersion[]): { base: ReadVersion | null; current: ReadVersion | null } {
  const body = current.trim();
  return {
    base: versions.find((v) => v.body.trim() !== body) ?? null,
    current: versions.find((v) => v.body.trim() === body) ?? null,
  };
}

// ---- agent asks ----

export interface AgentAsk {
  projectPath?: string;
  prompt?: string | null;
  title: string;
  tabId?: string;
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Whether an agent's waiting ask is about this file: same project, and the
// file's name stands on its own in the prompt (or the title without one).
export function askIsAbout(ask: AgentAsk, path: string): boolean {
  const { folder } = projectPlace(path);
  if (ask.projectPath !== `${folder}/_project.md`) return false;
  const name = path.slice(path.lastIndexOf('/') + 1);
  if (!name) return false;
  const text = ask.prompt ? ask.prompt : ask.title;
  const re = new RegExp(`(?:^|[\\s/'"\`(\\[‘’“”„])${escapeRe(name)}(?:$|[\\s'"\`)\\]‘’“”.,:;?!])`);
  return re.test(text);
}

// ---- local notes ----

export interface LocalNote {
  anchor: string;
  text: string;
}

export const notesKey = (path: string) => `qvx.reviewNotes:${path}`;

export function loadNotes(path: string): LocalNote[] {
  const v = readJsonPref(notesKey(path));
  if (!Array.isArray(v)) return [];
  return v.filter((n): n is LocalNote => !!n && typeof n.anchor === 'string' && typeof n.text === 'string');
}

// Kept on every change; an empty list leaves nothing behind.
export function storeNotes(path: string, notes: readonly LocalNote[]): void {
  if (notes.length === 0) removePref(notesKey(path));
  else writeJsonPref(notesKey(path), notes);
}

// ---- the margin ----

// What the margin shows in one place: local notes (with their place in
// the note list) and active comments.
export interface MarginGroup<C> {
  notes: { note: LocalNote; at: number }[];
  comments: C[];
}

// Notes and active comments by the paragraph their anchor is found in;
// the ones found in none are about the whole file.
export function placeNotes<C extends { anchor: string | null; status: string }>(
  paragraphs: readonly { text: string }[],
  notes: readonly LocalNote[],
  comments: readonly C[],
): { whole: MarginGroup<C>; byParagraph: MarginGroup<C>[] } {
  const byParagraph = paragraphs.map((): MarginGroup<C> => ({ notes: [], comments: [] }));
  const whole: MarginGroup<C> = { notes: [], comments: [] };
  notes.forEach((note, at) => {
    const i = paragraphOf(note.anchor, paragraphs);
    (i < 0 ? whole : byParagraph[i]).notes.push({ note, at });
  });
  for (const c of comments) {
    if (c.status !== 'active') continue;
    const i = paragraphOf(c.anchor, paragraphs);
    (i < 0 ? whole : byParagraph[i]).comments.push(c);
  }
  return { whole, byParagraph };
}
