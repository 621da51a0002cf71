// What the frame knows about the workspace, and its refresh: the folder is
// asked again first (another one starts the frame over), then the refresh
// counter moves and the whole bundle is read, each part shown as it
// arrives. Refreshes are coalesced, at most one in flight and one queued;
// the back end's change events ask for one, and a few events reload only
// their part.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getWorkspace, refreshIdentity } from '../api/commands';
import { EMPTY_DATA, loadCollections, loadFolders, loadManager, loadReport, loadWorkspaceData, type WorkspaceData } from './data';
import { useInboxCounts, type InboxCountsState } from './inboxCounts';
import { useWindowEvent } from '../kit/useWindowEvent';
import { MANAGER_EVENT } from './managerOverview';
import { loadMyReports } from './pmReports';
import { coalesce, type Coalescer } from './refresh';
import { useEvent } from './useEvent';

export interface WorkspaceState {
  data: WorkspaceData;
  // Moves at every refresh; screens reload their own records on it.
  refreshToken: number;
  // The page's inbox counts (their `work` is also in data.inboxWork).
  inboxCounts: InboxCountsState;
  refresh: () => void;
  reloadCollections: () => void;
  reloadFolders: () => Promise<WorkspaceData['folders']>;
  // After creating a project or folder: the folders and the report.
  reloadStructure: () => Promise<void>;
}

export function useWorkspaceData(root: string, onReload: () => Promise<void>): WorkspaceState {
  const [data, setData] = useState<WorkspaceData>(EMPTY_DATA);
  const [refreshToken, setRefreshToken] = useState(0);
  const rootRef = useRef(root);
  rootRef.current = root;
  const reloadRef = useRef(onReload);
  reloadRef.current = onReload;

  // One per mount: nothing starts once the frame has gone.
  const refresher = useRef<Coalescer | null>(null);
  // Set when the folder was just read (the frame's start, a new root): the
  // next refresh need not ask for it again before the bundle.
  const rootFresh = useRef(false);
  useEffect(() => {
    const c = coalesce(async () => {
      let now: string | null = rootRef.current;
      if (rootFresh.current) {
        rootFresh.current = false;
      } else {
        try {
          now = await getWorkspace();
        } catch {
          // keep the folder we have
        }
      }
      if (now !== rootRef.current) {
        await reloadRef.current();
        return;
      }
      setRefreshToken((n) => n + 1);
      await loadWorkspaceData((part) => setData((d) => ({ ...d, ...part })));
    });
    refresher.current = c;
    return () => {
      c.stop();
      if (refresher.current === c) refresher.current = null;
    };
  }, []);
  const refresh = useCallback(() => refresher.current?.request(), []);
  useEffect(() => {
    rootFresh.current = true;
    refresh();
  }, [root, refresh]);

  const reloadCollections = useCallback(() => void loadCollections().then((collections) => setData((d) => ({ ...d, collections }))), []);
  const reloadFolders = useCallback(async () => {
    const folders = await loadFolders();
    setData((d) => ({ ...d, folders }));
    return folders;
  }, []);
  const reloadStructure = useCallback(async () => {
    const [folders, report] = await Promise.all([loadFolders(), loadReport()]);
    setData((d) => ({ ...d, folders, report }));
  }, []);

  useEvent('files-changed', refresh);
  useEvent('memory-proposals-changed', refresh);
  useEvent('friction-changed', refresh);
  useEvent('curation-changed', refresh);
  useEvent('sync-complete', reloadCollections);
  useWindowEvent(MANAGER_EVENT, () => void loadManager().then((manager) => setData((d) => ({ ...d, manager }))));
  // The weekly reports follow the signed-in user and their team.
  const identityId = data.identity?.id ?? null;
  const identityTeam = data.identity?.team_id ?? null;
  useEffect(() => {
    if (identityId !== null) void loadMyReports().catch(() => undefined);
  }, [identityId, identityTeam]);
  useEvent('auth-success', () => void refreshIdentity().catch(() => {}));

  const inboxCounts = useInboxCounts(refreshToken);
  const work = inboxCounts.counts.work;
  const withWork = useMemo(() => ({ ...data, inboxWork: work }), [data, work]);

  return { data: withWork, refreshToken, inboxCounts, refresh, reloadCollections, reloadFolders, reloadStructure };
}
