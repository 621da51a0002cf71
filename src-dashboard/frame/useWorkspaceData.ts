// What the frame knows about the workspace, and its refresh: the folder is
// asked again first (another one starts the frame over), then the refresh
// counter moves and the whole bundle is read, each part shown as it
// arrives. Refreshes are coalesced, at most one in flight and one queued;
// the back end's change events ask for one, and a few events reload only
// their part. A "files-changed" event that names its files reloads only
// the bundle's parts those files feed, and a project's screen follows only
// changes inside its project (see changes.ts).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getWorkspace, refreshIdentity } from '../api/commands';
import { mergeTouched, readFileChanges, topOf, touchedBy, type Touched } from './changes';
import { EMPTY_DATA, loadCollections, loadFolders, loadManager, loadOpenTasks, loadReport, loadWorkspaceData, type WorkspaceData } from './data';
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
  // The same for the screen of one project (its folder or a path inside):
  // it moves at a full refresh and at changes to files inside the project.
  tokenFor: (path: string) => number;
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
  const [tokens, setTokens] = useState<Tokens>(NO_TOKENS);
  const refreshToken = tokens.now;
  // What the queued refresh must reload; null is everything.
  const pending = useRef<Touched | null | undefined>(undefined);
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
      const touched = pending.current ?? null;
      pending.current = undefined;
      if (now !== rootRef.current) {
        await reloadRef.current();
        return;
      }
      setTokens((t) => advance(t, touched));
      if (touched) await loadTouched(touched, (part) => setData((d) => ({ ...d, ...part })));
      else await loadWorkspaceData((part) => setData((d) => ({ ...d, ...part })));
    });
    refresher.current = c;
    return () => {
      c.stop();
      if (refresher.current === c) refresher.current = null;
    };
  }, []);
  const request = useCallback((touched: Touched | null) => {
    pending.current = pending.current === undefined ? touched : mergeTouched(pending.current, touched);
    refresher.current?.request();
  }, []);
  const refresh = useCallback(() => request(null), [request]);
  const filesChanged = useCallback(
    (payload: unknown) => {
      const changes = readFileChanges(payload);
      request(changes ? touchedBy(changes) : null);
    },
    [request],
  );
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

  useEvent('files-changed', filesChanged);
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

  const tokenFor = useCallback((path: string) => {
    const top = topOf(root, path);
    return top === null ? tokens.now : Math.max(tokens.full, tokens.byTop[top] ?? 0);
  }, [root, tokens]);

  return { data: withWork, refreshToken, tokenFor, inboxCounts, refresh, reloadCollections, reloadFolders, reloadStructure };
}

// The refresh counters: `now` moves at every refresh, `full` is the last
// full one, `byTop` the last that touched each top-level folder.
interface Tokens {
  now: number;
  full: number;
  byTop: Record<string, number>;
}
const NO_TOKENS: Tokens = { now: 0, full: 0, byTop: {} };

export function advance(t: Tokens, touched: Touched | null): Tokens {
  const now = t.now + 1;
  if (!touched) return { now, full: now, byTop: t.byTop };
  const byTop = { ...t.byTop };
  for (const top of touched.tops) byTop[top] = now;
  return { now, full: t.full, byTop };
}

// The parts of the bundle a placed change reaches, each shown as it
// arrives and read as the full bundle reads it.
export async function loadTouched(touched: Touched, onPart: (part: Partial<WorkspaceData>) => void): Promise<void> {
  const loads: Promise<void>[] = [];
  if (touched.folders) loads.push(loadFolders().then((folders) => onPart({ folders })));
  if (touched.report) loads.push(loadReport().then((report) => onPart({ report })));
  if (touched.tasks) loads.push(loadOpenTasks().then((openTasks) => onPart({ openTasks })));
  await Promise.all(loads);
}
