// Automatic team synchronisation of the shared projects while a workspace
// is loaded: a trigger once at start, every 60 s and 4 s after the last
// "files-changed". A trigger checks the setting first; passes never overlap
// (a trigger during a pass asks for exactly one more pass afterwards).
import { getConfig, vembleSync, workspaceFolders } from '../api/commands';
import { writePref } from './prefs';
import type { AppConfig, SyncReport } from '../api/records';

export function vembleKeys(root?: string | null): { lastSync: string; conflicts: string } {
  const suffix = root ? `:${root}` : '';
  return { lastSync: `qvx.vembleLastSync${suffix}`, conflicts: `qvx.vembleConflicts${suffix}` };
}

// One team-sync pass over every live project of the workspace, one after
// the other; a failing project does not stop the others.
export async function vembleSyncAll(): Promise<{ report: SyncReport; errors: string[] }> {
  const folders = await workspaceFolders();
  const report: SyncReport = { uploaded: 0, downloaded: 0, deleted: 0, conflicts: 0, errors: [] };
  for (const f of folders) {
    if (!f.isProject || f.status === 'archived') continue;
    try {
      const r = await vembleSync(f.path);
      report.uploaded += r.uploaded;
      report.downloaded += r.downloaded;
      report.deleted += r.deleted;
      report.conflicts += r.conflicts;
      for (const e of r.errors ?? []) report.errors.push(`${f.name}/${e}`);
    } catch (e) {
      report.errors.push(`${f.name}: ${String(e)}`);
    }
  }
  return { report, errors: report.errors };
}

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
          // A failed pass stores nothing and ends the run, a pass asked
          // for meanwhile included: the next trigger starts afresh.
          return;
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
