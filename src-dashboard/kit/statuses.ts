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

// The dictionary key of a file status's label (an unknown status is shown
// as itself, which the translator passes through unchanged).
export function fileStatusLabel(status: string | null | undefined): string {
  if (!status) return 'status.file.none';
  return (FILE_STATUS_LABEL as Record<string, string>)[status] ?? status;
}
