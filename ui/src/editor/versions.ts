// A file's local version history: `entries.json` (newest first) and one
// stored text per version in the file's version folder (see storage.ts).
//
// Saves close together collapse into one version so that autosave does not
// flood the list: a save within 10 s of the newest version of the same
// source replaces its text and takes its time. At most 50 versions are kept.
import { historyDir } from './storage';

export type VersionSource = 'user.save' | 'ai.apply' | 'ai.reject' | 'user.revert';

export interface VersionEntry {
  id: string;
  timestamp: number;
  source: VersionSource;
  label: string;
}

// The file commands the history goes through; `read` gives null for a file
// that is missing or cannot be read.
export interface VersionStore {
  read(path: string): Promise<string | null>;
  write(path: string, content: string): Promise<void>;
  remove(path: string): Promise<void>;
}

export const COALESCE_MS = 10_000;
export const MAX_VERSIONS = 50;

export const SOURCE_ICONS: Record<VersionSource, string> = {
  'user.save': '💾',
  'ai.apply': '🤖',
  'ai.reject': '🤖',
  'user.revert': '↩',
};

export const SOURCE_LABEL_KEYS: Record<VersionSource, string> = {
  'user.save': 'editor.source.save',
  'ai.apply': 'editor.source.aiApply',
  'ai.reject': 'editor.source.aiReject',
  'user.revert': 'editor.source.revert',
};

function isEntry(v: unknown): v is VersionEntry {
  const e = v as VersionEntry;
  return !!e && typeof e.id === 'string' && e.id !== '' && !e.id.includes('/') && typeof e.timestamp === 'number' &&
    typeof e.source === 'string' && typeof e.label === 'string';
}

export async function loadEntries(store: VersionStore, dir: string): Promise<VersionEntry[]> {
  const text = await store.read(`${dir}/entries.json`);
  if (!text) return [];
  try {
    const parsed = JSON.parse(text) as { entries?: unknown };
    return Array.isArray(parsed.entries) ? parsed.entries.filter(isEntry) : [];
  } catch {
    return [];
  }
}

function extensionOf(filePath: string): string {
  const name = filePath.slice(filePath.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : 'txt';
}

function newId(ext: string, taken: Set<string>, random: () => number): string {
  for (;;) {
    const id = `${random().toString(36).slice(2, 6) || '0'}.${ext}`;
    if (!taken.has(id)) return id;
  }
}

async function saveEntries(store: VersionStore, dir: string, resource: string, entries: VersionEntry[]): Promise<void> {
  await store.write(`${dir}/entries.json`, JSON.stringify({ resource, entries }, null, 2));
}

// Records `text` as a version of `filePath`. Write failures reject; the
// caller decides whether the user hears of them.
export async function recordVersion(
  store: VersionStore,
  filePath: string,
  text: string,
  source: VersionSource,
  label: string,
  now: number = Date.now(),
  random: () => number = Math.random,
): Promise<void> {
  const dir = await historyDir(filePath);
  const entries = await loadEntries(store, dir);
  const newest = entries[0];
  if (newest) {
    if ((await store.read(`${dir}/${newest.id}`)) === text) return;
    if (newest.source === source && now - newest.timestamp < COALESCE_MS) {
      await store.write(`${dir}/${newest.id}`, text);
      entries[0] = { ...newest, timestamp: now, label };
      await saveEntries(store, dir, filePath, entries);
      return;
    }
  }
  const id = newId(extensionOf(filePath), new Set(entries.map((e) => e.id)), random);
  await store.write(`${dir}/${id}`, text);
  entries.unshift({ id, timestamp: now, source, label });
  for (const dropped of entries.splice(MAX_VERSIONS)) await store.remove(`${dir}/${dropped.id}`).catch(() => undefined);
  await saveEntries(store, dir, filePath, entries);
}

export async function readVersion(store: VersionStore, filePath: string, entry: VersionEntry): Promise<string | null> {
  return store.read(`${await historyDir(filePath)}/${entry.id}`);
}

// A version's date in the list: today or yesterday with the time, else the
// short month and day and the time.
export function versionDate(
  timestamp: number,
  now: number,
  locale: string,
  timeZone: string,
  t: (key: string, args?: Record<string, unknown>) => string,
): string {
  const day = new Intl.DateTimeFormat('en-CA', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' });
  const time = new Intl.DateTimeFormat(locale, { timeZone, hour: '2-digit', minute: '2-digit', hour12: false }).format(timestamp);
  const d = day.format(timestamp);
  if (d === day.format(now)) return t('editor.today', { time });
  if (d === day.format(now - 86_400_000)) return t('editor.yesterday', { time });
  return `${new Intl.DateTimeFormat(locale, { timeZone, month: 'short', day: 'numeric' }).format(timestamp)}, ${time}`;
}
