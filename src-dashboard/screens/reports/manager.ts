// What the Today block and the Project reports screen make of the manager
// overview (the frame keeps it: frame/managerOverview).
import type { ManagerOverview, OverviewProject, OverviewRequest } from '../../api/records';
import { openRequests } from '../../frame/managerOverview';
import { fullStamp, parseStamp, statusText, weekLabel } from './dates';

type T = (key: string, args?: Record<string, unknown>) => string;
type List = (items: readonly string[]) => string;

export function canUndoRequest(r: OverviewRequest, now: number): boolean {
  const until = parseStamp(r.undoUntil);
  return r.can?.undo === true && until !== null && now < until;
}

// "teams Design and Ops", trimmed.
export function groupListText(t: T, list: List, names: readonly string[]): string {
  const clean = names.map((n) => n.trim()).filter(Boolean);
  return t('manager.teams', { count: Math.max(1, clean.length), names: list(clean) }).trim();
}

export const overviewGroupText = (t: T, list: List, o: ManagerOverview) => groupListText(t, list, (o.groups ?? []).map((g) => g.name ?? ''));

// ---- the Today block ----

export interface TodayRow {
  key: string;
  title: string;
  meta: string;
  // The project to focus on the reports screen; none opens it unfocused.
  focus: number | null;
}

export interface TodayBlockModel {
  heading: string;
  right: string;
  rows: TodayRow[];
}

// A request's title; the decisions module gives one with the amount.
export type RequestTitle = (r: OverviewRequest) => string;
export const plainRequestTitle: RequestTitle = (r) => r.title ?? '';

export function todayBlock(o: ManagerOverview, t: T, list: List, requestTitle: RequestTitle = plainRequestTitle): TodayBlockModel {
  const waiting: TodayRow[] = openRequests(o).map((r) => ({
    key: `request:${r.id}`,
    title: requestTitle(r),
    meta: r.project?.name ?? '',
    focus: r.project?.id ?? null,
  }));
  const week = weekLabel(t, o.week);
  const weekRows = (o.projects ?? [])
    .filter((p) => p.assessment?.thisWeek !== 'awaiting')
    .map((p) => {
      const last = p.assessment?.last ?? null;
      if (p.assessment?.thisWeek === 'paused')
        return { at: 0, row: { key: `week:${p.id}`, title: t('manager.pausedTitle', { name: p.name, week }), meta: t('manager.pausedMeta'), focus: p.id } };
      return {
        at: parseStamp(last?.sentAt) ?? 0,
        row: {
          key: `week:${p.id}`,
          title: t('manager.sentTitle', { name: p.name, status: statusText(t, last?.status), unchanged: last?.unchanged ? t('report.historyUnchanged') : '' }),
          meta: last ? fullStamp(t, last.sentAt) : '',
          focus: p.id,
        },
      };
    })
    .sort((a, b) => b.at - a.at)
    .map((w) => w.row);
  const rows = [...waiting, ...weekRows];
  return {
    heading: waiting.length > 0 ? t('managerView.todayWaiting', { requests: t('manager.requests', { count: waiting.length }) }) : t('managerView.reports'),
    right: `${overviewGroupText(t, list, o)} · ${week}`,
    rows: rows.length > 0 ? rows : [{ key: 'none-yet', title: t('managerView.noneYet'), meta: t('pmReport.metaDue', { stamp: fullStamp(t, o.deadline) }), focus: null }],
  };
}

// ---- the portfolio ----

const WEEK_MS = 7 * 86_400_000;

// A last assessment sent more than a week ago, in a week that is not paused.
export function isStale(p: OverviewProject, now: number): boolean {
  const sent = parseStamp(p.assessment?.last?.sentAt);
  return sent !== null && now - sent > WEEK_MS && p.assessment?.thisWeek !== 'paused';
}

export function isOld(sentAt: string | null | undefined, now: number): boolean {
  const sent = parseStamp(sentAt);
  return sent !== null && now - sent > WEEK_MS;
}

export interface Portfolio {
  projects: number;
  onTrack: number;
  risk: number;
  blocked: number;
  noAssessment: number;
  stale: number;
}

export function portfolio(projects: readonly OverviewProject[], now: number): Portfolio {
  const by = (s: string) => projects.filter((p) => p.assessment?.last?.status === s).length;
  return {
    projects: projects.length,
    onTrack: by('on_track'),
    risk: by('at_risk'),
    blocked: by('blocked'),
    noAssessment: projects.filter((p) => !p.assessment?.last).length,
    stale: projects.filter((p) => isStale(p, now)).length,
  };
}

export function portfolioLine(t: T, p: Portfolio): string {
  const parts = [t('manager.projects', { n: p.projects })];
  const add = (n: number, key: string) => {
    if (n !== 0) parts.push(t(key, { n }));
  };
  add(p.onTrack, 'manager.onTrack');
  add(p.risk, 'manager.risk');
  add(p.blocked, 'manager.blocked');
  add(p.noAssessment, 'manager.noAssessment');
  add(p.stale, 'manager.stale');
  return parts.join(' · ');
}
