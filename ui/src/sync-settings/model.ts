// The sync-settings window's rules that need no component: how one setting
// is saved, how the footer follows the sync pass, and what it says.
//
// Saving: the window is small and stays open for long, while the dashboard
// and the back end change the same settings record (the server profile,
// the chosen team, the curation switches). So a save never sends the
// record the window loaded: it reads the stored record right before and
// replaces only its one field. The chosen collections are not saved as a
// field at all but through set_enabled_collections, which also marks the
// set-up as complete; without that mark every sync pass skips.
import { getConfig, getSyncStatus, saveConfig } from '../../../src-dashboard/api/commands';
import type { AppConfig, ManifestTeam, SyncedCollection, SyncStatus } from '../../../src-dashboard/api/records';
import type { Translator } from '../i18n';

export type SettingsField = 'dashboard_url' | 'sync_dir' | 'sync_interval_secs';

// Stores `value` as `field` of the record as it is stored now; resolves
// with the record that was saved.
export async function saveField<K extends SettingsField>(field: K, value: AppConfig[K]): Promise<AppConfig> {
  const stored = await getConfig();
  const next: AppConfig = { ...stored, [field]: value };
  await saveConfig(next);
  return next;
}

export const INTERVALS: readonly { secs: number; key: string }[] = [
  { secs: 60, key: 'syncWindow.every1' },
  { secs: 300, key: 'syncWindow.every5' },
  { secs: 900, key: 'syncWindow.every15' },
  { secs: 3600, key: 'syncWindow.hourly' },
];

export const PORTAL_EXAMPLE = 'https://portal.example.com';

// The local folder of a manifest collection, matched by the names the
// folders carry: a collection renamed on the server has none until the
// next pass names its folder anew.
export function syncedFolder(synced: readonly SyncedCollection[] | null, team: ManifestTeam, name: string): SyncedCollection | null {
  return synced?.find((s) => s.name === name && s.team === team.name) ?? null;
}

// ---- the footer ----

export const IDLE: SyncStatus = { isSyncing: false, lastSync: null, lastError: null };

export type FooterEvent = 'sync-started' | 'sync-complete' | 'sync-error' | 'auth-expired';
export const FOOTER_EVENTS: readonly FooterEvent[] = ['sync-started', 'sync-complete', 'sync-error', 'auth-expired'];

// Follows the sync pass for the footer. "sync-started" marks it syncing
// at once; every other end of a pass — a finished one, a failed manifest,
// an expired token — reads the status again, since only a finished pass
// says "sync-complete" and the footer must not stay "syncing" after the
// others. Only the newest read is shown: a read that began before a later
// event (or a later read) answers too late to count.
export function followSyncStatus(show: (update: (s: SyncStatus) => SyncStatus) => void, read: () => Promise<SyncStatus> = getSyncStatus) {
  let newest = 0;
  const reread = async () => {
    const mine = ++newest;
    try {
      const s = await read();
      if (mine === newest) show(() => s);
    } catch {
      // The window shows no failure of its own reads.
    }
  };
  return {
    reread,
    event(name: FooterEvent) {
      if (name === 'sync-started') {
        newest++;
        show((s) => ({ ...s, isSyncing: true }));
      } else {
        void reread();
      }
    },
  };
}

// The footer's status text and the error that follows it, if any.
export function statusLine(s: SyncStatus, t: Translator['t'], locale: string, timeZone?: string): { text: string; error: string | null } {
  let text: string;
  if (s.isSyncing) text = t('syncWindow.syncing');
  else if (s.lastSync) text = t('syncWindow.lastSync', { when: localTime(s.lastSync, locale, timeZone) });
  else text = t('syncWindow.never');
  return { text, error: s.lastError || null };
}

function localTime(rfc3339: string, locale: string, timeZone?: string): string {
  const d = new Date(rfc3339);
  return Number.isNaN(d.getTime()) ? rfc3339 : d.toLocaleString(locale, { timeZone });
}
