// The window's state, one hook per job: the settings record with its
// saves, the collections offered and found on disk, and the footer's
// sync status.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { fetchManifest, getConfig, isUrlConfigurable, listSyncedCollections, setEnabledCollections } from '../../../src-dashboard/api/commands';
import type { AppConfig, ManifestTeam, SyncedCollection, SyncStatus } from '../../../src-dashboard/api/records';
import { useCommand } from '../../../src-dashboard/kit/useCommand';
import { useEvents } from '../../../src-dashboard/frame/useEvent';
import { toggledIds } from '../../../src-dashboard/screens/settings/rules';
import { FOOTER_EVENTS, IDLE, followSyncStatus, saveField, type SettingsField } from './model';

export interface Settings {
  config: AppConfig | null;
  // The ticked collections, with the clicks whose saves are under way.
  enabled: readonly number[];
  save: <K extends SettingsField>(field: K, value: AppConfig[K]) => Promise<boolean>;
  toggle: (id: number) => void;
}

export function useSettings(): Settings {
  const loaded = useCommand(getConfig, []);
  const config = loaded.value ?? null;
  const { set, reload } = loaded;
  // The ticked list as the user last left it, and the saves of it in the
  // order they were made, so quick clicks on several boxes all count.
  const ids = useRef<number[] | null>(null);
  if (ids.current === null && config) ids.current = config.enabled_collection_ids ?? [];
  const queue = useRef<Promise<void>>(Promise.resolve());
  const latest = useRef(config);
  latest.current = config;

  const save = useCallback(
    async <K extends SettingsField>(field: K, value: AppConfig[K]) => {
      try {
        set(await saveField(field, value));
        return true;
      } catch {
        // Failures of saves are not shown; the record stays as it was.
        return false;
      }
    },
    [set],
  );

  const toggle = useCallback(
    (id: number) => {
      if (!ids.current) return;
      const next = toggledIds(ids.current, id, !ids.current.includes(id));
      ids.current = next;
      if (latest.current) set({ ...latest.current, enabled_collection_ids: next });
      queue.current = queue.current.then(() =>
        setEnabledCollections(next).then(
          () => {},
          async () => {
            // What is stored decides the boxes again.
            ids.current = null;
            await reload();
          },
        ),
      );
    },
    [set, reload],
  );

  return { config, enabled: ids.current ?? config?.enabled_collection_ids ?? [], save, toggle };
}

export interface Offered {
  teams: ManifestTeam[];
  synced: SyncedCollection[] | null;
  urlConfigurable: boolean;
  reloadSynced: () => void;
}

export function useOffered(): Offered {
  // A manifest that cannot be had leaves the list empty, without a word.
  const manifest = useCommand(() => fetchManifest().then((m) => m?.teams ?? [], () => [] as ManifestTeam[]), []);
  const synced = useCommand(() => listSyncedCollections().catch(() => null), []);
  const configurable = useCommand(() => isUrlConfigurable().catch(() => false), []);
  const { reload } = synced;
  return {
    teams: manifest.value ?? [],
    synced: synced.value ?? null,
    urlConfigurable: configurable.value === true,
    reloadSynced: useCallback(() => void reload(), [reload]),
  };
}

export function useSyncStatus(onComplete: () => void): SyncStatus {
  const [status, setStatus] = useState<SyncStatus>(IDLE);
  const follower = useMemo(() => followSyncStatus(setStatus), []);
  useEffect(() => void follower.reread(), [follower]);
  useEvents(FOOTER_EVENTS, (name) => {
    follower.event(name as (typeof FOOTER_EVENTS)[number]);
    if (name === 'sync-complete') onComplete();
  });
  return status;
}
