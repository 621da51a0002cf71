// The shell: the tab bar with one pane per tab, and inside the workspace
// tab the navigation, the top bar, the current screen and the context
// panel. It owns the frame's state: tabs, route, workspace data, pins.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../../ui/src/i18n';
import { getWorkspace, refreshIdentity } from '../api/commands';
import { SLOTS } from '../screens/registry';
import { NotAvailable } from '../screens/NotAvailable';
import { AgentPane } from './AgentPane';
import { approvalSummary } from './approval';
import { ContextPanel } from './ContextPanel';
import { CreateDialog } from './CreateDialog';
import { EMPTY_DATA, loadCollections, loadFolders, loadInboxWork, loadReport, loadWorkspaceData, type WorkspaceData } from './data';
import { canScrollHorizontally, currentEntry, entryState, readEntry, swipeDetector, type NavEntry } from './history';
import { NavColumn } from './NavColumn';
import { insideFolder } from './paths';
import { takePendingView } from './pendingView';
import { loadPins, MAX_PINS, pushRecent, savePins, togglePin } from './pins';
import { PREF, readPref, writeJsonPref, writePref } from './prefs';
import { coalesce } from './refresh';
import { TabBar } from './TabBar';
import { newAgentTab, restorePinnedTabs, storePinnedTabs, tabIds, toolName, WORKSPACE_TAB, type AgentTool, type Tab } from './tabs';
import { startTeamSync, type TeamSync } from './teamSync';
import { TopBar } from './TopBar';
import type { ApprovalItem, FrameActions } from './types';
import { useEvent } from './useEvent';
import { ViewArea } from './ViewArea';
import { FULL_SCREEN, type ProjectSection, type View } from './views';
import type { Collection } from '../api/records';
import './frame.css';

export interface ShellProps {
  root: string;
  onReload: () => Promise<void>;
  onChangeWorkspace: () => Promise<boolean>;
}

