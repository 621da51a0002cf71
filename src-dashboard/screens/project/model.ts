// The Project screen's pure parts: the values derived from the project
// record on every render (sharing mode, delete options, task counts, file
// groups, link resolution) and the board's drag arithmetic.
import type { AppConfig, FolderFile, Identity, ProjectFacts, ProjectMeta, TaskColumn } from '../../api/records';
import { extensionOf, lastComponent, relativeTo, trimSlashes } from '../../frame/paths';

// ---- paths ----

// The project folder: the input path without "/_project.md" and trailing "/".
export function projectFolder(path: string): string {
  const p = trimSlashes(path);
  return p.endsWith('/_project.md') ? trimSlashes(p.slice(0, -'/_project.md'.length)) : p === '_project.md' ? '' : p;
}

export const projectName = (folder: string) => lastComponent(folder);

// ---- sharing and deletion ----

export type SharingMode = 'local' | 'active' | 'other-org';

export function selectedTeam(config: Pick<AppConfig, 'selected_team_id'> | null, identity: Identity | null): number | null {
  return config?.selected_team_id ?? identity?.team_id ?? null;
}

export function sharingMode(meta: Pick<ProjectMeta, 'sharing' | 'team_id'>, team: number | null): SharingMode {
  if (meta.sharing !== 'team') return 'local';
  return meta.team_id != null && meta.team_id === team ? 'active' : 'other-org';
}

export function isOwner(meta: Pick<ProjectMeta, 'owner_user_id'>, identity: Identity | null): boolean {
  return identity?.id != null && meta.owner_user_id != null && Number(identity.id) === meta.owner_user_id;
}

export function isShared(meta: ProjectMeta, mode: SharingMode): boolean {
  return meta.cloud_id != null && !meta.no_access && !meta.moved && mode === 'active';
}

export type CloudNote = 'moved' | 'cloud-stays' | 'none' | 'retire';
export interface DeleteOptions {
  mayRetire: boolean;
  note: CloudNote;
}

export function deleteOptions(meta: Pick<ProjectMeta, 'moved' | 'no_access' | 'cloud_id'>, mode: SharingMode, owner: boolean): DeleteOptions {
  if (meta.moved) return { mayRetire: false, note: 'moved' };
  if (meta.no_access) return { mayRetire: false, note: 'cloud-stays' };
  if (mode === 'local') return { mayRetire: false, note: 'none' };
  if (meta.cloud_id != null) return owner ? { mayRetire: true, note: 'retire' } : { mayRetire: false, note: 'cloud-stays' };
  return { mayRetire: false, note: 'none' };
}

// What delete_project is asked to do: retire exactly when the project may
// be retired; the local folder goes unless the retiring owner keeps it.
export function deleteArgs(opts: DeleteOptions, deleteLocalBox: boolean): { retire: boolean; deleteLocal: boolean } {
  return { retire: opts.mayRetire, deleteLocal: opts.mayRetire ? deleteLocalBox : true };
}

// ---- tasks ----

const IN_PROGRESS = /trakcie|progress/i;

export function taskStats(columns: readonly TaskColumn[]): { total: number; done: number; inProgress: number } {
  let total = 0;
  let done = 0;
  let inProgress = 0;
  for (const c of columns) {
    total += c.tasks.length;
    done += c.tasks.filter((t) => t.done).length;
    if (IN_PROGRESS.test(c.title)) inProgress += c.tasks.length;
  }
  return { total, done, inProgress };
}

// A project with nothing in it yet: no task on its board and no knowledge,
// neither a fact card (private or shared) nor a file in the knowledge group
// or a knowledge folder. Paths count from the project folder, so a
// workspace that itself sits under a "knowledge" folder is no exception.
export function isEmptyProject(
  record: { tasks: { columns: readonly TaskColumn[] }; files: readonly Pick<FolderFile, 'group' | 'path'>[]; meta: Pick<ProjectMeta, 'private_facts' | 'team_fact_files'> },
  folder: string,
): boolean {
  if (taskStats(record.tasks.columns).total > 0) return false;
  if ((record.meta.private_facts?.length ?? 0) > 0 || (record.meta.team_fact_files?.length ?? 0) > 0) return false;
  return !record.files.some((f) => f.group === 'knowledge' || (relativeTo(f.path, folder) ?? f.path).split('/').slice(0, -1).includes('knowledge'));
}

export type ColumnTone = 'gray' | 'accent' | 'bluegray' | 'green';

export function columnTone(title: string): ColumnTone {
  switch (title.toLowerCase()) {
    case 'in progress':
    case 'w trakcie':
      return 'accent';
    case 'review':
    case 'do review':
      return 'bluegray';
    case 'done':
    case 'gotowe':
      return 'green';
    default:
      return 'gray';
  }
}

