// Path helpers of the page (POSIX paths as the back end reports them).

export function trimSlashes(p: string): string {
  const t = p.replace(/\/+$/, '');
  return t === '' && p.startsWith('/') ? '/' : t;
}

export function lastComponent(p: string): string {
  const t = trimSlashes(p);
  const i = t.lastIndexOf('/');
  return i < 0 ? t : t.slice(i + 1);
}

// Paths that events and agents report may use "\" as a separator or end in
// "/": the same path with "/" only and no trailing "/".
export function normalizeSlashes(p: string): string {
  return p.replace(/\\/g, '/').replace(/\/+$/, '');
}

// The last component of such a path.
export function lastComponentOfAny(p: string): string {
  return normalizeSlashes(p).split('/').pop() ?? '';
}

export function parentPath(p: string): string {
  const t = trimSlashes(p);
  const i = t.lastIndexOf('/');
  if (i < 0) return '';
  return i === 0 ? '/' : t.slice(0, i);
}

export function samePath(a: string, b: string): boolean {
  return trimSlashes(a) === trimSlashes(b);
}

// True when `p` is the folder itself or lies below it.
export function insideFolder(p: string, folder: string): boolean {
  const f = trimSlashes(folder);
  const q = trimSlashes(p);
  if (q === f) return true;
  return q.startsWith(f === '/' ? '/' : `${f}/`);
}

// The path relative to the folder, or null when it lies outside it.
export function relativeTo(p: string, folder: string): string | null {
  const f = trimSlashes(folder);
  const q = trimSlashes(p);
  if (q === f || !insideFolder(q, f)) return null;
  return q.slice(f === '/' ? 1 : f.length + 1);
}

export function joinPath(folder: string, rel: string): string {
  const f = trimSlashes(folder);
  return f === '/' ? `/${rel}` : `${f}/${rel}`;
}

// The description file of a project folder.
export const projectFile = (folder: string): string => joinPath(folder, '_project.md');

// The extension without the dot, or "" when there is none.
export function extensionOf(p: string): string {
  const name = lastComponent(p);
  const i = name.lastIndexOf('.');
  return i <= 0 ? '' : name.slice(i + 1);
}
