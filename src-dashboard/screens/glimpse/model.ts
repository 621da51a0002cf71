// The read-only view of a shared project: who is a viewer, the files
// grouped by their first folder, and file sizes as short texts.
import type { ProjectView, ViewFile } from '../../api/records';

export function isViewer(view: Pick<ProjectView, 'access'>): boolean {
  return view.access !== 'owner' && view.access !== 'participant';
}

export function viewerGroups(view: Pick<ProjectView, 'viewerVia'>): string[] {
  const out: string[] = [];
  for (const v of view.viewerVia ?? []) if (v?.groupName && !out.includes(v.groupName)) out.push(v.groupName);
  return out;
}

export interface FileGroup {
  // Empty for the files at the top of the project.
  name: string;
  files: { file: ViewFile; rest: string }[];
}

// Files at the top first, then the folders in the page language's order;
// inside a group the answer's order.
export function groupFiles(files: readonly ViewFile[], locale: string): FileGroup[] {
  const groups = new Map<string, FileGroup>();
  for (const file of files) {
    const cut = file.relPath.indexOf('/');
    const name = cut < 0 ? '' : file.relPath.slice(0, cut);
    const rest = cut < 0 ? file.relPath : file.relPath.slice(cut + 1);
    let g = groups.get(name);
    if (!g) groups.set(name, (g = { name, files: [] }));
    g.files.push({ file, rest });
  }
  const collator = new Intl.Collator(locale);
  return [...groups.values()].sort((a, b) => (a.name === '' ? -1 : b.name === '' ? 1 : collator.compare(a.name, b.name)));
}

// "512 B", "2,5 KB", "14 KB", "3,1 MB" (decimals in the page's format).
export function sizeText(bytes: number, locale: string): string {
  const one = (n: number) => new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(n);
  if (bytes < 1024) return `${bytes} B`;
  const kib = bytes / 1024;
  if (kib < 1024) return `${kib < 10 ? one(kib) : new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(Math.round(kib))} KB`;
  return `${one(kib / 1024)} MB`;
}
