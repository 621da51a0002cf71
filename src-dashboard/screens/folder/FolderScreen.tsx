// The Folder screen: a folder's documents and those of its direct
// sub-folders, grouped by sub-folder, with a search field and status and
// type filters. Everything comes from one folder_detail call.
import { Group, NativeSelect, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { folderDetail } from '../../api/commands';
import { CreateDialog } from '../../frame/CreateDialog';
import { joinPath, projectFile } from '../../frame/paths';
import type { ScreenProps } from '../../frame/types';
import type { View } from '../../frame/views';
import { Button, Chip, EmptyState, ListRow, PageHeader, StatusBadge, TextField } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { fileType, groupFiles, isRoot, parentFolder, relativeLocation, shownFiles, statusChoices, typeChoices } from './model';
import { relativeTime } from '../../kit/time';
import { fileStatusLabel } from '../../kit/statuses';

type FolderView = Extract<View, { kind: 'folder' }>;
const ANY = '';

export function FolderScreen({ view, root, refreshToken, actions }: ScreenProps<FolderView>) {
  const { t, locale } = useI18n();
  const path = view.path;
  // A folder that is gone (or outside the workspace) keeps the loading text.
  const scan = useCommand(() => folderDetail(path).catch(() => null), [path, refreshToken]).value ?? null;
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState(ANY);
  const [type, setType] = useState(ANY);
  const [creating, setCreating] = useState(false);

  if (!scan) return <div data-testid="folder-loading">{t('common.loading')}</div>;

  const atRoot = isRoot(path, root);
  const shown = shownFiles(scan.files, { search, status: status || null, type: type || null });
  const groups = groupFiles(shown, locale);

  return (
    <Stack gap="sm" p="lg" data-testid="folder-screen">
      <PageHeader
        title={atRoot ? t('folder.folders') : scan.name}
        subtitle={
          <>
            <a
              href="#"
              data-testid="folder-crumb"
              onClick={(e) => {
                e.preventDefault();
                actions.openFolder(root);
              }}
            >
              {t('folder.workspace')}
            </a>
            {atRoot ? '' : ` · ${relativeLocation(path, root)}`}
            {` · ${t('folder.files', { count: scan.fileCount })}`}
          </>
        }
        right={
          atRoot ? (
            <Button primary onClick={() => setCreating(true)} leftSection="+" data-testid="folder-new">
              {t('folder.new')}
            </Button>
          ) : undefined
        }
      />
      <Group gap="xs" wrap="nowrap">
        <TextField
          style={{ flex: 1 }}
          placeholder={t('folder.search')}
          aria-label={t('folder.search')}
          value={search}
          onChange={(e) => setSearch(e.currentTarget.value)}
          data-testid="folder-search"
        />
        <NativeSelect
          size="sm"
          aria-label={t('folder.statusAll')}
          value={status}
          onChange={(e) => setStatus(e.currentTarget.value)}
          data={[{ value: ANY, label: t('folder.statusAll') }, ...statusChoices(scan.files).map((s) => ({ value: s, label: t(fileStatusLabel(s)) }))]}
          data-testid="folder-status"
        />
        <NativeSelect
          size="sm"
          aria-label={t('folder.typeAll')}
          value={type}
          onChange={(e) => setType(e.currentTarget.value)}
          data={[{ value: ANY, label: t('folder.typeAll') }, ...typeChoices(scan.files).map((s) => ({ value: s, label: s }))]}
          data-testid="folder-type"
        />
      </Group>
      <div>
        {atRoot ? null : (
          <ListRow onClick={() => actions.openFolder(parentFolder(path))} testId="folder-up">
            ..
          </ListRow>
        )}
        {shown.length === 0 ? <EmptyState>{t(scan.files.length === 0 ? 'folder.empty' : 'folder.noMatch')}</EmptyState> : null}
        {groups.map((g) => (
          <div key={g.group} data-testid="folder-group" data-group={g.group}>
            <ListRow onClick={g.group ? () => actions.openFolder(joinPath(path, g.group)) : undefined}>
              <FolderIcon />
              <Text size="xs" fw={700} style={{ flex: 1 }}>
                {g.group ? g.group.toUpperCase() : t('folder.loose')}
              </Text>
              <Text size="xs" c="dimmed">
                {g.files.length}
              </Text>
            </ListRow>
            {g.files.map((f) => (
              <ListRow key={f.path} onClick={() => actions.openFile(f.path)} testId="folder-file">
                <Chip>{fileType(f.name).slice(0, 3)}</Chip>
                <Text size="sm" truncate>
                  {f.name}
                </Text>
                <Text size="xs" c="dimmed" style={{ flex: 1 }} truncate>
                  {f.mtime ? relativeTime(f.mtime) : ''}
                  {f.author ? t('folder.by', { author: f.author }) : ''}
                </Text>
                {f.tags.map((tag) => (
                  <Chip key={tag} subtle>
                    #{tag}
                  </Chip>
                ))}
                {f.status ? (
                  <span style={{ flex: 'none' }}>
                    <StatusBadge status={f.status}>{t(fileStatusLabel(f.status, { name: f.name }))}</StatusBadge>
                  </span>
                ) : null}
              </ListRow>
            ))}
          </div>
        ))}
      </div>
      <CreateDialog
        opened={creating}
        onClose={() => setCreating(false)}
        onCreated={async (kind, dir) => {
          setCreating(false);
          actions.refresh();
          if (kind === 'project') actions.openProject(projectFile(dir));
          else actions.openFolder(dir);
        }}
      />
    </Stack>
  );
}

function FolderIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" style={{ flex: 'none', color: 'var(--qvx-muted)' }}>
      <path fill="currentColor" d="M1.5 3A1.5 1.5 0 0 1 3 1.5h3.1l1.6 1.8H13A1.5 1.5 0 0 1 14.5 4.8v7.7A1.5 1.5 0 0 1 13 14H3a1.5 1.5 0 0 1-1.5-1.5z" />
    </svg>
  );
}
