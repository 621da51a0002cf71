// The Folder screen's pure parts: the filters and the grouping of the
// files folder_detail answers with.
import type { FolderFile } from '../../api/records';
import { trimSlashes } from '../../frame/paths';

export interface FolderFilter {
  search: string;
  status: string | null;
  type: string | null;
}

const norm = (p: string) => trimSlashes(p.replace(/\\/g, '/'));

export const isRoot = (path: string, root: string) => root !== '' && norm(path) === norm(root);

// A file's type: the text after the last "." of its name, upper-cased.
export function fileType(name: string): string {
  const i = name.lastIndexOf('.');
  return i < 0 ? '' : name.slice(i + 1).toUpperCase();
}

// Plain code-unit order, not the locale's.
const byCode = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function statusChoices(files: readonly FolderFile[]): string[] {
  return [...new Set(files.map((f) => f.status).filter((s): s is string => !!s))].sort(byCode);
}

export function typeChoices(files: readonly FolderFile[]): string[] {
  return [...new Set(files.map((f) => fileType(f.name)))].sort(byCode);
}

export function shownFiles(files: readonly FolderFile[], filter: FolderFilter): FolderFile[] {
  const q = filter.search.trim().toLowerCase();
  return files.filter(
    (f) =>
      (!q || f.name.toLowerCase().includes(q) || f.tags.some((t) => t.toLowerCase().includes(q)) || (f.author ?? '').toLowerCase().includes(q)) &&
      (filter.status === null || f.status === filter.status) &&
      (filter.type === null || fileType(f.name) === filter.type),
  );
}

// The shown files by sub-folder, sorted by the locale's comparison with
// the folder's own (loose) files last.
export function groupFiles(files: readonly FolderFile[], locale: string): { group: string; files: FolderFile[] }[] {
  const groups = new Map<string, FolderFile[]>();
  for (const f of files) {
    const g = groups.get(f.group);
    if (g) g.push(f);
    else groups.set(f.group, [f]);
  }
  const collator = new Intl.Collator(locale);
  return [...groups]
    .sort(([a], [b]) => (a === '' ? 1 : b === '' ? -1 : collator.compare(a, b)))
    .map(([group, list]) => ({ group, files: list }));
}

// The subtitle's location: "/" and the path under the root, or the folder's
// own name when it lies elsewhere.
export function relativeLocation(path: string, root: string): string {
  const p = norm(path);
  const r = norm(root);
  if (r && p.startsWith(`${r}/`)) return `/${p.slice(r.length + 1)}`;
  return `/${p.slice(p.lastIndexOf('/') + 1)}`;
}

// The parent folder: the path up to its last "/" or "\".
export function parentFolder(path: string): string {
  const p = path.replace(/[\\/]+$/, '');
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return i <= 0 ? p.slice(0, i + 1) || p : p.slice(0, i);
}
