// The History screen: the user's recent decisions from the activity log,
// grouped by day, with Undo for the entries that can be reversed.
import { Anchor, Group, NativeSelect, Stack, Text, Tooltip } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { activityList, runActivityUndo } from '../../api/commands';
import { useEvent } from '../../frame/useEvent';
import { Card, PageHeader } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { dayGroups, projectsOf, sentence, timeLabel, undoOf } from './rules';
import type { Activity } from '../../api/records';
import './history.css';

export interface HistoryScreenProps {
  refreshToken: number;
  onOpenFile: (path: string) => void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function HistoryScreen({ refreshToken, onOpenFile }: HistoryScreenProps) {
  const { t } = useI18n();
  const activity = useCommand(() => activityList(null).then((v) => (Array.isArray(v) ? v : []), () => []), [refreshToken]);
  const entries = activity.value ?? null;
  const load = activity.reload;
  const [project, setProject] = useState('');
  const [running, setRunning] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  useEvent('curation-changed', () => void load());

  const undo = async (e: Activity) => {
    const d = undoOf(e);
    if (!d || running !== null) return;
    setRunning(e.id);
    setErrors(({ [e.id]: _, ...rest }) => rest);
    try {
      await runActivityUndo(d);
      await load();
    } catch (err) {
      setErrors((m) => ({ ...m, [e.id]: t('history.undoFailed', { reason: message(err) }) }));
    } finally {
      setRunning(null);
    }
  };

  if (entries === null) {
    return (
      <Stack p="lg" data-testid="history-screen">
        <Text c="dimmed">{t('common.loading')}</Text>
      </Stack>
    );
  }

  const projects = projectsOf(entries);
  const filter = projects.length >= 2 && projects.includes(project) ? project : '';
  const shown = filter ? entries.filter((e) => e.project === filter) : entries;
  const groups = dayGroups(shown, new Date(), t);

  return (
    <Stack gap="md" p="lg" maw={900} data-testid="history-screen">
      <PageHeader
        title={t('history.title')}
        subtitle={t('history.subtitle')}
        right={
          projects.length >= 2 ? (
            <NativeSelect
              size="xs"
              label={t('history.projectFilter')}
              value={filter}
              onChange={(ev) => setProject(ev.currentTarget.value)}
              data={[{ value: '', label: t('history.allProjects') }, ...projects.map((p) => ({ value: p, label: p }))]}
              data-testid="history-project-filter"
            />
          ) : null
        }
      />
      {groups.length === 0 ? (
        <Card data-testid="history-empty">
          <Text size="sm" c="dimmed">
            {t('history.empty')}
          </Text>
        </Card>
      ) : (
        groups.map((g, gi) => (
          <Stack key={`${g.label}-${gi}`} gap={6} data-testid="history-day">
            <Text size="sm" fw={600} c="dimmed">
              {g.label}
            </Text>
            <Card padded={false}>
              {g.entries.map((e) => (
                <Row
                  key={e.id}
                  entry={e}
                  showProject={!filter}
                  error={errors[e.id]}
                  busy={running !== null}
                  onUndo={() => void undo(e)}
                  onOpen={onOpenFile}
                />
              ))}
            </Card>
          </Stack>
        ))
      )}
    </Stack>
  );
}

function Row({ entry, showProject, error, busy, onUndo, onOpen }: { entry: Activity; showProject: boolean; error?: string; busy: boolean; onUndo: () => void; onOpen: (path: string) => void }) {
  const { t } = useI18n();
  const undone = entry.undone_at !== undefined && entry.undone_at !== null;
  const undoable = undoOf(entry) !== null;
  const target = typeof entry.target === 'string' && entry.target !== '' ? entry.target : null;
  const shareHint = entry.kind === 'fact_share' || entry.kind === 'doc_fact_share';
  const undoButton = (
    <Anchor component="button" size="sm" disabled={busy} onClick={onUndo} data-testid="history-undo" className="qvx-history-link">
      {t('common.undo')}
    </Anchor>
  );
  return (
    <div className="qvx-history-row" data-testid="history-entry" data-entry-id={entry.id}>
      <Text size="sm" c="dimmed" className="qvx-history-time">
        {timeLabel(entry.ts)}
      </Text>
      <div className="qvx-grow">
        <Text size="sm" c={undone ? 'dimmed' : undefined} data-testid="history-sentence">
          {sentence(entry, t)}
        </Text>
        {showProject && entry.project ? (
          <Text size="xs" c="dimmed">
            {entry.project}
          </Text>
        ) : null}
        {error ? (
          <Text size="xs" c="red" data-testid="history-undo-error">
            {error}
          </Text>
        ) : null}
      </div>
      <Group gap="sm" wrap="nowrap">
        {target && !undone ? (
          <Anchor component="button" size="sm" onClick={() => onOpen(target)} data-testid="history-open" className="qvx-history-link">
            {t('common.open')}
          </Anchor>
        ) : null}
        {undone ? (
          <Text size="xs" c="dimmed" data-testid="history-undone">
            {t('history.undoneAt', { time: timeLabel(entry.undone_at as number) })}
          </Text>
        ) : undoable ? (
          shareHint ? (
            <Tooltip label={t('history.undoShareHint')} multiline w={320} openDelay={300} withinPortal>
              {undoButton}
            </Tooltip>
          ) : (
            undoButton
          )
        ) : null}
      </Group>
    </div>
  );
}
