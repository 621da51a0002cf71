// The weekly reports of the projects the user leads, over the frame's
// cache of them: the waiting count, the Thursday reminder items for Today,
// the drafts and recipient signatures in local storage, and the pure rules
// of the Inbox report section (action bodies, retry ids, the texts that
// depend on the recipients).
import type { DayItem, Json, SentAssessment, ThisWeek, WeeklyReport } from '../../api/records';
import { loadMyReports, type ReportEntry } from '../../frame/pmReports';
import { parsePortalError, portalMessageWith } from '../../kit/portalError';
import { recipientSummary as summaryOf } from '../project/lead';
import { dayOffset, dayText, fullStamp, parseStamp, reminderTime, warsawDate } from './dates';

type T = (key: string, args?: Record<string, unknown>) => string;
type List = (items: readonly string[]) => string;

// ---- waiting reports and reminders ----

export function isWaiting(report: WeeklyReport): boolean {
  return report.thisWeek?.state === 'draft' && report.can?.send === true && (report.recipients?.length ?? 0) > 0;
}

export function waitingCount(entries: readonly ReportEntry[]): number {
  return entries.filter((e) => isWaiting(e.report)).length;
}

export const countWaitingReports = (): Promise<number> => loadMyReports().then(waitingCount, () => 0);

export type Stage = 'none' | 'soon' | 'due' | 'late';

export function reportStage(report: WeeklyReport, now: number): Stage {
  if (report.thisWeek?.state !== 'draft') return 'none';
  const remind = parseStamp(report.reminderAt);
  const deadline = parseStamp(report.deadline);
  if (remind !== null && now < remind) return 'soon';
  if (deadline !== null && now < deadline) return 'due';
  return 'late';
}

// When the reminder items should be computed again: a second after this
// week's reminder time when that is less than a day away, else never.
export function nextReminderCheck(now: number): number | null {
  const at = reminderTime(now);
  return at > now && at - now < 86_400_000 ? at + 1000 - now : null;
}

// Today's reminder items, from Thursday 12:00 Warsaw time on.
export function reminderItems(entries: readonly ReportEntry[], now: number, t: T): DayItem[] {
  if (now < reminderTime(now)) return [];
  const today = warsawDate(now);
  const items: DayItem[] = [];
  for (const { cloudId, path, report } of entries) {
    if ((report.recipients?.length ?? 0) === 0) continue;
    const stage = reportStage(report, now);
    if (stage !== 'due' && stage !== 'late') continue;
    const deadlineMs = parseStamp(report.deadline);
    const date = deadlineMs === null ? null : warsawDate(deadlineMs);
    const draft = readDraft(cloudId, report.week);
    const meta =
      stage === 'late'
        ? { key: 'pmReport.metaLate' }
        : draft.status && validReason(draft.reason)
          ? { key: 'pmReport.metaDraft' }
          : { key: 'pmReport.metaDue', args: { stamp: fullStamp(t, report.deadline) } };
    items.push({
      key: `pm-report:${cloudId}:${report.week}`,
      kind: 'due',
      title: t('pmReport.reminderTitle'),
      project: report.project?.name ?? '',
      project_path: `${path}/_project.md`,
      target_kind: 'inbox',
      target_path: '',
      task_text: null,
      date,
      ts: null,
      day_offset: date === null ? null : dayOffset(today, date),
      overdue: stage === 'late',
      meta: t(meta.key, meta.args),
      meta_msg: meta,
    });
  }
  return items;
}

// ---- local storage: drafts and recipient signatures ----

export interface Draft {
  status: string | null;
  reason: string;
}

const STATUSES = new Set(['on_track', 'at_risk', 'blocked']);
export const REASON_MAX = 400;

