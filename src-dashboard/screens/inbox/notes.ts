// The rules of the Inbox's notes section: which project a card uses, what
// its lines say, and how the judging service's answers become routing
// hints. Pure, so the tables in notes.test.ts pin them.
import type { InboxNote, NoteReceipt, UlvoDecision, UlvoStatus, WorkspaceFolder } from '../../api/records';
import type { Plan } from '../../kit/account';

export type OfferedProject = Pick<WorkspaceFolder, 'name' | 'path' | 'sharing' | 'title' | 'brief'>;

// A routing hint: what the note looks like and for which project.
export interface Route {
  kind: 'task' | 'knowledge';
  project: string | null;
}
// An answer that gave no route still counts as answered.
export type Answer = Route | 'none';

export interface Done {
  item: InboxNote;
  receipt: NoteReceipt;
}

export const NOTE_PROJECT_KEY = 'qvx.noteProject';
export const CONFIDENT = 0.7;
export const PASS_SIZE = 5;
const DESCRIPTION_CHARS = 300;
const DESCRIBED_PROJECTS = 12;
const JUDGING_CHARS = 2000;

// The loaded folders a note can go to: projects that are not archived.
export function offeredProjects(folders: readonly WorkspaceFolder[]): OfferedProject[] {
  return folders.filter((f) => f.isProject && f.status !== 'archived');
}

const offers = (offered: readonly OfferedProject[], name: string | null | undefined): name is string =>
  !!name && offered.some((p) => p.name === name);

// The card's project: its own pick, the hint's, the last one picked
// anywhere, the first offered — the first of these still offered.
export function chooseProject(
  picked: string | null | undefined,
  route: Route | null | undefined,
  last: string | null | undefined,
  offered: readonly OfferedProject[],
): string | null {
  if (offers(offered, picked)) return picked;
  if (offers(offered, route?.project)) return route.project;
  if (offers(offered, last)) return last;
  return offered[0]?.name ?? null;
}

// The card's second line: the snippet without the title it repeats.
export function snippetWithoutTitle(note: Pick<InboxNote, 'title' | 'snippet'>): string {
  const snippet = note.snippet.trim();
  const title = note.title.trim();
  return title !== '' && snippet.startsWith(title) ? snippet.slice(title.length).trim() : snippet;
}

// Cuts by code points, never inside a character.
const cut = (s: string, n: number) => Array.from(s).slice(0, n).join('');

export function judgingText(note: Pick<InboxNote, 'title' | 'snippet'>): string {
  const rest = snippetWithoutTitle(note);
  return cut(rest ? `${note.title.trim()}\n${rest}` : note.title.trim(), JUDGING_CHARS);
}

export interface ProjectDescription {
  id: string;
  text: string;
}

// Sent only when there is a choice to make.
export function projectDescriptions(offered: readonly OfferedProject[]): ProjectDescription[] {
  if (offered.length < 2) return [];
  return offered.slice(0, DESCRIBED_PROJECTS).map((p) => {
    const parts = [p.title?.trim() || p.name, p.brief?.trim() ?? ''].filter((s) => s !== '');
    return { id: p.name, text: cut(parts.join(' — '), DESCRIPTION_CHARS) };
  });
}

export function cacheKey(text: string, descriptions: readonly ProjectDescription[]): string {
  return descriptions.length === 0 ? text : JSON.stringify([text, descriptions.map((d) => d.id)]);
}

export function hintsActive(status: UlvoStatus | null | undefined, offered: readonly OfferedProject[]): boolean {
  return !!status && status.mode === 'ulvo' && status.enabled === true && offered.length > 0;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : -1);

export function readAnswer(answer: Pick<UlvoDecision, 'result' | 'confidence'>, offered: readonly OfferedProject[]): Answer {
  const result = (answer.result ?? {}) as { kind?: unknown; project?: { id?: unknown; confidence?: unknown } | null };
  if (num(answer.confidence) < CONFIDENT) return 'none';
  if (result.kind !== 'task' && result.kind !== 'knowledge') return 'none';
  const named = result.project && typeof result.project === 'object' ? result.project : null;
  const id = named && typeof named.id === 'string' ? named.id : null;
  let project: string | null = null;
  if (named && num(named.confidence) >= CONFIDENT && offers(offered, id)) project = id;
  else if (offered.length === 1) project = offered[0].name;
  return { kind: result.kind, project };
}

export function routeOf(cache: ReadonlyMap<string, Answer>, key: string): Route | null {
  const a = cache.get(key);
  return a && a !== 'none' ? a : null;
}

const newestFirst = <T extends { captured_at: number }>(a: T, b: T) => b.captured_at - a.captured_at;

// What one pass asks: the five newest notes with a text not yet answered.
export function passNotes(
  notes: readonly InboxNote[],
  cache: ReadonlyMap<string, Answer>,
  descriptions: readonly ProjectDescription[],
): { note: InboxNote; text: string; key: string }[] {
  return [...notes]
    .sort(newestFirst)
    .map((note) => {
      const text = judgingText(note);
      return { note, text, key: cacheKey(text, descriptions) };
    })
    .filter((n) => n.text !== '' && !cache.has(n.key))
    .slice(0, PASS_SIZE);
}

// The notes accept-all takes: a task hint to an offered project.
export function acceptable(notes: readonly InboxNote[], routes: ReadonlyMap<string, Route | null>, offered: readonly OfferedProject[]) {
  return notes.filter((n) => {
    const r = routes.get(n.path);
    return !!r && r.kind === 'task' && offers(offered, r.project);
  });
}

export type Row = { open: InboxNote } | { done: Done };

// Open cards and the done cards whose note is not listed again, newest first.
export function rows(open: readonly InboxNote[], done: readonly Done[]): Row[] {
  const listed = new Set(open.map((n) => n.path));
  const all: (Row & { at: number })[] = [
    ...open.map((n) => ({ open: n, at: n.captured_at })),
    ...done.filter((d) => !listed.has(d.item.path)).map((d) => ({ done: d, at: d.item.captured_at })),
  ];
  // Stable: equal times keep open cards first, each in its list's order.
  return all.sort((a, b) => b.at - a.at).map(({ at: _, ...row }) => row as Row);
}

// Replaces an earlier pair of the same note.
export function withDone(done: readonly Done[], pair: Done): Done[] {
  return [...done.filter((d) => d.item.path !== pair.item.path), pair];
}

// Dictionary keys of the "who sees it" part of the effect line.
export function whoKey(sharing: string | null | undefined, plan: Plan): string {
  if (sharing === 'team') return plan === 'org' ? 'notes.who.teamCurator' : 'notes.who.team';
  return 'notes.who.agent';
}

export function doneEffectKey(sharing: string | null | undefined, plan: Plan): string {
  if (plan === 'anon') return 'inbox.doneEffect.shareAnon';
  if (sharing === 'team') return plan === 'org' ? 'inbox.doneEffect.shareOrg' : 'inbox.doneEffect.shareTeam';
  return 'inbox.doneEffect.shareUnshared';
}

// Only http, https and mailto links open; anything else stays text.
export function openableLink(resource: string | null | undefined): boolean {
  if (!resource) return false;
  try {
    const u = new URL(resource.trim());
    return u.protocol === 'http:' || u.protocol === 'https:' || u.protocol === 'mailto:';
  } catch {
    return false;
  }
}
