// The Inbox's notes: each open note is a card with a project choice and
// its three ways out (a task, knowledge, the bin); each note converted
// while the screen is open stays as a done card with its Undo. Note texts
// are shown as plain text only, never as markup.
import { Anchor, Group, NativeSelect, Stack, Text } from '@mantine/core';
import { useRef, useState, type ReactNode } from 'react';
import { isErrorCode } from '../../../ui/src/client';
import { useI18n } from '../../../ui/src/i18n';
import { discardInboxItem, noteToKnowledge, noteToTask, openUrl, undoNote } from '../../api/commands';
import type { InboxNote, NoteReceipt, WorkspaceFolder } from '../../api/records';
import { Button, Card, Chip, IconButton } from '../../kit';
import { relativeTime } from '../../kit/time';
import type { Plan } from '../../kit/account';
import {
  acceptable,
  chooseProject,
  doneEffectKey,
  NOTE_PROJECT_KEY,
  openableLink,
  rows,
  snippetWithoutTitle,
  whoKey,
  withDone,
  type Done,
  type OfferedProject,
  type Route,
} from './notes';
import { useRoutes } from './useRoutes';

export interface NotesSectionProps {
  notes: InboxNote[];
  projects: OfferedProject[];
  // Every loaded folder: a done card opens its file only in one of them.
  folders: WorkspaceFolder[];
  plan: Plan;
  onOpenFile: (path: string) => void;
  reload: () => Promise<void> | void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function readLast(): string | null {
  try {
    return window.localStorage.getItem(NOTE_PROJECT_KEY);
  } catch {
    return null;
  }
}

function storeLast(name: string) {
  try {
    window.localStorage.setItem(NOTE_PROJECT_KEY, name);
  } catch {
    // A page without storage simply forgets the choice.
  }
}

export function NotesSection({ notes, projects, folders, plan, onOpenFile, reload }: NotesSectionProps) {
  const { t } = useI18n();
  const [done, setDone] = useState<Done[]>([]);
  const [picked, setPicked] = useState<Record<string, string>>({});
  const [last, setLast] = useState<string | null>(readLast);
  const [accepting, setAccepting] = useState(false);
  const [acceptMessage, setAcceptMessage] = useState<string | null>(null);
  const routes = useRoutes(notes, projects);
  // The notes as last loaded, read by a run that outlives the render it began in.
  const listed = useRef(notes);
  listed.current = notes;

  const pick = (path: string, name: string) => {
    setPicked((m) => ({ ...m, [path]: name }));
    setLast(name);
    storeLast(name);
  };
  const converted = (item: InboxNote, receipt: NoteReceipt) => setDone((d) => withDone(d, { item, receipt }));
  const undone = (path: string) => setDone((d) => d.filter((p) => p.item.path !== path));

  const toAccept = acceptable(notes, routes, projects);
  const acceptAll = async () => {
    setAccepting(true);
    setAcceptMessage(null);
    let count = 0;
    try {
      for (const n of toAccept) {
        if (!listed.current.some((m) => m.path === n.path)) continue;
        const route = routes.get(n.path);
        if (!route?.project) continue;
        try {
          converted(n, await noteToTask(n.path, route.project));
          count++;
        } catch (e) {
          // A note someone else took away meanwhile is no longer listed: passed over.
          if (isErrorCode(e, 'note_gone')) continue;
          setAcceptMessage(t('inbox.notes.acceptStopped', { count, message: message(e) }));
          return;
        }
      }
      setAcceptMessage(t('inbox.notes.accepted', { count }));
    } finally {
      setAccepting(false);
      await reload();
    }
  };

  const list = rows(notes, done);
  let firstOpen = true;
  return (
    <Stack gap="xs" data-testid="inbox-notes">
      <Group justify="space-between" align="baseline">
        <Text fw={600}>{t('inbox.notes.title')}</Text>
        {toAccept.length > 0 ? (
          <Button tooltip={t('inbox.notes.acceptUlvoHint')} disabled={accepting} onClick={() => void acceptAll()} data-testid="notes-accept-all">
            {t('inbox.notes.acceptUlvo', { count: toAccept.length })}
          </Button>
        ) : (
          <Text size="xs" c="dimmed">
            {t('inbox.notes.source')}
          </Text>
        )}
      </Group>
      {acceptMessage ? (
        <Text size="sm" data-testid="notes-accept-message">
          {acceptMessage}
        </Text>
      ) : null}
      {list.length === 0 ? (
        <Text size="sm" c="dimmed" data-testid="notes-empty">
          {t('inbox.notes.empty')}
        </Text>
      ) : (
        list.map((row) => {
          if ('done' in row) {
            return <DoneCard key={`done:${row.done.item.path}`} pair={row.done} folders={folders} plan={plan} onOpenFile={onOpenFile} onUndone={undone} reload={reload} />;
          }
          const note = row.open;
          const route = routes.get(note.path) ?? null;
          const project = chooseProject(picked[note.path], route, last, projects);
          const showEffect = firstOpen || project === null;
          firstOpen = false;
          return (
            <OpenCard
              key={note.path}
              note={note}
              route={route}
              project={project}
              projects={projects}
              plan={plan}
              showEffect={showEffect}
              onPick={(name) => pick(note.path, name)}
              onConverted={(r) => converted(note, r)}
              reload={reload}
            />
          );
        })
      )}
    </Stack>
  );
}

interface OpenCardProps {
  note: InboxNote;
  route: Route | null;
  project: string | null;
  projects: OfferedProject[];
  plan: Plan;
  showEffect: boolean;
  onPick: (name: string) => void;
  onConverted: (receipt: NoteReceipt) => void;
  reload: () => Promise<void> | void;
}

function OpenCard({ note, route, project, projects, plan, showEffect, onPick, onConverted, reload }: OpenCardProps) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const second = snippetWithoutTitle(note);
  const age = relativeTime(note.captured_at);
  const sharing = projects.find((p) => p.name === project)?.sharing ?? null;

