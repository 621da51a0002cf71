// The version history of the open file: the current draft, then every
// recorded version; a click previews one in the document, and the preview
// can be restored or ended.
import { Button, Group, ScrollArea, Stack, Text, Title, UnstyledButton } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../i18n';
import { fileStore } from './files';
import { historyDir } from './storage';
import { loadEntries, SOURCE_ICONS, SOURCE_LABEL_KEYS, versionDate, type VersionEntry } from './versions';

export function HistoryPanel({ path, reload, previewId, onPreview, onRestore }: {
  path: string;
  reload: number;
  previewId: string | null;
  onPreview(entry: VersionEntry | null): void;
  onRestore(entry: VersionEntry): void;
}) {
  const { t, locale, timeZone } = useI18n();
  const [entries, setEntries] = useState<VersionEntry[] | null>(null);
  useEffect(() => {
    let live = true;
    void historyDir(path).then((dir) => loadEntries(fileStore, dir)).then((e) => live && setEntries(e));
    return () => {
      live = false;
    };
  }, [path, reload]);
  const now = Date.now();
  const previewed = entries?.find((e) => e.id === previewId) ?? null;
  return (
    <ScrollArea className="qvx-history-panel" data-testid="history-panel">
      <Title order={5} px="sm" pt="sm">{t('editor.history')}</Title>
      <Stack gap={2} p="xs">
        <UnstyledButton className="qvx-version" data-active={previewId === null || undefined} onClick={() => onPreview(null)}>
          <Text size="sm" fw={600}>{t('editor.currentDraft')}</Text>
          <Text size="xs" c="dimmed">{versionDate(now, now, locale, timeZone, t)}</Text>
        </UnstyledButton>
        {entries === null && <Text size="sm" c="dimmed">{t('common.loading')}</Text>}
        {entries?.length === 0 && <Text size="sm" c="dimmed" data-testid="no-versions">{t('editor.noVersions')}</Text>}
        {entries?.map((e) => (
          <UnstyledButton
            key={e.id}
            className="qvx-version"
            data-testid="version"
            data-active={e.id === previewId || undefined}
            onClick={() => onPreview(e.id === previewId ? null : e)}
          >
            <Text size="sm">{`${SOURCE_ICONS[e.source] ?? ''} ${e.label || t(SOURCE_LABEL_KEYS[e.source] ?? e.source)}`}</Text>
            <Text size="xs" c="dimmed">{versionDate(e.timestamp, now, locale, timeZone, t)}</Text>
          </UnstyledButton>
        ))}
      </Stack>
      {previewed && (
        <Group gap="xs" p="xs">
          <Button size="xs" onClick={() => onRestore(previewed)}>{t('editor.restore')}</Button>
          <Button size="xs" variant="default" onClick={() => onPreview(null)}>{t('common.cancel')}</Button>
        </Group>
      )}
    </ScrollArea>
  );
}
