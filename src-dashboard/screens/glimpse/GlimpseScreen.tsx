// A look into a shared project the user does not have locally: the files
// of its team copy, page by page, and a preview of a single text file.
// Nothing of it is written to the user's disk.
import { Avatar, Badge, Group, Stack, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { projectView, projectViewFile } from '../../api/commands';
import type { FilePreview, ProjectView, ViewFile } from '../../api/records';
import { AlertBox, Button, Card, Modal, PageHeader } from '../../kit';
import { parsePortalError } from '../../kit/portalError';
import { useCommand } from '../../kit/useCommand';
import { fullStamp } from '../reports/dates';
import { groupListText } from '../reports/manager';
import { groupFiles, isViewer, sizeText, viewerGroups } from './model';
import '../reports/reports.css';

const codeOf = (e: unknown) => parsePortalError(e instanceof Error ? e.message : String(e)).code;

export function GlimpseScreen({ cloudId, name, onBack }: { cloudId: number; name: string; onBack: () => void }) {
  const { t, list, locale } = useI18n();
  const first = useCommand(() => projectView(cloudId, null), [cloudId]);
  // The answer shown: the first page, then each further page's fields with
  // the files of every page so far.
  const [view, setView] = useState<ProjectView | null>(null);
  const [more, setMore] = useState<'idle' | 'loading' | 'failed'>('idle');
  const [open, setOpen] = useState<ViewFile | null>(null);
  useEffect(() => {
    setView(first.value ?? null);
    setMore('idle');
  }, [first.value]);

  if (!view && first.error)
    return (
      <Stack p="lg" data-testid="glimpse-screen" data-state="failed">
        <PageHeader title={name} />
        <Text size="sm">{t(codeOf(first.error) === 'project_not_found' ? 'glimpse.gone' : 'glimpse.openFailed')}</Text>
        <Group>
          <Button onClick={onBack}>{t('glimpse.back')}</Button>
        </Group>
      </Stack>
    );
  if (!view)
    return (
      <Text p="lg" size="sm" c="dimmed" data-testid="glimpse-loading">
        {t('glimpse.loading')}
      </Text>
    );

  const viewer = isViewer(view);
  const people = view.people ?? [];
  const pm = view.lead?.pm?.name;
  const status = view.project?.status;
  const groups = groupFiles(view.files ?? [], locale);
  const loadMore = async () => {
    if (!view.nextCursor || more === 'loading') return;
    setMore('loading');
    try {
      const next = await projectView(cloudId, view.nextCursor);
      setView({ ...next, files: [...view.files, ...(next.files ?? [])] });
      setMore('idle');
    } catch (e) {
      console.warn('[glimpse] next page:', codeOf(e));
      setMore('failed');
    }
  };

  return (
    <Stack p="lg" gap="md" data-testid="glimpse-screen" data-state="ready">
      {viewer ? (
        <AlertBox tone="blue">
          <Group gap="xs" wrap="nowrap">
            <Badge size="sm" variant="filled" style={{ flex: 'none' }}>
              {t('glimpse.badge')}
            </Badge>
            <Text size="sm" data-testid="glimpse-banner">
              {t('manager.banner', { teams: groupListText(t, list, viewerGroups(view)) })}
            </Text>
          </Group>
        </AlertBox>
      ) : null}
      <PageHeader
        title={view.project?.name || name}
        subtitle={
          <Group gap="xs" wrap="nowrap" mt={4}>
            <Avatar.Group spacing={6}>
              {people.map((p) => (
                <Avatar key={p.userId} size={20} radius="xl" color="gray">
                  {p.initials}
                </Avatar>
              ))}
            </Avatar.Group>
            <span data-testid="glimpse-people">
              {list(people.map((p) => p.name))}
              {pm ? t('glimpse.pm', { name: pm }) : ''}
            </span>
          </Group>
        }
        right={
          status && status !== 'active' ? (
            <Badge variant="light" color="gray">
              {t(status === 'moved' ? 'glimpse.moved' : 'glimpse.done')}
            </Badge>
          ) : undefined
        }
      />
      <Card>
        <Text fw={600} size="sm" mb="xs">
          {t('glimpse.files')}
        </Text>
        {groups.length === 0 ? (
          <Text size="sm" c="dimmed">
            {t('glimpse.noFiles')}
          </Text>
        ) : (
          groups.map((g) => (
            <div key={g.name} data-testid="glimpse-group">
              {g.name ? (
                <Text size="xs" fw={600} c="dimmed" mt="xs">
                  {g.name}/
                </Text>
              ) : null}
              {g.files.map(({ file, rest }) => (
                <div
                  key={file.relPath}
                  role="button"
                  tabIndex={0}
                  className="qvx-row is-clickable qvx-glimpse-row"
                  data-testid="glimpse-file"
                  onClick={() => setOpen(file)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' || e.key === ' ') {
                      e.preventDefault();
                      setOpen(file);
                    }
                  }}
                >
                  <Text size="sm" style={{ flex: 1 }}>
                    {rest}
                    {file.lastAuthor?.name ? <Text span c="dimmed" size="sm">{` · ${file.lastAuthor.name}`}</Text> : null}
                  </Text>
                  <Text size="xs" c="dimmed">
                    {[file.sizeBytes != null ? sizeText(file.sizeBytes, locale) : '', fullStamp(t, file.updatedAt)].filter(Boolean).join(' · ')}
                  </Text>
                </div>
              ))}
            </div>
          ))
        )}
        {view.nextCursor ? (
          <Group mt="xs">
            <Button onClick={() => void loadMore()} disabled={more === 'loading'} data-testid="glimpse-more">
              {t(more === 'loading' ? 'glimpse.fetching' : 'glimpse.more')}
            </Button>
          </Group>
        ) : null}
        {more === 'failed' ? (
          <Text size="sm" c="red">
            {t('glimpse.moreFailed')}
          </Text>
        ) : null}
      </Card>
      <Text size="xs" c="dimmed">
        {t(viewer ? 'glimpse.viewerFoot' : 'glimpse.memberFoot')}
      </Text>
      {open ? <FileDialog cloudId={cloudId} file={open} onClose={() => setOpen(null)} /> : null}
    </Stack>
  );
}

