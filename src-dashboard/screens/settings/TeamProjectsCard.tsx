// The team-projects card: the team's projects not yet on this computer,
// each one download away.
import { Group, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { Button } from '../../kit';
import { vembleAdopt, vembleListRemote, workspaceFolders } from '../../api/commands';
import { useCommand } from '../../kit/useCommand';
import { useActionError } from './hooks';
import { ErrorLine, SettingsCard } from './parts';
import { errorText } from './rules';
import { ghostProjects } from '../../frame/data';
import type { RemoteProject } from '../../api/records';
import { relativeTimeMs } from '../../kit/time';

// The team projects still to download; none when the lists cannot be read.
async function loadOffer(): Promise<{ projects: RemoteProject[]; error: string | null }> {
  try {
    const [remote, folders] = await Promise.all([vembleListRemote(), workspaceFolders()]);
    return { projects: ghostProjects(remote ?? [], folders ?? []), error: null };
  } catch (e) {
    return { projects: [], error: errorText(e) };
  }
}

export function TeamProjectsCard() {
  const { t } = useI18n();
  const offer = useCommand(loadOffer, []);
  const load = offer.reload;
  const projects = offer.value?.projects ?? null;
  const [failed, setFailed] = useActionError(offer.value);
  const error = failed !== undefined ? failed : (offer.value?.error ?? null);
  const [downloading, setDownloading] = useState<number | null>(null);

  const download = async (p: RemoteProject) => {
    setDownloading(p.id);
    setFailed(null);
    try {
      await vembleAdopt(p.id, p.name);
      await load();
    } catch (e) {
      setFailed(errorText(e));
    } finally {
      setDownloading(null);
    }
  };

  return (
    <SettingsCard
      testId="settings-team-projects"
      title={t('teamProjects.title')}
      text={t('teamProjects.text')}
      right={
        <Button disabled={downloading != null} onClick={() => void load()}>
          {t('teamProjects.refresh')}
        </Button>
      }
    >
      {projects == null ? (
        <Text size="sm" c="dimmed">
          {t('common.loading')}
        </Text>
      ) : (
        <>
          {error != null && <ErrorLine testId="team-projects-error">{t('common.error', { message: error })}</ErrorLine>}
          {projects.length === 0 && error == null && (
            <Text size="sm" c="dimmed">
              {t('teamProjects.allLocal')}
            </Text>
          )}
          {projects.map((p) => (
            <Group key={p.id} justify="space-between" wrap="nowrap">
              <Stack gap={0}>
                <Text fw={600} size="sm">
                  {p.name}
                </Text>
                <Text size="xs" c="dimmed">
                  {t('teamProjects.files', { count: p.fileCount })}
                  {p.lastSyncAt ? t('teamProjects.sync', { when: relativeTimeMs(Date.parse(p.lastSyncAt) || 0) }) : ''}
                </Text>
              </Stack>
              <Button disabled={downloading != null} onClick={() => void download(p)}>
                {t(downloading === p.id ? 'teamProjects.downloading' : 'teamProjects.download')}
              </Button>
            </Group>
          ))}
        </>
      )}
    </SettingsCard>
  );
}
