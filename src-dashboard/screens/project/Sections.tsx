// The Files section (the project's files grouped by status, filtered by the
// frame's search text) and the Activity section (recent events and the
// files by modification time).
import { Group, Stack, Text, Title } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import { deleteFile } from '../../api/commands';
import { confirmBox } from '../../kit/dialogs';
import { Button, EmptyState, IconButton, ListRow, StatusBadge } from '../../kit';
import { filterFiles, groupByStatus, shownPath } from './model';
import { errorText } from './notice';
import type { DayItem, FolderFile } from '../../api/records';
import { relativeTime } from '../../kit/time';
import { type FileStatus, fileStatusLabel, STATUS_COLORS } from '../../kit/statuses';
import { localizeDayItem } from '../../kit/worded';

export interface FilesSectionProps {
  files: FolderFile[];
  folder: string;
  query: string;
  open: (path: string) => void;
  review: (path: string) => void;
  reload: () => Promise<void>;
  notify: (text: string) => void;
}

export function FilesSection({ files, folder, query, open, review, reload, notify }: FilesSectionProps) {
  const { t } = useI18n();
  const groups = groupByStatus(filterFiles(files, query));
  const label = (status: string | null) => (status === null ? t('projectView.noStatus') : t(fileStatusLabel(status)));
  const remove = async (f: FolderFile) => {
    if (!(await confirmBox(t('file.deleteConfirm', { name: f.name })))) return;
    try {
      await deleteFile(f.path);
    } catch (e) {
      notify(t('file.deleteFailed', { message: errorText(e) }));
    }
    await reload();
  };
  return (
    <Stack gap="sm" data-testid="project-files">
      <Title order={4} size="h5">
        {t('projectView.files')}
      </Title>
      {groups.length === 0 ? <EmptyState>{t(query.trim() ? 'projectView.noFilesFilter' : 'projectView.noFiles')}</EmptyState> : null}
      {groups.map((g) => (
        <div key={g.status ?? ''} data-testid="file-group" data-status={g.status ?? ''}>
          <Text size="xs" fw={700} tt="uppercase" c="dimmed" mb={2}>
            {label(g.status)} · {g.files.length}
          </Text>
          {g.files.map((f) => (
            <Group key={f.path} gap={6} wrap="nowrap" data-testid="file-row">
              <ListRow onClick={() => (f.status === 'review' ? review(f.path) : open(f.path))}>
                <Text size="sm" fw={500}>
                  {f.name}
                </Text>
                <Text size="xs" c="dimmed" truncate style={{ flex: 1 }}>
                  {shownPath(f.path, folder)}
                </Text>
                <Text size="xs" c="dimmed">
                  {[f.author, relativeTime(f.mtime)].filter(Boolean).join(' · ')}
                </Text>
              </ListRow>
              {f.status === 'review' ? (
                <Button onClick={() => review(f.path)} title={t('projectView.reviewHint')} style={{ flex: 'none' }}>
                  {t('projectView.review')}
                </Button>
              ) : null}
              {f.status ? (
                <span style={{ flex: 'none' }}>
                  <StatusBadge status={f.status}>{t(fileStatusLabel(f.status, { name: f.name }))}</StatusBadge>
                </span>
              ) : null}
              <IconButton label={t('projectView.deleteFile')} danger onClick={() => void remove(f)} testId="file-delete">
                ×
              </IconButton>
            </Group>
          ))}
        </div>
      ))}
    </Stack>
  );
}

export interface ActivityEvent {
  title: string;
  meta: string;
  at: number | null;
  path: string | null;
  inbox: boolean;
}

// The project's overview items as events: newest first, twenty at most.
// `projectPath` is the path the screen was opened with (its _project.md).
export function projectEvents(items: readonly DayItem[], projectPath: string): ActivityEvent[] {
  const str = (v: unknown) => (typeof v === 'string' ? v : null);
  return items
    .filter((i) => str(i.project_path) === projectPath)
    .map(localizeDayItem)
    .map((i) => ({
      title: i.title,
      meta: i.meta ?? '',
      at: typeof i.ts === 'number' ? i.ts : null,
      path: i.target_kind === 'file' ? str(i.target_path) : null,
      inbox: i.target_kind === 'inbox',
    }))
    .sort((a, b) => (b.at ?? 0) - (a.at ?? 0))
    .slice(0, 20);
}

export function ActivitySection({ files, events, open, openInbox }: { files: FolderFile[]; events: ActivityEvent[]; open: (p: string) => void; openInbox: () => void }) {
  const { t } = useI18n();
  const recent = [...files].sort((a, b) => b.mtime - a.mtime).slice(0, 40);
  const when = (at: number | null) => {
    if (!at) return '';
    const secs = at > 1e12 ? Math.floor(at / 1000) : at;
    return Date.now() / 1000 - secs < 7 * 86400 ? relativeTime(secs) : new Date(secs * 1000).toLocaleDateString();
  };
  return (
    <Stack gap="sm" data-testid="project-activity">
      {events.length > 0 ? (
        <>
          <Title order={4} size="h5">
            {t('projectView.events')}
          </Title>
          {events.map((e, i) => (
            <ListRow key={i} onClick={e.path ? () => open(e.path!) : e.inbox ? openInbox : undefined}>
              <Text size="sm" style={{ flex: 1 }}>
                {e.title}
              </Text>
              <Text size="xs" c="dimmed">
                {e.meta}
              </Text>
              <Text size="xs" c="dimmed">
                {when(e.at)}
              </Text>
            </ListRow>
          ))}
          <Title order={4} size="h5">
            {t('projectView.changedFiles')}
          </Title>
        </>
      ) : null}
      {recent.length === 0 ? <EmptyState>{t('projectModals.noActivity')}</EmptyState> : null}
      {recent.map((f) => (
        <ListRow key={f.path} onClick={() => open(f.path)}>
          <span
            className="qvx-dot"
            style={{ background: f.status && f.status in STATUS_COLORS ? STATUS_COLORS[f.status as FileStatus].fg : 'var(--qvx-muted)' }}
          />
          <Text size="sm" style={{ flex: 1 }}>
            {f.name}
          </Text>
          <Text size="xs" c="dimmed">
            {[f.author, relativeTime(f.mtime)].filter(Boolean).join(' · ')}
          </Text>
        </ListRow>
      ))}
    </Stack>
  );
}
