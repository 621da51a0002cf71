// The shell: the tab bar with one pane per tab, and inside the workspace
// tab the navigation, the top bar, the current screen and the context
// panel. Its state lives in hooks of one job each (tabs, route, workspace
// data, team synchronisation, pins, panels); the shell wires them.
import { useCallback, useEffect, useMemo } from 'react';
import { useI18n } from '../../ui/src/i18n';
import type { RemoteProject } from '../api/records';
import { AgentPane } from './AgentPane';
import { ContextPanel } from './ContextPanel';
import { CreateDialog } from './CreateDialog';
import { NavColumn } from './NavColumn';
import { NotAvailable } from './NotAvailable';
import { InboxCountsProvider } from './inboxCounts';
import { insideFolder, projectFile } from './paths';
import { takePendingView } from './pendingView';
import { PREF, writePref } from './prefs';
import { TabBar } from './TabBar';
import { WORKSPACE_TAB } from './tabs';
import { TopBar } from './TopBar';
import type { FrameActions } from './types';
import { useEvent } from './useEvent';
import { usePanels } from './usePanels';
import { usePins } from './usePins';
import { useRoute } from './useRoute';
import { useTabs } from './useTabs';
import { useSlots } from './useSlots';
import { useTeamSync } from './useTeamSync';
import { useWorkspaceData } from './useWorkspaceData';
import { ViewArea } from './ViewArea';
import { FULL_SCREEN, type ProjectSection } from './views';
import './frame.css';

export interface ShellProps {
  root: string;
  onReload: () => Promise<void>;
  onChangeWorkspace: () => Promise<boolean>;
}

