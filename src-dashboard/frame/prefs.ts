// The page's preferences in the web view's local storage. Every key begins
// with "qvx."; values are texts. A storage that cannot be reached, read or
// written counts as empty: the caller's default applies and nothing is kept.

export type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

let override: Store | null | undefined;

// Tests give their own store (or null for "no storage at all").
export function setPrefStore(s: Store | null | undefined): void {
  override = s;
}

function store(): Store | null {
  if (override !== undefined) return override;
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readPref(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writePref(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // ignored: the default applies next time
  }
}

export function removePref(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // ignored
  }
}

// A stored JSON value, or undefined when absent or not JSON.
export function readJsonPref(key: string): unknown {
  const text = readPref(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJsonPref(key: string, value: unknown): void {
  writePref(key, JSON.stringify(value));
}

// Per-workspace keys use the folder without trailing slashes.
export function workspaceKey(prefix: string, root: string): string {
  return prefix + root.replace(/\/+$/, '');
}

export const PREF = {
  ctxOpen: 'qvx.ctxOpen',
  archOpen: 'qvx.archOpen',
  agentTool: 'qvx.agentTool',
  lastFile: 'qvx.lastFile',
  lastAgent: 'qvx.lastAgent',
  legacyPinned: 'qvx.pinned',
  tabs: (root: string) => workspaceKey('qvx.tabs:', root),
  pinned: (root: string) => workspaceKey('qvx.pinned:', root),
} as const;
