// The History screen's wording and decisions: which entries may be undone,
// the sentence of each kind, title quotes, day labels and groups.
//
// The activity log is a file in the workspace that agents (and anyone) can
// edit, so an undo descriptor read from it is outside input: the page runs
// only the commands listed here, and each of them checks its arguments.
import { UNDO_ALLOW_LIST, type UndoDescriptor } from '../../api/commands';
import type { Activity } from '../../api/records';
import { FILE_STATUS_LABEL, FILE_STATUSES, type FileStatus, PROJECT_STATUS } from '../../kit/statuses';

type T = (key: string, args?: Record<string, unknown>) => string;

export { UNDO_ALLOW_LIST };

// The descriptor the Undo button runs, or null when the entry offers none:
// no descriptor, already undone, a command off the list, or arguments that
// are not an argument object.
export function undoOf(e: Activity): UndoDescriptor | null {
  if (e.undone_at !== undefined && e.undone_at !== null) return null;
  const u = e.undo;
  if (!u || typeof u !== 'object' || typeof u.cmd !== 'string') return null;
  if (!UNDO_ALLOW_LIST.has(u.cmd)) return null;
  const args = u.args;
  if (args === null || args === undefined) return { cmd: u.cmd, args: {} };
  if (typeof args !== 'object' || Array.isArray(args)) return null;
  return { cmd: u.cmd, args: args as Record<string, unknown> };
}

export const isUndoable = (e: Activity) => undoOf(e) !== null;

// The title as it appears inside a sentence, in the language's quotation
// marks; empty for an empty title.
export function titleQuote(title: string | null | undefined, t: T): string {
  let s = (title ?? '').trim().replace(/\s+/g, ' ');
  // A sentence's own period follows the quote, so a title's single closing
  // period goes; "e.g." and "1.2." keep theirs.
  const word = s.slice(s.lastIndexOf(' ') + 1);
  if (word.length >= 2 && word.endsWith('.') && word[word.length - 2] !== '.' && word.indexOf('.') === word.length - 1) s = s.slice(0, -1);
  if (!s) return '';
  if (s.length > 120) s = `${s.slice(0, 119).trimEnd()}…`;
  return t('common.quote', { text: s });
}

function fileStatusText(status: string | null | undefined, t: T): string {
  if (!status) return t('status.file.none');
  return (FILE_STATUSES as readonly string[]).includes(status) ? t(FILE_STATUS_LABEL[status as FileStatus]) : status;
}

function projectStatusText(status: string, t: T): string {
  return Object.prototype.hasOwnProperty.call(PROJECT_STATUS, status) ? t(PROJECT_STATUS[status].label) : status;
}

const TITLE_KINDS = new Set([
  'note_task',
  'note_knowledge',
  'fact_share',
  'fact_keep',
  'fact_reject',
  'journal_accept',
  'journal_reject',
  'suggestion_reject',
  'memory_accept',
  'memory_reject',
  'report_accept',
  'blocker_add',
  'doc_fact_share',
  'doc_fact_keep',
  'doc_task',
  'session_task',
  'task_close',
  'task_reopen',
  'fact_promote',
  'returned_keep',
  'returned_task',
]);

function tidy(s: string): string {
  return s.replace(/\s+/g, ' ').replace(/ ([.;,])/g, '$1').trim();
}

export function sentence(e: Activity, t: T): string {
  const title = titleQuote(e.title, t);
  const detail = e.detail ?? '';
  const k = (key: string, args?: Record<string, unknown>) => t(`history.sentence.${key}`, args);
  let out: string;
  if (TITLE_KINDS.has(e.kind)) {
    out = k(e.kind, { title });
  } else if (e.kind === 'facts_keep_all') {
    out = detail ? k('facts_keep_all', { count: detail }) : k('facts_keep_all_bare');
  } else if (e.kind === 'suggestion_accept') {
    if (detail === 'task_done') {
      out = k('suggestion_task_done', { title });
    } else {
      const colon = detail.indexOf(':');
      const first = colon < 0 ? detail : detail.slice(0, colon);
      const second = colon < 0 ? '' : detail.slice(colon + 1);
      out =
        first === 'project_status'
          ? k('suggestion_project_status', { status: projectStatusText(second, t) })
          : k('suggestion_file_status', { title, status: fileStatusText(second, t) });
    }
  } else if (e.kind === 'file_status') {
    out = k('file_status', { title, status: fileStatusText(detail, t) });
  } else if (e.kind.startsWith('doc_fact_')) {
    out = k('doc_fact_other', { title });
  } else {
    out = e.kind;
  }
  return tidy(out);
}

const pad = (n: number) => String(n).padStart(2, '0');

// Local hour and minute of a Unix time, 24-hour clock.
export function timeLabel(secs: number): string {
  const d = new Date(secs * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

const sameDate = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function dayLabel(secs: number, now: Date, t: T): string {
  const d = new Date(secs * 1000);
  if (sameDate(d, now)) return t('history.today');
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDate(d, yesterday)) return t('history.yesterday');
  const year = d.getFullYear() === now.getFullYear() ? '' : `.${d.getFullYear()}`;
  return `${t(`history.weekday.${d.getDay()}`)} ${d.getDate()}.${pad(d.getMonth() + 1)}${year}`;
}

export interface DayGroup {
  label: string;
  entries: Activity[];
}

// Consecutive entries (newest first) with the same day label form a group.
export function dayGroups(entries: readonly Activity[], now: Date, t: T): DayGroup[] {
  const out: DayGroup[] = [];
  for (const e of entries) {
    const label = dayLabel(e.ts, now, t);
    const last = out[out.length - 1];
    if (last && last.label === label) last.entries.push(e);
    else out.push({ label, entries: [e] });
  }
  return out;
}

const polish = new Intl.Collator('pl');

export function projectsOf(entries: readonly Activity[]): string[] {
  const set = new Set<string>();
  for (const e of entries) if (typeof e.project === 'string' && e.project !== '') set.add(e.project);
  return [...set].sort(polish.compare);
}
