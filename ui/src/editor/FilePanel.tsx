// The left column: every synced card and source file by team and
// collection, from `list_local_files`, reloaded after each sync pass.
import { Loader, NavLink, ScrollArea, Stack, Text, Title } from '@mantine/core';
import { useEffect, useState } from 'react';
import { invokeCommand, listenEvent } from '../client';
import { useI18n } from '../i18n';
import type { CollectionRecord, FileRecord, TeamRecord } from './types';

// null until the first answer; a failed call keeps what was shown before.
export function useFileTree(): TeamRecord[] | null {
  const [tree, setTree] = useState<TeamRecord[] | null>(null);
  useEffect(() => {
    let live = true;
    const load = () =>
      invokeCommand<TeamRecord[]>('list_local_files').then(
        (t) => live && setTree(Array.isArray(t) ? t : []),
        (e) => {
          console.error('[editor] list_local_files failed', e);
          if (live) setTree((prev) => prev ?? []);
        },
      );
    void load();
    const off = listenEvent('sync-complete', () => void load());
    return () => {
      live = false;
      void off.then((u) => u());
    };
  }, []);
  return tree;
}

function FileLink({ file, active, onPick }: { file: FileRecord; active: boolean; onPick(): void }) {
  return (
    <NavLink
      component="button"
      label={file.name}
      active={active}
      aria-current={active ? 'true' : undefined}
      data-path={file.path}
      onClick={onPick}
      py={4}
    />
  );
}

export function FilePanel({ tree, openPath, onPick }: {
  tree: TeamRecord[] | null;
  openPath: string | null;
  onPick(file: FileRecord, collection: CollectionRecord): void;
}) {
  const { t } = useI18n();
  return (
    <ScrollArea className="qvx-file-panel" data-testid="file-panel">
      <Title order={5} px="sm" pt="sm">{t('editor.files')}</Title>
      {tree === null && (
        <Stack align="center" p="sm"><Loader size="sm" /><Text size="sm">{t('common.loading')}</Text></Stack>
      )}
      {tree !== null && tree.length === 0 && <Text size="sm" c="dimmed" p="sm" data-testid="no-files">{t('editor.noFiles')}</Text>}
      {tree?.map((team) => (
        <div key={team.team} data-team={team.team}>
          <Text size="xs" fw={700} tt="uppercase" c="dimmed" px="sm" pt="sm">{team.team}</Text>
          {team.collections.map((c) => {
            const cards = c.files.filter((f) => f.type === 'card');
            const sources = c.files.filter((f) => f.type === 'source');
            return (
              <div key={c.path} data-collection={c.name}>
                <Text size="sm" fw={600} px="sm" pt={6}>{c.name}</Text>
                {cards.map((f) => <FileLink key={f.path} file={f} active={f.path === openPath} onPick={() => onPick(f, c)} />)}
                {sources.length > 0 && (
                  <div style={{ paddingLeft: 12 }}>
                    <Text size="xs" c="dimmed" px="sm" pt={4}>{t('editor.sources')}</Text>
                    {sources.map((f) => <FileLink key={f.path} file={f} active={f.path === openPath} onPick={() => onPick(f, c)} />)}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      ))}
    </ScrollArea>
  );
}