function store(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const draftKey = (cloudId: number, week: string) => `qvx.pmDraft:${cloudId}:${week}`;

export function readDraft(cloudId: number, week: string): Draft {
  try {
    const v: unknown = JSON.parse(store()?.getItem(draftKey(cloudId, week)) ?? 'null');
    if (!v || typeof v !== 'object') return { status: null, reason: '' };
    const o = v as Record<string, unknown>;
    return {
      status: typeof o.status === 'string' && STATUSES.has(o.status) ? o.status : null,
      reason: typeof o.reason === 'string' ? o.reason : '',
    };
  } catch {
    return { status: null, reason: '' };
  }
}

export function writeDraft(cloudId: number, week: string, draft: Draft): void {
  try {
    store()?.setItem(draftKey(cloudId, week), JSON.stringify({ status: draft.status, reason: draft.reason }));
  } catch {
    // a full or refused storage loses the draft, nothing else
  }
}

export function validReason(reason: string): boolean {
  const n = reason.trim().length;
  return n >= 1 && n <= REASON_MAX;
}

export const signatureKey = (cloudId: number) => `qvx.pmRecipients:${cloudId}`;

// Who receives the report, in a form that ignores the order of entries.
export function recipientSignature(report: Pick<WeeklyReport, 'recipients'>): string {
  return (report.recipients ?? [])
    .map((r) => `${r.group?.id}:${r.recipient?.userId}:${r.since ?? ''}`)
    .sort()
    .join('|');
}

export function storedSignature(cloudId: number): string | null {
  try {
    return store()?.getItem(signatureKey(cloudId)) ?? null;
  } catch {
    return null;
  }
}

export function storeSignature(cloudId: number, signature: string): void {
  try {
    store()?.setItem(signatureKey(cloudId), signature);
  } catch {
    // the notice simply shows again next time
  }
}

// ---- recipients ----

export function recipientNames(report: Pick<WeeklyReport, 'recipients'>): string[] {
  const names: string[] = [];
  for (const r of report.recipients ?? []) {
    const name = r.recipient?.name?.trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

export interface Who {
  who: string;
  count: 1 | 2;
}

export function whoOf(report: Pick<WeeklyReport, 'recipients'>, list: List): Who {
  const names = recipientNames(report);
  return { who: names.length === 0 ? '' : names.length === 1 ? names[0] : list(names), count: names.length >= 2 ? 2 : 1 };
}

// The persons who receive the report, each once with the groups they
// receive it for.
export function recipientSummary(report: Pick<WeeklyReport, 'recipients'>, t: T): string {
  return summaryOf(report.recipients ?? [], t);
}

// The notice after the recipients changed, or null: nothing stored yet, or
// the same recipients, gives none (and the signature is stored).
export function recipientNotice(cloudId: number, report: WeeklyReport, t: T, list: List): string | null {
  const current = recipientSignature(report);
  const stored = storedSignature(cloudId);
  if (stored === null || stored === current) {
    if (stored !== current) storeSignature(cloudId, current);
    return null;
  }
  if ((report.recipients ?? []).length === 0) return t('report.recipientGone');
  const latest = (report.recipients ?? []).map((r) => r.since).filter((s): s is string => !!s).sort((a, b) => (parseStamp(a) ?? 0) - (parseStamp(b) ?? 0)).pop();
  return t('report.recipientChanged', { who: recipientSummary(report, t), day: dayText(latest), count: whoOf(report, list).count });
}

// ---- the previous assessment ----

export interface Previous {
  sentAt: string | null;
}

// `last` of another week, else the newest earlier week that was sent.
export function previousAssessment(report: WeeklyReport): Previous | null {
  if (report.last && report.last.week !== report.week) return { sentAt: report.last.sentAt };
  const h = (report.history ?? []).find((e) => e.week !== report.week && e.sentAt);
  return h ? { sentAt: h.sentAt ?? null } : null;
}

// ---- acting on the assessment ----

export type AssessmentAction = 'send' | 'same' | 'pause' | 'undo';

export function assessmentBody(action: AssessmentAction, thisWeek: Pick<ThisWeek, 'week' | 'revision'>, draft: Draft): Record<string, Json> {
  const body: Record<string, Json> = { action, week: thisWeek.week, expectedRevision: thisWeek.revision };
  if (action === 'send') {
    body.status = draft.status;
    body.reason = draft.reason.trim();
  }
  return body;
}

// A fresh id per click: a UUID without hyphens, or where the page has no
// UUID source the time in base 36 and ten random base-36 characters.
export function newActionId(): string {
  const uuid = typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null;
  if (uuid) return uuid.replace(/-/g, '');
  let rand = '';
  for (let i = 0; i < 10; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return `a${Date.now().toString(36)}${rand}`;
}

// The attempt kept after an unclear failure ("unknown", "offline"), so a
// second click with the same content repeats the same id and the portal
// can tell it is the same action.
export interface Retry {
  id: string;
  body: string;
}

export function actionIdFor(retry: Retry | null, body: Record<string, Json>, make: () => string = newActionId): string {
  return retry && retry.body === JSON.stringify(body) ? retry.id : make();
}

export interface FailureEffect {
  keepRetry: boolean;
  reload: boolean;
  // The current state the portal sent with a stale revision.
  thisWeek: ThisWeek | null;
}

export function failureEffect(errorText: string): FailureEffect {
  const { code, details } = parsePortalError(errorText);
  const tw = code === 'stale_revision' && details && details.thisWeek && typeof details.thisWeek === 'object' && !Array.isArray(details.thisWeek) ? (details.thisWeek as unknown as ThisWeek) : null;
  return {
    keepRetry: code === 'unknown' || code === 'offline',
    reload: code === 'unknown' || code === 'stale_revision' || code === 'week_mismatch' || code === 'invalid_transition',
    thisWeek: tw,
  };
}

const REPORT_ERRORS: Record<string, string> = {
  not_pm: 'report.error.notPm',
  week_mismatch: 'report.error.weekMismatch',
  no_previous: 'report.error.noPrevious',
  undo_expired: 'report.error.undoExpired',
  stale_revision: 'report.error.staleRevision',
  invalid_transition: 'report.error.invalidTransition',
  idempotency_conflict: 'report.error.idempotencyConflict',
  project_not_found: 'lead.error.projectNotFound',
  unknown: 'report.error.unknown',
};

export function reportErrorMessage(t: T, errorText: string): string {
  return portalMessageWith(t, errorText, REPORT_ERRORS);
}

// ---- after the week's assessment ----

export function canUndo(report: WeeklyReport, now: number): boolean {
  const tw = report.thisWeek;
  if (tw.state === 'paused') return report.can?.undo === true;
  if (tw.state !== 'sent') return false;
  const until = parseStamp(tw.undoUntil);
  if (tw.undoUntil) return until !== null && now < until;
  return report.can?.undo === true;
}

export interface AfterLine {
  pill: string;
  text: string;
}

export function afterLine(report: WeeklyReport, t: T, list: List, status: (s: string | null) => string, week: (w: string) => string): AfterLine {
  const tw = report.thisWeek;
  const prev = previousAssessment(report);
  const day = prev?.sentAt ? dayText(prev.sentAt) : '';
  const { who, count } = whoOf(report, list);
  const nobody = who === '' ? t('report.nobodySees') : null;
  if (tw.state === 'paused')
    return {
      pill: t('report.after.pausedPill', { week: week(tw.week) }),
      text: nobody ?? t('report.after.pausedText', { last: day ? t('report.after.pausedLast', { day }) : '' }),
    };
  if (tw.unchanged)
    return {
      pill: t('report.after.samePill') + (day ? t('report.after.like', { day }) : ''),
      text: nobody ?? t('report.after.sameText', { who, count, status: status(tw.status), since: day ? t('report.after.since', { day }) : '' }),
    };
  return { pill: t('report.after.sentPill'), text: nobody ?? t('report.after.sentText') };
}

// The answer's week and last assessment replace the report's.
export function withAnswer(report: WeeklyReport, answer: { thisWeek?: ThisWeek; last?: SentAssessment | null }): WeeklyReport {
  return { ...report, thisWeek: answer.thisWeek ?? report.thisWeek, last: answer.last === undefined ? report.last : answer.last };
}
