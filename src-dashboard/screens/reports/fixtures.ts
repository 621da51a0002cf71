// Records of the weekly-report tests: one report of a led project with
// one recipient, its week still a draft; each test changes what it needs.
import type { ManagerOverview, OverviewProject, WeeklyReport } from '../../api/records';

export function report(over: Partial<WeeklyReport> = {}): WeeklyReport {
  return {
    project: { name: 'Alpha' },
    week: '2025-W13',
    deadline: '2025-03-28T16:00:00Z',
    reminderAt: '2025-03-27T11:00:00Z',
    thisWeek: { state: 'draft', week: '2025-W13', revision: 3, status: null, unchanged: false, undoUntil: null },
    last: null,
    history: [],
    lead: { pm: { userId: 7, name: 'Ann' } },
    recipients: [{ group: { id: 1, name: 'Design' }, recipient: { userId: 8, name: 'Bo' }, since: '2025-03-01T10:00:00Z' }],
    can: { send: true, same: false, pause: true, undo: false },
    snapshot: null,
    managerSnapshot: null,
    openRequests: [],
    ...over,
  };
}

export function project(id: number, over: Partial<OverviewProject> = {}, assessment: Partial<OverviewProject['assessment']> = {}): OverviewProject {
  return {
    id,
    name: `P${id}`,
    pm: { name: 'Ann' },
    assessment: { thisWeek: 'awaiting', last: null, history: [], ...assessment },
    snapshot: null,
    ...over,
  };
}

export function overview(over: Partial<ManagerOverview> = {}): ManagerOverview {
  return { groups: [{ name: 'Design' }], week: '2025-W13', deadline: '2025-03-28T16:00:00Z', projects: [], requestsToMe: [], ...over };
}
