// Automatic team synchronisation of the shared projects while a workspace
// is loaded: a trigger once at start, every 60 s and 4 s after the last
// "files-changed". A trigger checks the setting first; passes never overlap
// (a trigger during a pass asks for exactly one more pass afterwards).
import { getConfig, vembleKeys, vembleSyncAll } from '../api/commands';
import { writePref } from './prefs';
import type { AppConfig, SyncReport } from '../api/records';

export const SYNC_EVERY_MS = 60_000;
export const SYNC_AFTER_CHANGE_MS = 4_000;
export const VEMBLE_STATUS_EVENT = 'vemble-status';

export interface TeamSyncDeps {
  getConfig: () => Promise<Pick<AppConfig, 'vemble_sync_enabled'>>;
  syncAll: () => Promise<{ report: SyncReport; errors: string[] }>;
  now: () => number;
  emit: (name: string) => void;
}

const defaults: TeamSyncDeps = {
  getConfig: () => getConfig(),
  syncAll: () => vembleSyncAll(),
  now: () => Date.now(),
  emit: (name) => window.dispatchEvent(new Event(name)),
};

export interface TeamSync {
  trigger(): Promise<void>;
  filesChanged(): void;
  stop(): void;
}

export function startTeamSync(root: string, deps: Partial<TeamSyncDeps> = {}): TeamSync {
  const d: TeamSyncDeps = { ...defaults, ...deps };
  const keys = vembleKeys(root);
  let stopped = false;
  let running = false;
  let again = false;
  let debounce: ReturnType<typeof setTimeout> | null = null;

  const pass = async () => {
    running = true;
    try {
      do {
        again = false;
        try {
          const { report } = await d.syncAll();
          if (stopped) return;
          writePref(keys.lastSync, String(d.now()));
          writePref(keys.conflicts, String(report.conflicts));
          d.emit(VEMBLE_STATUS_EVENT);
        } catch {
          // a failed pass stores nothing
        }
      } while (again && !stopped);
    } finally {
      running = false;
    }
  };

  const trigger = async () => {
    if (stopped) return;
    let enabled = false;
    try {
      enabled = (await d.getConfig()).vemble_sync_enabled === true;
    } catch {
      enabled = false;
    }
    if (!enabled || stopped) return;
    if (running) {
      again = true;
      return;
    }
    await pass();
  };

  const every = setInterval(() => void trigger(), SYNC_EVERY_MS);
  void trigger();

  return {
    trigger,
    filesChanged() {
      if (stopped) return;
      if (debounce) clearTimeout(debounce);
      debounce = setTimeout(() => {
        debounce = null;
        void trigger();
      }, SYNC_AFTER_CHANGE_MS);
    },
    stop() {
      stopped = true;
      clearInterval(every);
      if (debounce) clearTimeout(debounce);
    },
  };
}