  const convert = async (how: 'task' | 'knowledge') => {
    if (!project || busy) return;
    setBusy(true);
    setError(null);
    try {
      const receipt = await (how === 'task' ? noteToTask(note.path, project) : noteToKnowledge(note.path, project));
      onConverted(receipt);
      setBusy(false);
      await reload();
    } catch (e) {
      setError(t('common.error', { message: message(e) }));
      setBusy(false);
    }
  };
  const discard = async () => {
    try {
      await discardInboxItem(note.path);
    } catch {
      // The reload shows whether the note is still there.
    }
    await reload();
  };

  const meta: ReactNode[] = [];
  if (age) meta.push(<span key="age">{age}</span>);
  if (note.resource) {
    const resource = note.resource;
    meta.push(
      openableLink(resource) ? (
        <Anchor key="src" component="button" size="xs" onClick={() => void openUrl(resource.trim()).catch(() => {})} data-testid="note-source">
          {t('notes.source')}
        </Anchor>
      ) : (
        <span key="src" data-testid="note-source-text">
          {resource}
        </span>
      ),
    );
  }
  if (route) {
    const what = t(route.kind === 'task' ? 'notes.route.task' : 'notes.route.knowledge');
    meta.push(
      <span key="route" data-testid="note-route">
        {route.project ? t('notes.route.withProject', { what, project: route.project }) : t('notes.route.bare', { what })}
      </span>,
    );
  }
  const disabled = busy || project === null;

