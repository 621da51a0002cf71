// The file and project statuses the pages know: their dictionary keys and
// their colours.

export const FILE_STATUSES = ['new', 'draft', 'review', 'done', 'stale', 'archived'] as const;
export type FileStatus = (typeof FILE_STATUSES)[number];

export const FILE_STATUS_LABEL: Record<FileStatus, string> = {
  new: 'status.file.new',
  draft: 'status.file.draft',
  review: 'status.file.review',
  done: 'status.file.done',
  stale: 'status.file.stale',
  archived: 'status.file.archived',
};

export const STATUS_COLORS: Record<FileStatus, { bg: string; fg: string }> = {
  new: { bg: 'var(--status-new-bg, #e3ebf1)', fg: 'var(--status-new-fg, #4a6d8c)' },
  draft: { bg: 'var(--status-draft-bg, #ece9e2)', fg: 'var(--status-draft-fg, #7c776f)' },
  review: { bg: 'var(--status-review-bg, #f6ecd8)', fg: 'var(--status-review-fg, #bb7d24)' },
  done: { bg: 'var(--status-done-bg, #e7efe2)', fg: 'var(--status-done-fg, #5d8a4e)' },
  stale: { bg: 'var(--status-stale-bg, #f6e7e0)', fg: 'var(--status-stale-fg, #c96442)' },
  archived: { bg: 'var(--status-archived-bg, #ece9e2)', fg: 'var(--status-archived-fg, #a8a399)' },
};

export const PROJECT_STATUS: Record<string, { label: string; badge: string }> = {
  planning: { label: 'status.project.planning', badge: 'b-blue' },
  active: { label: 'status.project.active', badge: 'b-green' },
  'on-hold': { label: 'status.project.on-hold', badge: 'b-amber' },
  done: { label: 'status.project.done', badge: 'b-gray' },
  archived: { label: 'status.project.archived', badge: 'b-gray' },
};

// The spellings a project status is also read in.
const PROJECT_STATUS_ALIAS: Record<string, string> = { onhold: 'on-hold', on_hold: 'on-hold' };

function projectStatusKey(status: string): string | null {
  const s = PROJECT_STATUS_ALIAS[status] ?? status;
  return Object.prototype.hasOwnProperty.call(PROJECT_STATUS, s) ? PROJECT_STATUS[s].label : null;
}

// Where a status was read: a project's description (`_project.md`, or front
// matter `type: project`) holds a project status, every other file a file status.
export interface StatusOf {
  name?: string | null;
  type?: string | null;
}

const isProjectFile = (of: StatusOf) => of.name === '_project.md' || of.type?.trim().toLowerCase() === 'project';

// The dictionary key of a status's label: a project's description by the
// project statuses, any other file by the file statuses. A status outside
// the file statuses that is a project status ("active", "planning") still
// gets its project label instead of showing raw; anything else is shown as
// itself, which the translator passes through unchanged.
export function fileStatusLabel(status: string | null | undefined, of: StatusOf = {}): string {
  if (!status) return 'status.file.none';
  if (isProjectFile(of)) {
    const key = projectStatusKey(status);
    if (key) return key;
  }
  return (FILE_STATUS_LABEL as Record<string, string>)[status] ?? projectStatusKey(status) ?? status;
}

// The label the back end gives a milestone written with a date alone. The
// text is the same in every language, so the pages show the dictionary's
// word for it instead.
export const UNNAMED_MILESTONE = 'Kamień milowy';

export function milestoneName(t: (key: string) => string, label: string | null | undefined, unnamed = 'day.unnamedMilestone'): string {
  const name = label?.trim() ?? '';
  return name === '' || name === UNNAMED_MILESTONE ? t(unnamed) : name;
}
