// What a "files-changed" event touches. The workspace watcher names the
// files a pass saw come, change and go (paths relative to the workspace);
// from them the frame reloads only the parts of its bundle those files
// feed, and moves the screens' refresh only for the projects they lie in.
// An event without lists (other senders, or more changes than the watcher
// lists) cannot be placed and reloads everything.

export interface FileChanges {
  added: string[];
  changed: string[];
  removed: string[];
}

// The frame's parts a change reaches, and the top-level folders it lies in
// ("" for a file at the workspace's root).
export interface Touched {
  // The folder list: a file came or went (folders appear, counts move),
  // or a project's _project.md changed.
  folders: boolean;
  // The workspace report, built from the Markdown documents.
  report: boolean;
  // The open-task count, from the TASKS.md boards (and the project
  // records that archive a board).
  tasks: boolean;
  tops: string[];
}

const isList = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === 'string');

export function readFileChanges(payload: unknown): FileChanges | null {
  if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return null;
  const { added, changed, removed } = payload as Record<string, unknown>;
  if (!isList(added) || !isList(changed) || !isList(removed)) return null;
  return { added, changed, removed };
}

const name = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const isMarkdown = (path: string) => path.length >= 3 && path.endsWith('.md');

export function touchedBy(c: FileChanges): Touched {
  const t: Touched = { folders: c.added.length > 0 || c.removed.length > 0, report: false, tasks: false, tops: [] };
  const tops = new Set<string>();
  for (const path of [...c.added, ...c.changed, ...c.removed]) {
    const slash = path.indexOf('/');
    tops.add(slash < 0 ? '' : path.slice(0, slash));
    if (!isMarkdown(path)) continue;
    t.report = true;
    const n = name(path);
    if (n === 'TASKS.md') t.tasks = true;
    if (n === '_project.md') {
      t.folders = true;
      t.tasks = true;
    }
  }
  t.tops = [...tops].sort();
  return t;
}

// Two requests waiting for one run become one; null (everything) wins.
export function mergeTouched(a: Touched | null, b: Touched | null): Touched | null {
  if (!a || !b) return null;
  return {
    folders: a.folders || b.folders,
    report: a.report || b.report,
    tasks: a.tasks || b.tasks,
    tops: [...new Set([...a.tops, ...b.tops])].sort(),
  };
}

// The top-level folder of an absolute path below the workspace root, or
// null when it is not below it.
export function topOf(root: string, path: string): string | null {
  const base = root.endsWith('/') ? root : `${root}/`;
  if (!path.startsWith(base)) return null;
  const rest = path.slice(base.length);
  const slash = rest.indexOf('/');
  return slash < 0 ? rest : rest.slice(0, slash);
}
