// The pure parts of the weekly report card: which milestone comes next,
// the short lines of the manager's table and the notes under the
// assessment. The card only shows what the portal computed.
import type { HistoryWeek, Milestone, SentAssessment, Snapshot, TaskCounts } from '../../api/records';
import { milestoneName } from '../../kit/statuses';

type T = (key: string, args?: Record<string, unknown>) => string;

// The card's states: the lead's "draft" is shown as "awaiting".
export type CardState = 'awaiting' | 'sent' | 'paused' | string;

export function milestoneLabel(t: T, m: Pick<Milestone, 'label'>): string {
  return milestoneName(t, m.label, 'report.milestone.default');
}

// The first milestone not reached, by date text.
export function nextMilestone(list: readonly Milestone[] | null | undefined): Milestone | null {
  const open = (list ?? []).filter((m) => m.state !== 'reached');
  open.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  return open[0] ?? null;
}

// The milestones of either form of a snapshot.
export function snapshotMilestones(s: Snapshot | null | undefined): Milestone[] {
  if (!s) return [];
  return (s.solo ? s.milestones : s.data?.milestones) ?? [];
}

export function snapshotGoal(s: Snapshot | null | undefined): string {
  if (!s) return '';
  return ((s.solo ? s.goal : s.data?.goal) ?? '').trim();
}

export function shortTaskLine(t: T, tasks: TaskCounts | null | undefined): string {
  return tasks ? t('report.tasks.short', { done: tasks.done, total: tasks.total }) : t('report.tasks.shortNone');
}

export function reducedChangeLine(t: T, weekText: string, changed: boolean | null | undefined): string {
  return t('report.solo', { week: weekText, changed: changed === true ? 'yes' : changed === false ? 'no' : 'unknown' });
}

// The note under the assessment for a week that has none yet.
export function managerNote(t: T, state: CardState, last: SentAssessment | null, deadlineStamp: string): string {
  if (state === 'paused') return t(last ? 'report.manager.pausedLast' : 'report.manager.paused');
  if (state === 'awaiting') return t(last ? 'report.manager.awaitingLast' : 'report.manager.awaiting') + t('report.manager.deadline', { stamp: deadlineStamp });
  return '';
}

export function historyLine(t: T, history: readonly HistoryWeek[], week: (w: string) => string, status: (s: string | null) => string): string {
  return history.map((h) => `${week(h.week)} ${status(h.status)}${h.unchanged ? t('report.historyUnchanged') : ''}`).join(' · ');
}

const MILESTONE_TONE: Record<string, 'gray' | 'green' | 'amber'> = { planned: 'gray', reached: 'green', overdue: 'amber' };

export function milestonePill(t: T, state: string): { text: string; tone: 'gray' | 'green' | 'amber' } {
  const tone = MILESTONE_TONE[state];
  return tone ? { text: t(`report.milestone.${state}`), tone } : { text: state, tone: 'gray' };
}

const DELIVERABLE = new Set(['draft', 'review', 'done', 'stale']);

export function deliverableText(t: T, status: string | null): string {
  if (status === null || status === undefined) return t('report.deliverable.none');
  return DELIVERABLE.has(status) ? t(`report.deliverable.${status}`) : status;
}
