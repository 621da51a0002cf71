// What the frame loads about the workspace on every refresh: one bundle of
// commands run together. Every failure is absorbed: lists become empty,
// counts 0, the identity none.
import {
  allTasks,
  analyzeWorkspace,
  getIdentity,
  listKnowledge,
  vembleListRemote,
  workspaceFolders,
} from '../api/commands';
import { forgetOverview, loadOverview } from './managerOverview';
import { accountPlan, type Plan } from '../kit/account';
import type { Collection, FileEntry, Identity, ManagerOverview, ProjectTasks, RemoteProject, WorkspaceFolder, WorkspaceReport } from '../api/records';

export interface WorkspaceData {
  folders: WorkspaceFolder[];
  // Its files are only the ones waiting for review (see readReport).
  report: WorkspaceReport;
  openTasks: number;
  remote: RemoteProject[];
  collections: Collection[];
  identity: Identity | null;
  // The inbox counts' `work`; the frame's counts hook fills it, the
  // bundle below does not load it.
  inboxWork: number;
  manager: ManagerOverview | null;
}

export const EMPTY_REPORT: WorkspaceReport = { files: [], projects: [], lint: [] };

export const EMPTY_DATA: WorkspaceData = {
  folders: [],
  report: EMPTY_REPORT,
  openTasks: 0,
  remote: [],
  collections: [],
  identity: null,
  inboxWork: 0,
  manager: null,
};

const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const absorb = <T>(p: Promise<unknown>, read: (v: unknown) => T, fallback: T): Promise<T> =>
  p.then(read, () => fallback);

export function countOpenTasks(boards: unknown): number {
  let n = 0;
  for (const b of list<ProjectTasks>(boards)) for (const c of b.tasks?.columns ?? []) for (const t of c.tasks ?? []) if (!t.done) n++;
  return n;
}

// The report lists every document of the workspace; the frame shows only
// the ones waiting for review, so only those are kept between refreshes.
export function readReport(v: unknown): WorkspaceReport {
  const o = (v ?? {}) as Partial<WorkspaceReport>;
  const files = list<FileEntry>(o.files).filter((f) => f?.status === 'review');
  return { files, projects: list(o.projects), lint: list(o.lint) };
}

function readIdentity(v: unknown): Identity | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Identity) : null;
}

export const loadFolders = () => absorb(workspaceFolders(), list<WorkspaceData['folders'][number]>, []);
export const loadReport = () => absorb(analyzeWorkspace(), readReport, EMPTY_REPORT);
export const loadCollections = () => absorb(listKnowledge(), list<Collection>, []);
export const loadIdentity = () => absorb(getIdentity(), readIdentity, null);
export const loadOpenTasks = () => absorb(allTasks(), countOpenTasks, 0);

// The manager overview changes slowly and comes from the portal: its
// cache (per identity and team) answers for a minute.
export const loadManager = (): Promise<ManagerOverview | null> => loadOverview();
export const forgetManager = forgetOverview;

export type WorkspaceBundle = Omit<WorkspaceData, 'inboxWork'>;

// The whole bundle, commands in parallel. `onPart` hears each part as its
// command answers, so the frame can list the projects before the slower
// commands (the workspace report, the tasks) are done.
export async function loadWorkspaceData(onPart?: (part: Partial<WorkspaceBundle>) => void): Promise<WorkspaceBundle> {
  const part = <K extends keyof WorkspaceBundle>(key: K, p: Promise<WorkspaceBundle[K]>): Promise<WorkspaceBundle[K]> =>
    onPart
      ? p.then((v) => {
          onPart({ [key]: v } as Partial<WorkspaceBundle>);
          return v;
        })
      : p;
  const [folders, report, openTasks, remote, collections, identity, manager] = await Promise.all([
    part('folders', loadFolders()),
    part('report', loadReport()),
    part('openTasks', loadOpenTasks()),
    part('remote', absorb(vembleListRemote(), list<RemoteProject>, [])),
    part('collections', loadCollections()),
    part('identity', loadIdentity()),
    part('manager', loadManager()),
  ]);
  return { folders, report, openTasks, remote, collections, identity, manager };
}

export type { Plan };

// The account's plan; signed out, knowledge collections mean an organisation.
export function planOf(identity: Partial<Identity> | null, collections: readonly Pick<Collection, 'path' | 'name'>[]): Plan {
  if (identity) return accountPlan(identity);
  return collections.length > 0 ? 'org' : 'anon';
}

// Team projects not on this computer: not moved, and not the cloud copy
// of a local project.
export function ghostProjects<R extends Pick<RemoteProject, 'id'> & Partial<RemoteProject>>(remote: readonly R[], folders: readonly Pick<WorkspaceFolder, 'isProject' | 'cloud_id'>[]): R[] {
  const bound = new Set(folders.filter((f) => f.isProject && f.cloud_id != null).map((f) => f.cloud_id));
  return remote.filter((r) => r.status !== 'moved' && !bound.has(r.id));
}