export function Shell({ root, onReload, onChangeWorkspace }: ShellProps) {
  const { t } = useI18n();
  const tabs = useTabs(root);
  const { nav, go, back } = useRoute(root, tabs.selected === WORKSPACE_TAB);
  const workspace = useWorkspaceData(root, onReload);
  useTeamSync(root);
  const pins = usePins(root);
  const view = nav.view;
  const panels = usePanels(view);
  const { data, refreshToken, refresh } = workspace;
  // A project's screen reloads only for changes inside that project.
  const viewToken = view.kind === 'project' ? workspace.tokenFor(view.path) : refreshToken;
  const { select, openAgent, openKnowledge } = tabs;

  // The view the tray asked for, at start and on "open-view".
  const openPending = useCallback(async () => {
    const target = await takePendingView();
    if (!target) return;
    select(WORKSPACE_TAB);
    go({ kind: target });
  }, [go, select]);
  useEffect(() => {
    void openPending();
  }, [openPending]);
  useEvent('open-view', () => void openPending());

  const { opened } = pins;
  const { reloadCollections } = workspace;
  const actions: FrameActions = useMemo(
    () => ({
      go,
      back,
      openFile(path) {
        opened(path);
        writePref(PREF.lastFile, path);
        go({ kind: 'file', path });
      },
      openFolder: (path) => go({ kind: 'folder', path }),
      openReview: (path) => go({ kind: 'review', path }),
      openEdit: (path) => go({ kind: 'edit', path }),
      openProject: (path, section: ProjectSection = 'overview', highlightTask) =>
        go(highlightTask ? { kind: 'project', path, section, highlightTask } : { kind: 'project', path, section }),
      openInbox: (focus) => {
        select(WORKSPACE_TAB);
        go(focus ? { kind: 'inbox', focus } : { kind: 'inbox' });
      },
      openToday: () => go({ kind: 'today' }),
      openHistory: () => go({ kind: 'history' }),
      openSettings: () => go({ kind: 'settings' }),
      openAgent,
      focusTab: (id) => select(id),
      openKnowledge,
      refresh,
      changeWorkspace: () => void onChangeWorkspace().catch(() => {}),
      knowledgeChanged: reloadCollections,
    }),
    [go, back, opened, select, openAgent, openKnowledge, refresh, onChangeWorkspace, reloadCollections],
  );

  // After creating: the folders and the report again, then the new view.
  const created = async (kind: 'project' | 'folder', dir: string) => {
    await workspace.reloadStructure();
    if (kind === 'project') actions.openProject(projectFile(dir));
    else actions.openFolder(dir);
  };
  const adopted = async (g: RemoteProject) => {
    const folders = await workspace.reloadFolders();
    const dir = folders.find((f) => f.cloud_id === g.id) ?? folders.find((f) => f.name === g.name);
    if (dir) actions.openProject(projectFile(dir.path));
  };

  const currentProject = useMemo(() => {
    const path = 'path' in view ? view.path : null;
    if (!path) return null;
    return data.folders.find((f) => f.isProject && insideFolder(path, f.path)) ?? null;
  }, [view, data.folders]);

  const fullScreen = FULL_SCREEN.has(view.kind);
  const { selected, approvals } = tabs;
  const { capture: Capture, knowledge: Knowledge } = useSlots();

  // Every part of the frame reads the same inbox counts.
  const frame = (
    <div className="qvx-shell" data-testid="shell">
      {fullScreen ? null : (
        <TabBar
          tabs={tabs.tabs}
          selected={selected}
          asks={tabs.asks}
          refreshToken={refreshToken}
          onSelect={select}
          onClose={tabs.close}
          onTogglePin={tabs.togglePin}
          onCapture={() => panels.setCaptureOpen(true)}
          onOpenInbox={() => actions.openInbox()}
        />
      )}
      <div className="qvx-panes">
        <div className="qvx-pane" hidden={selected !== WORKSPACE_TAB} data-testid="pane-workspace">
          {fullScreen ? (
            <ViewArea view={view} root={root} data={data} refreshToken={viewToken} approvals={approvals} filter={panels.filter} actions={actions} fullScreen />
          ) : (
            <div className="qvx-workspace">
              <NavColumn
                root={root}
                view={view}
                data={data}
                currentProject={currentProject?.path ?? null}
                refreshToken={refreshToken}
                onCreate={() => panels.setCreateOpen(true)}
                onAdopted={adopted}
                actions={actions}
              />
              <main className="qvx-main">
                <TopBar
                  view={view}
                  depth={nav.depth}
                  ctxOpen={panels.contextOpen}
                  filter={panels.filter}
                  onFilter={panels.setFilter}
                  onBack={back}
                  onShowContext={() => panels.setContext(true)}
                />
                <div className="qvx-view">
                  <ViewArea view={view} root={root} data={data} refreshToken={viewToken} approvals={approvals} filter={panels.filter} actions={actions} />
                </div>
              </main>
              {panels.contextOpen ? (
                <ContextPanel
                  root={root}
                  view={view}
                  report={data.report}
                  folders={data.folders}
                  refreshToken={refreshToken}
                  recent={pins.recent}
                  pins={pins.pins}
                  pinMessage={pins.pinMessage}
                  onTogglePin={pins.toggle}
                  onUnpin={pins.unpin}
                  onHide={() => panels.setContext(false)}
                  actions={actions}
                />
              ) : null}
            </div>
          )}
        </div>
        {tabs.tabs.map((tab) => (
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
                onResume={() => tabs.patch(tab.id, { asleep: false })}
                onSession={(sessionId) => tabs.patch(tab.id, { sessionId })}
                onApproval={(prompt) => tabs.setAsk(tab.id, prompt)}
                onOpenInbox={() => actions.openInbox()}
              />
            )}
          </div>
        ))}
      </div>
      <CreateDialog opened={panels.createOpen} onClose={() => panels.setCreateOpen(false)} onCreated={created} />
      {panels.captureOpen ? (
        Capture ? (
          <Capture onClose={() => panels.setCaptureOpen(false)} onCaptured={refresh} />
        ) : (
          <CaptureMissing onClose={() => panels.setCaptureOpen(false)} />
        )
      ) : null}
    </div>
  );
  return <InboxCountsProvider value={workspace.inboxCounts}>{frame}</InboxCountsProvider>;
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