function FileDialog({ cloudId, file, onClose }: { cloudId: number; file: ViewFile; onClose: () => void }) {
  const { t, locale } = useI18n();
  const preview = useCommand<FilePreview>(() => projectViewFile(cloudId, file.relPath), [cloudId, file.relPath]);
  let body;
  if (preview.error) {
    const code = codeOf(preview.error);
    if (code !== 'file_not_found' && code !== 'hash_mismatch') console.warn('[glimpse] file:', code);
    body = <Text size="sm">{t(code === 'file_not_found' ? 'glimpse.fileGone' : code === 'hash_mismatch' ? 'glimpse.fileChanged' : 'glimpse.fileFailed')}</Text>;
  } else if (!preview.value) body = <Text size="sm" c="dimmed">{t('glimpse.fetching')}</Text>;
  else {
    const p = preview.value;
    const size = p.sizeBytes != null ? sizeText(p.sizeBytes, locale) : null;
    if (p.kind === 'text' && p.text !== null)
      body = (
        <pre className="qvx-preview" data-testid="glimpse-preview">
          {p.text}
        </pre>
      );
    else if (p.kind === 'too_large') body = <Text size="sm">{size ? t('glimpse.tooLarge', { size }) : t('glimpse.sizeUnknown')}</Text>;
    else body = <Text size="sm">{t('glimpse.notText', { size: size ? t('glimpse.notTextSize', { size }) : '' })}</Text>;
  }
  return (
    <Modal title={file.relPath} opened onClose={onClose} testId="glimpse-file-dialog">
      <Stack gap="sm" data-testid="glimpse-dialog-body">
        {body}
        <Text size="xs" c="dimmed">
          {t('glimpse.readOnly')}
        </Text>
        <Group justify="flex-end">
          <Button onClick={onClose}>{t('common.close')}</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