export function Shell({ root, onReload, onChangeWorkspace }: ShellProps) {
  const { t } = useI18n();

  // ---- tabs ----
  const nextId = useRef(tabIds()).current;
  const [tabs, setTabs] = useState<Tab[]>([]);
  const [selected, setSelected] = useState(WORKSPACE_TAB);
  const [asks, setAsks] = useState<Record<string, string>>({});
  const loadedRoot = useRef<string | null>(null);

  // Pinned tabs of a newly loaded workspace come first, asleep.
  const changedRoot = useRef(false);
  useEffect(() => {
    if (loadedRoot.current === root) return;
    changedRoot.current = loadedRoot.current !== null;
    loadedRoot.current = root;
    const restored = restorePinnedTabs(root, nextId);
    if (restored.length) setTabs((open) => [...restored, ...open]);
  }, [root, nextId]);

  const tabsStored = useRef(false);
  useEffect(() => {
    // Not before the restore above has had its turn.
    if (!tabsStored.current) {
      tabsStored.current = true;
      return;
    }
    storePinnedTabs(root, tabs);
  }, [tabs, root]);

  const openAgent = useCallback((opts: { cwd?: string | null; label?: string | null; tool?: AgentTool } = {}) => {
    const tab = newAgentTab(nextId('agent'), opts);
    if (tab.cwd) writeJsonPref(PREF.lastAgent, { cwd: tab.cwd, label: tab.label, tool: tab.tool });
    setTabs((open) => [...open, tab]);
    setSelected(tab.id);
  }, [nextId]);

  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const openKnowledge = useCallback((c: Collection) => {
    const same = tabsRef.current.find((x) => x.kind === 'knowledge' && x.collectionPath === c.path);
    if (same) {
      setSelected(same.id);
      return;
    }
    const tab: Tab = { id: nextId('knowledge'), kind: 'knowledge', label: c.name, collectionPath: c.path };
    tabsRef.current = [...tabsRef.current, tab];
    setTabs((open) => [...open, tab]);
    setSelected(tab.id);
  }, [nextId]);

  const closeTab = (id: string) => {
    setTabs((open) => open.filter((x) => x.id !== id));
    setAsks(({ [id]: _gone, ...rest }) => rest);
    setSelected((s) => (s === id ? WORKSPACE_TAB : s));
  };
  const patchTab = (id: string, patch: Partial<Tab>) => setTabs((open) => open.map((x) => (x.id === id ? { ...x, ...patch } : x)));

  // ---- route ----
  const [nav, setNav] = useState<NavEntry>(() => currentEntry());
  const navRef = useRef(nav);
  navRef.current = nav;
  useEffect(() => {
    if (!readEntry(window.history.state)) window.history.replaceState(entryState(navRef.current), '');
    const onPop = (e: PopStateEvent) => setNav(readEntry(e.state) ?? { view: { kind: 'today' }, depth: 0 });
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, []);

  const go = useCallback((view: View) => {
    const e: NavEntry = { view, depth: navRef.current.depth + 1 };
    window.history.pushState(entryState(e), '');
    navRef.current = e;
    setNav(e);
  }, []);
  const back = useCallback(() => {
    if (navRef.current.depth > 0) window.history.back();
  }, []);
  // Another workspace shows Today in place of the current view, whose path
  // belonged to the old one.
  useEffect(() => {
    if (!changedRoot.current) return;
    changedRoot.current = false;
    const e: NavEntry = { view: { kind: 'today' }, depth: navRef.current.depth };
    window.history.replaceState(entryState(e), '');
    navRef.current = e;
    setNav(e);
  }, [root]);

  // Ctrl-[ / Cmd-[ and horizontal two-finger swipes.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key === '[') {
        e.preventDefault();
        back();
      }
    };
    const detect = swipeDetector();
    const onWheel = (e: WheelEvent) => {
      const r = detect({ dx: e.deltaX, dy: e.deltaY, t: e.timeStamp, canScroll: (d) => canScrollHorizontally(e.target, d) });
      if (r === 'back') back();
      else if (r === 'forward') window.history.forward();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('wheel', onWheel, { passive: true });
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('wheel', onWheel);
    };
  }, [back]);

  // ---- workspace data and refresh ----
  const [data, setData] = useState<WorkspaceData>(EMPTY_DATA);
  const [refreshToken, setRefreshToken] = useState(0);
  const rootRef = useRef(root);
  rootRef.current = root;
  const reloadRef = useRef(onReload);
  reloadRef.current = onReload;

  // One refresh: the workspace folder again (another one starts the frame
  // over), then the bundle. Coalesced: at most one in flight, one queued.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const refresher = useMemo(
    () =>
      coalesce(async () => {
        if (!alive.current) return;
        let now: string | null = rootRef.current;
        try {
          now = await getWorkspace();
        } catch {
          // keep the folder we have
        }
        if (now !== rootRef.current) {
          await reloadRef.current();
          return;
        }
        setRefreshToken((n) => n + 1);
        const next = await loadWorkspaceData();
        if (alive.current) setData(next);
      }),
    [],
  );
  useEffect(() => {
    refresher.request();
  }, [root, refresher]);
  const refresh = useCallback(() => refresher.request(), [refresher]);

  // ---- team synchronisation ----
  const sync = useRef<TeamSync | null>(null);
  useEffect(() => {
    const s = startTeamSync(root);
    sync.current = s;
    return () => {
      s.stop();
      if (sync.current === s) sync.current = null;
    };
  }, [root]);

  // ---- events ----
  useEvent('files-changed', () => {
    refresh();
    sync.current?.filesChanged();
  });
  useEvent('memory-proposals-changed', refresh);
  useEvent('friction-changed', refresh);
  useEvent('curation-changed', refresh);
  useEvent('sync-complete', () => void loadCollections().then((collections) => setData((d) => ({ ...d, collections }))));
  useEvent('inbox-counts-changed', () => void loadInboxWork().then((inboxWork) => setData((d) => ({ ...d, inboxWork }))));
  useEvent('auth-success', () => void refreshIdentity().catch(() => {}));

  const openPending = useCallback(async () => {
    const target = await takePendingView();
    if (!target) return;
    setSelected(WORKSPACE_TAB);
    go({ kind: target });
  }, [go]);
  useEffect(() => {
    void openPending();
  }, [openPending]);
  useEvent('open-view', () => void openPending());

  // ---- files: recent, pins ----
  const [recent, setRecent] = useState<string[]>([]);
  const [pins, setPins] = useState<string[]>(() => loadPins(root));
  const [pinMessage, setPinMessage] = useState<string | null>(null);
  useEffect(() => {
    setPins(loadPins(root));
    setPinMessage(null);
  }, [root]);
  const toggleFilePin = (path: string) => {
    const r = togglePin(pins, root, path);
    if (r.refused === 'limit') {
      setPinMessage(t('nav.pinLimit', { max: MAX_PINS }));
      return;
    }
    if (r.refused) return;
    setPinMessage(null);
    setPins(r.pins);
    savePins(root, r.pins);
  };
  const unpinRel = (rel: string) => {
    const next = pins.filter((p) => p !== rel);
    setPins(next);
    savePins(root, next);
  };

  // ---- panels ----
  const [ctxOpen, setCtxOpen] = useState(() => readPref(PREF.ctxOpen) === '1');
  const setContext = (open: boolean) => {
    setCtxOpen(open);
    writePref(PREF.ctxOpen, open ? '1' : '0');
  };
  const [createOpen, setCreateOpen] = useState(false);
  const [captureOpen, setCaptureOpen] = useState(false);
  const [filter, setFilter] = useState('');
  useEffect(() => setFilter(''), [nav.view]);

  const actions: FrameActions = useMemo(
    () => ({
      go,
      back,
      openFile(path) {
        setRecent((r) => pushRecent(r, path));
        writePref(PREF.lastFile, path);
        go({ kind: 'file', path });
      },
      openFolder: (path) => go({ kind: 'folder', path }),
      openReview: (path) => go({ kind: 'review', path }),
      openEdit: (path) => go({ kind: 'edit', path }),
      openProject: (path, section: ProjectSection = 'overview', highlightTask) =>
        go(highlightTask ? { kind: 'project', path, section, highlightTask } : { kind: 'project', path, section }),
      openInbox: (focus) => {
        setSelected(WORKSPACE_TAB);
        go(focus ? { kind: 'inbox', focus } : { kind: 'inbox' });
      },
      openToday: () => go({ kind: 'today' }),
      openHistory: () => go({ kind: 'history' }),
      openSettings: () => go({ kind: 'settings' }),
      openAgent,
      focusTab: (id) => setSelected(id),
      openKnowledge,
      refresh,
      changeWorkspace: () => void onChangeWorkspace().catch(() => {}),
      knowledgeChanged: () => void loadCollections().then((collections) => setData((d) => ({ ...d, collections }))),
    }),
    [go, back, openAgent, openKnowledge, refresh, onChangeWorkspace],
  );

  // After creating: the folders and the report again, then the new view.
  const created = async (kind: 'project' | 'folder', dir: string) => {
    const [folders, report] = await Promise.all([loadFolders(), loadReport()]);
    setData((d) => ({ ...d, folders, report }));
    if (kind === 'project') actions.openProject(`${dir.replace(/\/+$/, '')}/_project.md`);
    else actions.openFolder(dir);
  };

  const approvals: ApprovalItem[] = useMemo(
    () =>
      tabs
        .filter((tab) => tab.kind === 'agent' && asks[tab.id])
        .map((tab) => {
          const s = approvalSummary(asks[tab.id]);
          const item: ApprovalItem = {
            key: `agent:${tab.id}`,
            kind: 'agent',
            title: t('agentAsk.title', { tool: toolName(tab.tool), summary: t(`agentAsk.summary.${s.kind}`, s.args) }),
            project: tab.label,
            prompt: asks[tab.id],
            tabId: tab.id,
          };
          if (tab.cwd) item.project_path = `${tab.cwd}/_project.md`;
          return item;
        }),
    [tabs, asks, t],
  );

  const view = nav.view;
  const currentProject = useMemo(() => {
    const path = 'path' in view ? view.path : null;
    if (!path) return null;
    return data.folders.find((f) => f.isProject && insideFolder(path, f.path)) ?? null;
  }, [view, data.folders]);

  const fullScreen = FULL_SCREEN.has(view.kind);
  const Capture = SLOTS.capture;
  const Knowledge = SLOTS.knowledge;

  return (
    <div className="qvx-shell" data-testid="shell">
      {fullScreen ? null : (
        <TabBar
          tabs={tabs}
          selected={selected}
          asks={asks}
          refreshToken={refreshToken}
          onSelect={setSelected}
          onClose={closeTab}
          onTogglePin={(id) => setTabs((open) => open.map((x) => (x.id === id ? { ...x, pinned: !x.pinned } : x)))}
          onCapture={() => setCaptureOpen(true)}
          onOpenInbox={() => actions.openInbox()}
        />
      )}
      <div className="qvx-panes">
        <div className="qvx-pane" hidden={selected !== WORKSPACE_TAB} data-testid="pane-workspace">
          {fullScreen ? (
            <ViewArea view={view} root={root} data={data} refreshToken={refreshToken} approvals={approvals} filter={filter} actions={actions} fullScreen />
          ) : (
            <div className="qvx-workspace">
              <NavColumn
                root={root}
                view={view}
                data={data}
                currentProject={currentProject?.path ?? null}
                refreshToken={refreshToken}
                onCreate={() => setCreateOpen(true)}
                onAdopted={async (g) => {
                  const folders = await loadFolders();
                  setData((d) => ({ ...d, folders }));
                  const dir = folders.find((f) => f.cloud_id === g.id) ?? folders.find((f) => f.name === g.name);
                  if (dir) actions.openProject(`${dir.path.replace(/\/+$/, '')}/_project.md`);
                }}
                actions={actions}
              />
              <main className="qvx-main">
                <TopBar view={view} depth={nav.depth} ctxOpen={ctxOpen} filter={filter} onFilter={setFilter} onBack={back} onShowContext={() => setContext(true)} />
                <div className="qvx-view">
                  <ViewArea view={view} root={root} data={data} refreshToken={refreshToken} approvals={approvals} filter={filter} actions={actions} />
                </div>
              </main>
              {ctxOpen ? (
                <ContextPanel
                  root={root}
                  view={view}
                  report={data.report}
                  folders={data.folders}
                  refreshToken={refreshToken}
                  recent={recent}
                  pins={pins}
                  pinMessage={pinMessage}
                  onTogglePin={toggleFilePin}
                  onUnpin={unpinRel}
                  onHide={() => setContext(false)}
                  actions={actions}
                />
              ) : null}
            </div>
          )}
        </div>
        {tabs.map((tab) => (
          <div key={tab.id} className="qvx-pane" hidden={selected !== tab.id} data-testid={`pane-${tab.id}`}>
            {tab.kind === 'knowledge' ? (
              Knowledge ? (
                <Knowledge collectionPath={tab.collectionPath ?? ''} label={tab.label} refreshToken={refreshToken} />
              ) : (
                <NotAvailable title={t('shell.knowledgeTab', { label: tab.label })} />
              )
            ) : (
              <AgentPane
                tab={tab}
                selected={selected === tab.id}
                refreshToken={refreshToken}
                onResume={() => patchTab(tab.id, { asleep: false })}
                onSession={(sessionId) => patchTab(tab.id, { sessionId })}
                onApproval={(prompt) =>
                  setAsks(({ [tab.id]: _old, ...rest }) => (prompt ? { ...rest, [tab.id]: prompt } : rest))
                }
                onOpenInbox={() => actions.openInbox()}
              />
            )}
          </div>
        ))}
      </div>
      <CreateDialog opened={createOpen} onClose={() => setCreateOpen(false)} onCreated={created} />
      {captureOpen ? (
        Capture ? (
          <Capture onClose={() => setCaptureOpen(false)} onCaptured={refresh} />
        ) : (
          <CaptureMissing onClose={() => setCaptureOpen(false)} />
        )
      ) : null}
    </div>
  );
}

function CaptureMissing({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  return (
    <div className="qvx-overlay" onClick={onClose} data-testid="capture-missing">
      <div onClick={(e) => e.stopPropagation()}>
        <NotAvailable title={t('shell.capture')} />
      </div>
    </div>
  );
}
