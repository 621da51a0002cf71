// Pinned files of the context panel: paths relative to the workspace
// folder, most recently pinned first, at most eight, kept per workspace.
import { joinPath, relativeTo } from './paths';
import { PREF, readJsonPref, writeJsonPref } from './prefs';

export const MAX_PINS = 8;

const texts = (v: unknown): string[] | null => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : null);

export function loadPins(root: string): string[] {
  const own = texts(readJsonPref(PREF.pinned(root)));
  if (own) return own.slice(0, MAX_PINS);
  // The older list of absolute paths, read only while the per-workspace
  // key is absent.
  const legacy = texts(readJsonPref(PREF.legacyPinned)) ?? [];
  const out: string[] = [];
  for (const p of legacy) {
    const rel = relativeTo(p, root);
    if (rel && !out.includes(rel)) out.push(rel);
    if (out.length >= MAX_PINS) break;
  }
  return out;
}

export function savePins(root: string, pins: readonly string[]): void {
  writeJsonPref(PREF.pinned(root), pins.slice(0, MAX_PINS));
}

export type PinResult = { pins: string[]; refused?: 'outside' | 'limit' };

// Pins or unpins an absolute path.
export function togglePin(pins: readonly string[], root: string, path: string): PinResult {
  const rel = relativeTo(path, root);
  if (!rel) return { pins: [...pins], refused: 'outside' };
  if (pins.includes(rel)) return { pins: pins.filter((p) => p !== rel) };
  if (pins.length >= MAX_PINS) return { pins: [...pins], refused: 'limit' };
  return { pins: [rel, ...pins] };
}

export const pinPath = (root: string, rel: string) => joinPath(root, rel);

export const MAX_RECENT = 6;

export function pushRecent(recent: readonly string[], path: string): string[] {
  return [path, ...recent.filter((p) => p !== path)].slice(0, MAX_RECENT);
}