export function localDate(d: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// A type tag for a file name: the extension, upper-cased, three letters at
// most; a name without a dot gives its own first letters.
export function typeTag(name: string): string {
  const i = name.lastIndexOf('.');
  const ext = (i < 0 ? name : name.slice(i + 1)).toUpperCase().slice(0, 3);
  return ext === '' ? 'MD' : ext;
}

// An orphan's link for a new task: relative to the project, without ".md".
export function orphanLink(path: string, folder: string): string {
  const rel = relativeTo(path, folder) ?? lastComponent(path);
  return rel.replace(/\.md$/i, '');
}

export const withoutMd = (name: string) => name.replace(/\.md$/i, '');

// ---- link resolution ----

const GROUP_ORDER: Record<string, number> = { deliverables: 0, root: 1, notes: 2 };
const stem = (name: string) => {
  const i = name.lastIndexOf('.');
  return i <= 0 ? name : name.slice(0, i);
};

// A task link or wikilink target resolved against the project's files, or
// null when no file answers to it.
export function resolveLink<F extends Pick<FolderFile, 'group' | 'name' | 'path'>>(target: string, files: readonly F[]): F | null {
  const t = target.trim().toLowerCase();
  if (!t) return null;
  const slash = t.lastIndexOf('/');
  if (slash >= 0) {
    const byPath = files.find((f) => {
      const p = f.path.toLowerCase();
      return p.endsWith(`/${t}`) || p.endsWith(`/${t}.md`);
    });
    if (byPath) return byPath;
    const group = t.slice(0, slash);
    const base = t.slice(slash + 1);
    return files.find((f) => f.group.toLowerCase() === group && stem(f.name).toLowerCase() === base) ?? null;
  }
  const found = files.filter((f) => stem(f.name).toLowerCase() === t || f.name.toLowerCase() === t);
  if (found.length === 0) return null;
  const rank = (f: F) => GROUP_ORDER[f.group] ?? 3;
  return [...found].sort((a, b) => rank(a) - rank(b) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))[0];
}

// ---- STATUS.md items ----

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'bold'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'link'; target: string; label: string };

