// My tasks: the open tasks of every board in the workspace in one list the
// user ticks off, the agent's "looks done" hints beside them, and the
// closed ones below with a way back.
import { Checkbox, Group, Stack, Text, UnstyledButton } from '@mantine/core';
import { useMemo, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { allTasks, moveTask, projectDetail, readTasks, sessionReviewPeek } from '../../api/commands';
import type { ScreenProps } from '../../frame/types';
import { Card, EmptyState, LinkIcon, PageHeader } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import {
  agentHints,
  closedRows,
  groupByProject,
  hasHint,
  linkLabel,
  openRows,
  undoTickPlan,
  type LastTick,
  type TaskRow,
} from './model';
import type { FolderFile } from '../../api/records';
import { resolveLink } from '../project/model';
import './tasks.css';

// Failures that interrupt an action stop the user until read.
function alertBox(message: string): void {
  try {
    window.alert(message);
  } catch {
    // no dialog in this page: nothing else to do
  }
}

const message = (e: unknown) => String(e instanceof Error ? e.message : e);
const NO_HINTS: ReadonlySet<string> = new Set();

export function TasksScreen({ refreshToken, actions }: ScreenProps) {
  const { t, rich } = useI18n();
  const tasks = useCommand(() => allTasks().then((v) => (Array.isArray(v) ? v : []), () => []), [refreshToken]);
  const boards = tasks.value ?? null;
  const loadTasks = tasks.reload;
  const hints = useCommand(() => sessionReviewPeek().then(agentHints, () => new Set<string>()), [refreshToken]).value ?? NO_HINTS;
  const [moving, setMoving] = useState<string | null>(null);
  const [lastTick, setLastTick] = useState<LastTick | null>(null);
  const [showClosed, setShowClosed] = useState(false);

  const open = useMemo(() => openRows(boards ?? []), [boards]);
  const closed = useMemo(() => closedRows(boards ?? []), [boards]);
  const groups = useMemo(() => groupByProject(open), [open]);
  const closedGroups = useMemo(() => groupByProject(closed), [closed]);

  // One move at a time; the moving row shows its box ticked meanwhile.
  const runMove = async (row: TaskRow, work: () => Promise<void>) => {
    if (moving) return;
    setMoving(row.id);
    try {
      await work();
    } finally {
      setMoving(null);
    }
  };

  const tick = (row: TaskRow) =>
    runMove(row, async () => {
      const to = row.done;
      if (!to) return;
      try {
        await moveTask(row.folder, row.column, row.index, to.column, to.index);
      } catch (e) {
        alertBox(t('tasks.completeFailed', { message: message(e) }));
        return;
      }
      setLastTick({ row, landed: to });
      await loadTasks();
      actions.refresh();
    });

  const reopen = (row: TaskRow) =>
    runMove(row, async () => {
      const to = row.reopen;
      if (!to) return;
      try {
        await moveTask(row.folder, row.column, row.index, to.column, to.index);
      } catch (e) {
        alertBox(t('tasks.reopenFailed', { message: message(e) }));
        return;
      }
      await loadTasks();
      actions.refresh();
    });

  const undo = (last: LastTick) =>
    runMove(last.row, async () => {
      try {
        const board = await readTasks(`${last.row.folder}/TASKS.md`);
        const plan = undoTickPlan(board, last);
        if ('changed' in plan) {
          setLastTick(null);
          alertBox(t('tasks.changedMeanwhile'));
          return;
        }
        await moveTask(last.row.folder, plan.from.column, plan.from.index, plan.to.column, plan.to.index);
        setLastTick(null);
        await loadTasks();
        actions.refresh();
      } catch (e) {
        setLastTick(null);
        alertBox(t('common.undoFailed', { message: message(e) }));
      }
    });

  const openLink = async (row: TaskRow) => {
    const link = row.task.links[0];
    if (!link) return;
    let files: FolderFile[];
    try {
      const detail = await projectDetail(row.folder);
      files = Array.isArray(detail?.files) ? detail.files : [];
    } catch (e) {
      alertBox(t('tasks.openFailed', { message: message(e) }));
      return;
    }
    const file = resolveLink(link, files);
    if (file) actions.openFile(file.path);
    else alertBox(t('tasks.linkMissing', { link, project: row.project }));
  };

  if (boards === null)
    return (
      <Stack p="lg" data-testid="tasks-screen">
        <Text size="sm" c="dimmed">
          {t('common.loading')}
        </Text>
      </Stack>
    );

  const quote = (text: string) => t('common.quote', { text });

  return (
    <Stack gap="md" p="lg" maw={860} data-testid="tasks-screen">
      <PageHeader title={t('tasks.title')} subtitle={rich('tasks.subtitle', { count: open.length })} />

      {lastTick ? (
        <Text size="sm" data-testid="tasks-moved">
          {t('tasks.movedTo', { task: quote(lastTick.row.task.text), column: lastTick.landed.column })}{' '}
          <UnstyledButton className="qvx-tasks-link" onClick={() => void undo(lastTick)} disabled={moving !== null} data-testid="tasks-undo">
            {t('common.undo')}
          </UnstyledButton>
        </Text>
      ) : null}

      {open.length === 0 ? <EmptyState>{t('tasks.empty')}</EmptyState> : null}

      {groups.map((g) => (
        <section key={g.key} className="qvx-tasks-group" data-testid={`tasks-project-${g.project}`}>
          <Text fw={600} size="sm" mb={4}>
            {g.project}
          </Text>
          <Card padded={false}>
            {g.rows.map((row) => (
              <OpenRow
                key={row.id}
                row={row}
                moving={moving}
                hinted={hasHint(hints, row)}
                onTick={() => void tick(row)}
                onOpen={() => actions.openProject(`${row.folder}/_project.md`, 'overview', row.task.text)}
                onHint={() => actions.openInbox()}
                onLink={() => void openLink(row)}
              />
            ))}
          </Card>
        </section>
      ))}

      <UnstyledButton className="qvx-tasks-toggle" onClick={() => setShowClosed((s) => !s)} aria-expanded={showClosed} data-testid="tasks-closed-toggle">
        {showClosed ? '▾' : '▸'} {t('tasks.closed')} ({closed.length})
      </UnstyledButton>
      {showClosed
        ? closedGroups.map((g) => (
            <Card key={g.key} padded={false} data-testid={`tasks-closed-${g.project}`}>
              {g.rows.map((row) => (
                <div key={row.id} className="qvx-tasks-row is-closed" data-testid="tasks-closed-row">
                  <div className="qvx-tasks-main">
                    <Text size="sm" td="line-through" c="dimmed">
                      {row.task.text}
                    </Text>
                    <Text size="xs" c="dimmed">
                      {row.project} · {row.column}
                    </Text>
                  </div>
                  {row.reopen ? (
                    <UnstyledButton
                      className="qvx-tasks-link"
                      title={t('tasks.moveBack', { column: row.reopen.column })}
                      disabled={moving !== null}
                      onClick={() => void reopen(row)}
                    >
                      {t('tasks.restore')}
                    </UnstyledButton>
                  ) : null}
                </div>
              ))}
            </Card>
          ))
        : null}
    </Stack>
  );
}

interface OpenRowProps {
  row: TaskRow;
  moving: string | null;
  hinted: boolean;
  onTick: () => void;
  onOpen: () => void;
  onHint: () => void;
  onLink: () => void;
}

function OpenRow({ row, moving, hinted, onTick, onOpen, onHint, onLink }: OpenRowProps) {
  const { t } = useI18n();
  const { task } = row;
  const link = task.links[0];
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();
  const hint = row.done ? t('tasks.markDone', { column: row.done.column }) : t('tasks.noDoneColumn');
  return (
    <div
      className="qvx-tasks-row is-clickable"
      role="button"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          onOpen();
        }
      }}
      data-testid="tasks-row"
    >
      <span onClick={stop} title={hint}>
        <Checkbox
          size="xs"
          aria-label={hint}
          checked={moving === row.id}
          disabled={!row.done || moving !== null}
          onChange={onTick}
        />
      </span>
      <div className="qvx-tasks-main">
        <Text size="sm">{task.text}</Text>
        <Text size="xs" c="dimmed">
          {task.assignee ? `@${task.assignee} · ` : ''}
          {row.column}
          {task.due ? t('tasks.due', { date: task.due }) : ''}
        </Text>
      </div>
      <Group gap={6} wrap="nowrap" onClick={stop}>
        {hinted ? (
          <UnstyledButton className="qvx-tasks-hint" title={t('tasks.agentHintTitle')} onClick={onHint} data-testid="tasks-hint">
            {t('tasks.agentHint')}
          </UnstyledButton>
        ) : null}
        {link ? (
          <UnstyledButton className="qvx-tasks-linkbtn" title={t('tasks.openLink', { link })} onClick={onLink} data-testid="tasks-link">
            <LinkIcon /> {linkLabel(link)}
          </UnstyledButton>
        ) : null}
      </Group>
    </div>
  );
}
