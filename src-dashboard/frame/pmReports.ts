// The weekly reports of the projects the user leads, as the page keeps
// them: one cache per page (per identity and team, fresh for 5 minutes, one
// load at a time), and its refresh after a change of lead or recipients,
// announced as PM_REPORTS_EVENT on the window so counts and sections follow.
import { getConfig, getIdentity, projectReport, workspaceFolders } from '../api/commands';
import type { AppConfig, Identity, WeeklyReport, WorkspaceFolder } from '../api/records';

export const PM_REPORTS_EVENT = 'qvx-pm-reports';

export interface ReportEntry {
  cloudId: number;
  path: string;
  report: WeeklyReport;
}

// The identity and the team the user works in (the setting, else the
// identity's own); a different one means a different list.
export function scopeKey(identity: Pick<Identity, 'id' | 'team_id'>, config: Pick<AppConfig, 'selected_team_id'> | null): string {
  const team = config?.selected_team_id ?? identity.team_id ?? '';
  return `${identity.id}:${team ?? ''}`;
}

export const REPORTS_FRESH_MS = 5 * 60_000;

let cache: { key: string; at: number; entries: ReportEntry[] } | null = null;
let running: Promise<ReportEntry[]> | null = null;

export function forgetReports(): void {
  cache = null;
}
export function reportsForgotten(): boolean {
  return cache === null;
}

const absorb = <V>(p: Promise<V>, fallback: V): Promise<V> => p.catch(() => fallback);

async function loadOnce(force: boolean, now: () => number): Promise<ReportEntry[]> {
  const [identity, config] = await Promise.all([absorb(getIdentity(), null), absorb(getConfig(), null)]);
  if (!identity) {
    cache = null;
    return [];
  }
  const key = scopeKey(identity, config);
  if (!force && cache && cache.key === key && now() - cache.at < REPORTS_FRESH_MS) return cache.entries;
  const folders: WorkspaceFolder[] = await absorb(workspaceFolders(), []);
  const shared = (Array.isArray(folders) ? folders : []).filter((f) => f.isProject && f.cloud_id != null && f.status !== 'archived');
  const got = await Promise.all(
    shared.map((f) =>
      projectReport(f.cloud_id!).then(
        (report): ReportEntry | null => ({ cloudId: f.cloud_id!, path: f.path, report }),
        () => null,
      ),
    ),
  );
  const entries = got.filter((e): e is ReportEntry => e !== null && e.report?.lead?.pm?.userId === identity.id);
  cache = { key, at: now(), entries };
  return entries;
}

// The user's reports. While a load runs every further call, forced or
// not, shares it.
export function loadMyReports(opts: { force?: boolean } = {}, now: () => number = Date.now): Promise<ReportEntry[]> {
  if (running) return running;
  running = loadOnce(opts.force === true, now).finally(() => {
    running = null;
  });
  return running;
}

// After a change of lead or recipients (the lead and recipient pickers):
// a fresh list, and everyone told.
export function refreshPmReports(): void {
  forgetReports();
  void loadMyReports({ force: true }).catch(() => undefined);
  window.dispatchEvent(new Event(PM_REPORTS_EVENT));
}