// Splits an item into plain text, **bold**, `code` and [[target|label]].
export function inlineParts(item: string): Inline[] {
  const out: Inline[] = [];
  const re = /\*\*(.+?)\*\*|`([^`]+)`|\[\[([^\]|]+)(?:\|([^\]]*))?\]\]/g;
  let last = 0;
  for (let m = re.exec(item); m; m = re.exec(item)) {
    if (m.index > last) out.push({ kind: 'text', text: item.slice(last, m.index) });
    if (m[1] !== undefined) out.push({ kind: 'bold', text: m[1] });
    else if (m[2] !== undefined) out.push({ kind: 'code', text: m[2] });
    else out.push({ kind: 'link', target: m[3].trim(), label: (m[4] ?? m[3]).trim() });
    last = m.index + m[0].length;
  }
  if (last < item.length) out.push({ kind: 'text', text: item.slice(last) });
  return out;
}

// ---- files section ----

const FIRST_GROUPS = ['review', 'new', 'draft', 'done', 'stale'];

export function filterFiles(files: readonly FolderFile[], query: string): FolderFile[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...files];
  return files.filter((f) => f.name.toLowerCase().includes(q) || f.path.toLowerCase().includes(q));
}

// Files grouped by status: the usual statuses first, then others in the
// order first met, files without status last; empty groups left out.
export function groupByStatus(files: readonly FolderFile[]): { status: string | null; files: FolderFile[] }[] {
  const groups = new Map<string | null, FolderFile[]>();
  for (const s of FIRST_GROUPS) groups.set(s, []);
  const none: FolderFile[] = [];
  for (const f of files) {
    if (!f.status) {
      none.push(f);
      continue;
    }
    const g = groups.get(f.status);
    if (g) g.push(f);
    else groups.set(f.status, [f]);
  }
  const out = [...groups].map(([status, list]) => ({ status, files: list }));
  out.push({ status: null, files: none });
  return out.filter((g) => g.files.length > 0);
}

// The path shown for a file: relative to the project, else in full.
export const shownPath = (path: string, folder: string) => relativeTo(path, folder) ?? path;

export const fileType = (path: string) => extensionOf(path).toUpperCase();

// ---- board drag ----

// A card's identity: the column title, NUL, its index in the column.
export const cardId = (column: string, index: number) => `${column}\u0000${index}`;

export function parseCardId(id: string): { column: string; index: number } | null {
  const i = id.lastIndexOf('\u0000');
  if (i < 0) return null;
  const index = Number(id.slice(i + 1));
  return Number.isInteger(index) && index >= 0 ? { column: id.slice(0, i), index } : null;
}

// The board as the drag sees it: column titles and the card identities
// each column holds, in order.
export interface DragColumn {
  title: string;
  ids: string[];
}

export function dragBoard(columns: readonly TaskColumn[]): DragColumn[] {
  return columns.map((c) => ({ title: c.title, ids: c.tasks.map((_, i) => cardId(c.title, i)) }));
}

// Droppable identities: a card's identity holds NUL, a column's is its title.
export const columnOf = (board: readonly DragColumn[], id: string): number =>
  id.includes('\u0000') ? board.findIndex((c) => c.ids.includes(id)) : board.findIndex((c) => c.title === id);

// The board copy while a card is dragged over another column: the card
// moves there, to the end when over the column itself, else before the
// card it is over, or after it when `below` (its top is past that card's
// middle). Within its own column nothing moves until the drop.
export function dragOver(board: readonly DragColumn[], activeId: string, overId: string, below: boolean): DragColumn[] {
  const from = columnOf(board, activeId);
  const to = columnOf(board, overId);
  if (from < 0 || to < 0 || from === to) return board as DragColumn[];
  const next = board.map((c) => ({ ...c, ids: [...c.ids] }));
  next[from].ids = next[from].ids.filter((id) => id !== activeId);
  const target = next[to].ids;
  const at = target.indexOf(overId);
  if (at < 0) target.push(activeId);
  else target.splice(below ? at + 1 : at, 0, activeId);
  return next;
}

export interface TaskMoveArgs {
  fromColumn: string;
  fromIndex: number;
  toColumn: string;
  toIndex: number;
}

// The move_task arguments of a drop, or null when the card stays where it
// was. The target column is the one that holds the card in the copy; a drop
// on a column puts it last, a drop on a card of that column takes the
// card's place (the index counts the column without the moved card, as
// move_task does).
export function dropToMove(board: readonly DragColumn[], activeId: string, overId: string | null): TaskMoveArgs | null {
  const source = parseCardId(activeId);
  if (!source || overId === null) return null;
  const col = board.findIndex((c) => c.ids.includes(activeId));
  if (col < 0) return null;
  const ids = board[col].ids;
  let toIndex: number;
  const overAt = ids.indexOf(overId);
  if (!overId.includes('\u0000')) toIndex = ids.length - 1;
  else if (overAt >= 0) toIndex = overAt;
  else toIndex = ids.indexOf(activeId);
  const toColumn = board[col].title;
  if (toColumn === source.column && toIndex === source.index) return null;
  return { fromColumn: source.column, fromIndex: source.index, toColumn, toIndex };
}

// ---- team knowledge ----

export type SphereState = 'accepted' | 'pending' | 'returned' | 'rejected';
export const SPHERE_STATES: readonly SphereState[] = ['accepted', 'pending', 'returned', 'rejected'];

// The state of one team fact file of the project's knowledge folder; a fact
// of the same name elsewhere in the project is another file.
export function factState(record: ProjectFacts | null, file: string): SphereState | null {
  const hit = record?.facts.find((f) => f.relPath === `knowledge/${file}`);
  return hit && (SPHERE_STATES as readonly string[]).includes(hit.status) ? (hit.status as SphereState) : null;
}

// A decision time in Unix seconds: a number (seconds, or milliseconds when
// that large) or a date text; null when it cannot be read.
export function decidedSecs(v: string | number | null | undefined): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v > 1e12 ? Math.floor(v / 1000) : v;
  if (typeof v !== 'string') return null;
  const ms = Date.parse(v);
  return Number.isNaN(ms) ? null : Math.floor(ms / 1000);
}

// The curator's decisions of the last fourteen days, as feedback events.
export interface CuratorDecision {
  relPath: string;
  statement: string;
  status: Exclude<SphereState, 'pending'>;
  at: number;
}

export function curatorDecisions(record: ProjectFacts | null, nowMs: number = Date.now()): CuratorDecision[] {
  const since = nowMs / 1000 - 14 * 86400;
  const out: CuratorDecision[] = [];
  for (const f of record?.facts ?? []) {
    const at = decidedSecs(f.decidedAt);
    if (at === null || at < since) continue;
    if (f.status === 'accepted' || f.status === 'returned' || f.status === 'rejected') out.push({ relPath: f.relPath, statement: f.statement ?? '', status: f.status, at });
  }
  return out;
}

// A fact's statement as the activity quotes it: trimmed, a single full stop
// at its end dropped, and cut to 90 characters with an ellipsis.
export function feedStatement(statement: string): string {
  let s = statement.trim();
  if (s.endsWith('.') && !s.endsWith('..')) s = s.slice(0, -1);
  return s.length > 90 ? `${s.slice(0, 89).trimEnd()}…` : s;
}

export const SPHERE_TONE: Record<SphereState, 'green' | 'amber' | 'gray'> = { accepted: 'green', pending: 'gray', returned: 'amber', rejected: 'gray' };

// What the project handed to the organisation, in a line: the count, then
// the non-zero parts.
export function handedLine(t: (key: string, args?: Record<string, unknown>) => string, summary: Partial<ProjectFacts['summary']> | null | undefined): string {
  const shared = summary?.shared ?? 0;
  if (!shared) return t('handed.none');
  const parts = (['accepted', 'pending', 'returned', 'rejected'] as const).filter((k) => (summary?.[k] ?? 0) > 0).map((k) => t(`handed.${k}`, { count: summary![k] }));
  return t('handed.head', { count: shared }) + (parts.length ? ` · ${parts.join(', ')}` : '');
}
