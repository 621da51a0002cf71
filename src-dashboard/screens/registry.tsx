// The screen of each view kind, each given what the frame hands every
// screen (ScreenProps) and passing on what its own component takes.
import type { ComponentType } from 'react';
import { projectFile } from '../frame/paths';
import type { FrameActions, ScreenProps } from '../frame/types';
import type { WorkspaceFolder } from '../api/records';
import { TodayScreen } from './today/TodayScreen';
import { useDecisionDayItems } from './decisions/useDecisionDayItems';
import { useVisitWindow } from './today/useVisitWindow';
import { ManagerTodayBlock, useReportReminders } from './reports/TodayBlock';
import { deferred } from '../kit/deferred';
import type { ViewKind } from '../frame/views';

// Only Today is part of the first screen; every other screen is fetched the
// first time it is shown.
const EditScreen = deferred(() => import('./edit/EditScreen').then((m) => m.EditScreen), 'edit', 'inbox');
const ReviewScreen = deferred(() => import('./review/ReviewScreen').then((m) => m.ReviewScreen), 'review');
const FileScreen = deferred(() => import('./file/FileScreen').then((m) => m.FileScreen), 'file', 'backends');
const HistoryScreen = deferred(() => import('./history/HistoryScreen').then((m) => m.HistoryScreen), 'history');
const FrictionScreen = deferred(() => import('./friction/FrictionScreen').then((m) => m.FrictionScreen), 'friction');
const SettingsScreen = deferred(() => import('./settings/SettingsScreen').then((m) => m.SettingsScreen), 'settings', 'knowledge', 'backends');
const TasksScreen = deferred(() => import('./tasks/TasksScreen').then((m) => m.TasksScreen), 'tasks', 'handed');
const ProjectScreen = deferred(() => import('./project/ProjectScreen').then((m) => m.ProjectScreen), 'project', 'handed', 'file', 'backends');
const FolderScreen = deferred(() => import('./folder/FolderScreen').then((m) => m.FolderScreen));
const InboxScreen = deferred(() => import('./inbox/InboxScreen').then((m) => m.InboxScreen), 'inbox', 'handed', 'reports');
const ReportsScreen = deferred(() => import('./reports/ReportsScreen').then((m) => m.ReportsScreen), 'reports');
const GlimpseScreen = deferred(() => import('./glimpse/GlimpseScreen').then((m) => m.GlimpseScreen), 'glimpse');

function Settings({ root, actions }: ScreenProps) {
  return <SettingsScreen root={root} onChangeWorkspace={actions.changeWorkspace} onKnowledgeChanged={actions.knowledgeChanged} />;
}

// A project's screen starts afresh for each project path.
function Project(props: ScreenProps) {
  return props.view.kind === 'project' ? <ProjectScreen key={props.view.path} {...props} view={props.view} /> : null;
}

// A folder's search text and filters last while that folder is shown.
function Folder(props: ScreenProps) {
  return props.view.kind === 'folder' ? <FolderScreen key={props.view.path} {...props} view={props.view} /> : null;
}

function File({ view, identity, refreshToken, actions }: ScreenProps) {
  const path = view.kind === 'file' ? view.path : '';
  return (
    <div data-testid="view-file">
      <FileScreen path={path} identity={identity} refreshToken={refreshToken} onBack={actions.back} onEdit={() => actions.openEdit(path)} onReview={() => actions.openReview(path)} />
    </div>
  );
}

// The editor starts afresh for each path; its margin's verdicts outlive it.
function Edit({ view, identity, actions }: ScreenProps) {
  return view.kind === 'edit' ? <EditScreen key={view.path} path={view.path} identity={identity} onClose={actions.back} /> : null;
}

function History({ refreshToken, actions }: ScreenProps) {
  return (
    <div data-testid="view-history">
      <HistoryScreen refreshToken={refreshToken} onOpenFile={actions.openFile} />
    </div>
  );
}

function Friction({ refreshToken }: ScreenProps) {
  return <FrictionScreen refreshToken={refreshToken} />;
}

// A project the manager chose: its local copy when the workspace has one
// bound to that cloud id, else the read-only view.
export function openCloudProject(folders: readonly WorkspaceFolder[], actions: Pick<FrameActions, 'openProject' | 'go'>, cloudId: number, name: string): void {
  const local = folders.find((f) => f.isProject && f.cloud_id === cloudId);
  if (local) actions.openProject(projectFile(local.path));
  else actions.go({ kind: 'glimpse', cloudId, name });
}

function Reports({ view, refreshToken, folders, actions }: ScreenProps) {
  const focus = view.kind === 'reports' && view.focus ? Number(view.focus) : null;
  return (
    <ReportsScreen
      focus={focus !== null && Number.isFinite(focus) ? focus : null}
      refreshToken={refreshToken}
      onOpenProject={(cloudId, name) => openCloudProject(folders, actions, cloudId, name)}
    />
  );
}

// A new cloud id starts the view afresh.
function Glimpse({ view, actions }: ScreenProps) {
  return view.kind === 'glimpse' ? <GlimpseScreen key={view.cloudId} cloudId={view.cloudId} name={view.name} onBack={actions.back} /> : null;
}

// Today with the decision requests of the same visit window; the manager
// block and the weekly-report reminders join as TodayScreen's props.
function Today(props: ScreenProps) {
  const since = useVisitWindow(props.root);
  const decisionItems = useDecisionDayItems(props.refreshToken, since, props.folders);
  const reportItems = useReportReminders(props.refreshToken);
  const openReports = (focus: number | null) => props.actions.go(focus === null ? { kind: 'reports' } : { kind: 'reports', focus: String(focus) });
  return (
    <div data-testid="view-today">
      <TodayScreen
        {...props}
        windowStart={since}
        decisionItems={decisionItems}
        reportItems={reportItems}
        managerBlock={<ManagerTodayBlock refreshToken={props.refreshToken} onOpenReports={openReports} />}
      />
    </div>
  );
}

export const SCREENS: Record<ViewKind, ComponentType<ScreenProps>> = {
  today: Today,
  settings: Settings,
  tasks: TasksScreen,
  review: ReviewScreen,
  project: Project,
  folder: Folder,
  file: File,
  edit: Edit,
  history: History,
  friction: Friction,
  reports: Reports,
  glimpse: Glimpse,
  inbox: InboxScreen,
};