  return (
    <Card data-testid="note-card" data-note-path={note.path}>
      <Stack gap={4}>
        <Text size="sm" fw={600} data-testid="note-title">
          {note.title}
        </Text>
        {second ? (
          <Text size="sm" c="dimmed" data-testid="note-snippet">
            {second}
          </Text>
        ) : null}
        {meta.length > 0 ? (
          <Text size="xs" c="dimmed" ff="monospace" component="div" data-testid="note-meta">
            {meta.flatMap((m, i) => (i === 0 ? [m] : [<span key={`sep${i}`}> · </span>, m]))}
          </Text>
        ) : null}
        {error ? (
          <Text size="xs" c="red" data-testid="note-error">
            {error}
          </Text>
        ) : null}
        <Group gap="xs" wrap="wrap">
          {projects.length > 1 ? (
            <NativeSelect
              size="xs"
              aria-label={t('common.project')}
              value={project ?? ''}
              onChange={(e) => onPick(e.currentTarget.value)}
              data={projects.map((p) => ({ value: p.name, label: p.name }))}
              data-testid="note-project"
            />
          ) : null}
          <Button primary={route?.kind === 'task'} disabled={disabled} onClick={() => void convert('task')} data-testid="note-to-task">
            {t('notes.toTask')}
          </Button>
          <Button primary={route?.kind === 'knowledge'} disabled={disabled} onClick={() => void convert('knowledge')} data-testid="note-to-knowledge">
            {t('notes.toKnowledge')}
          </Button>
          <IconButton label={t('notes.trash')} danger onClick={() => void discard()} testId="note-trash">
            <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
              <path d="M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.8 6.5v5M9.2 6.5v5" />
            </svg>
          </IconButton>
        </Group>
        {showEffect ? (
          <Text size="xs" c="dimmed" data-testid="note-effect">
            {project === null ? t('notes.noProject') : t('notes.choiceEffect', { project, who: t(whoKey(sharing, plan)) })}
          </Text>
        ) : null}
      </Stack>
    </Card>
  );
}

interface DoneCardProps {
  pair: Done;
  folders: WorkspaceFolder[];
  plan: Plan;
  onOpenFile: (path: string) => void;
  onUndone: (path: string) => void;
  reload: () => Promise<void> | void;
}

function DoneCard({ pair, folders, plan, onOpenFile, onUndone, reload }: DoneCardProps) {
  const { t } = useI18n();
  const { item, receipt } = pair;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const folder = folders.find((f) => f.name === receipt.project) ?? null;
  const task = receipt.kind === 'task';
  const base = folder ? folder.path.replace(/\/+$/, '') : '';
  const target = !folder ? null : task ? `${base}/TASKS.md` : receipt.file ? `${base}/knowledge/${receipt.file}` : null;

  const undo = async () => {
    setBusy(true);
    setError(null);
    try {
      await undoNote(receipt);
      await reload();
      onUndone(item.path);
    } catch (e) {
      setError(t('common.undoFailed', { message: message(e) }));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card data-testid="note-done" data-note-path={item.path}>
      <Stack gap={4}>
        <Group justify="space-between" wrap="nowrap">
          <Text size="sm" fw={600}>
            {item.title}
          </Text>
          <Chip>{t(task ? 'notes.pill.task' : 'notes.pill.knowledge')}</Chip>
        </Group>
        <Text size="xs" c="dimmed" ff="monospace" title={task ? undefined : `knowledge/${receipt.file ?? ''}`} data-testid="note-done-meta">
          {receipt.project} · {task ? 'TASKS.md' : t('notes.projectKnowledge')}
        </Text>
        {error ? (
          <Text size="xs" c="red" data-testid="note-error">
            {error}
          </Text>
        ) : null}
        <Group gap="xs">
          {target ? (
            <Button disabled={busy} onClick={() => onOpenFile(target)} data-testid="note-open">
              {t('common.open')}
            </Button>
          ) : null}
          <Button disabled={busy} onClick={() => void undo()} data-testid="note-undo">
            {t('common.undo')}
          </Button>
        </Group>
        <Text size="xs" c="dimmed">
          {task
            ? t('notes.doneTask', { project: receipt.project })
            : t('notes.doneKnowledge', { project: receipt.project, effect: t(doneEffectKey(folder?.sharing, plan)) })}
        </Text>
      </Stack>
    </Card>
  );
}
