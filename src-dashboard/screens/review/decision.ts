// The review's decision: accept (the file becomes done and its linked task
// moves to the done column), ask for changes (the file goes back to
// draft) or only send the notes. Notes are posted as comments first when
// signed in. A file changed since it was opened is read again instead. The
// decision can be undone until the screen moves on.
import { useEffect, useState, type MutableRefObject } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { addComment, moveTask, readFile, setFileStatus } from '../../api/commands';
import { FILE_STATUSES } from '../../kit/statuses';
import type { Loaded } from './load';
import { projectPlace, readFrontmatter, type LocalNote } from './model';

export type DecisionKind = 'accept' | 'changes' | 'send';

export interface Decision {
  kind: DecisionKind;
  at: Date;
  previous: string;
  moved: { from: { column: string; index: number }; to: { column: string; index: number }; text: string } | null;
  posted: number;
}

export interface DecisionInput {
  path: string;
  loaded: Loaded | null;
  signedIn: boolean;
  notes: MutableRefObject<LocalNote[]>;
  setNotes: (next: LocalNote[]) => void;
  reload: () => Promise<void>;
  // The frame's lists and counts, after the status or the board changed.
  refresh: () => void;
  onDecided: () => void;
}

export interface DecisionState {
  decision: Decision | null;
  busy: boolean;
  error: string | null;
  changedUnderneath: boolean;
  decide: (kind: DecisionKind) => Promise<void>;
  undo: () => Promise<void>;
}

const message = (e: unknown) => String(e instanceof Error ? e.message : e);

export function useDecision({ path, loaded, signedIn, notes, setNotes, reload, refresh, onDecided }: DecisionInput): DecisionState {
  const { t } = useI18n();
  const [decision, setDecision] = useState<Decision | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [changedUnderneath, setChangedUnderneath] = useState(false);
  useEffect(() => {
    setDecision(null);
    setError(null);
    setChangedUnderneath(false);
  }, [path]);

  const decide = async (kind: DecisionKind) => {
    if (busy || !loaded) return;
    const place = projectPlace(path);
    setBusy(true);
    setError(null);
    try {
      const fresh = await readFile(path);
      if (fresh !== loaded.content) {
        setChangedUnderneath(true);
        await reload();
        return;
      }
      const status = readFrontmatter(fresh).fields.status;
      const previous = status && (FILE_STATUSES as readonly string[]).includes(status) ? status : 'review';
      let posted = 0;
      if (signedIn) {
        for (const note of [...notes.current]) {
          await addComment(path, note.text, note.anchor);
          posted++;
          setNotes(notes.current.filter((n) => n !== note));
        }
      }
      let moved: Decision['moved'] = null;
      if (kind === 'accept') {
        await setFileStatus(path, 'done');
        const task = loaded.linked;
        if (task) {
          await moveTask(place.folder, task.column, task.index, task.doneColumn, task.doneCount);
          moved = { from: { column: task.column, index: task.index }, to: { column: task.doneColumn, index: task.doneCount }, text: task.text };
        }
      } else if (kind === 'changes') {
        await setFileStatus(path, 'draft');
      }
      setDecision({ kind, at: new Date(), previous, moved, posted: signedIn ? posted : 0 });
      setChangedUnderneath(false);
      onDecided();
      void reload();
      if (kind !== 'send') refresh();
    } catch (e) {
      setError(t('review.failed', { message: message(e) }));
    } finally {
      setBusy(false);
    }
  };

  const undo = async () => {
    if (!decision || busy) return;
    if (decision.kind === 'send') {
      setDecision(null);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await setFileStatus(path, decision.previous);
      const m = decision.moved;
      if (m) await moveTask(projectPlace(path).folder, m.to.column, m.to.index, m.from.column, m.from.index);
      setDecision(null);
      void reload();
      refresh();
    } catch (e) {
      setError(t('review.failed', { message: message(e) }));
    } finally {
      setBusy(false);
    }
  };

  return { decision, busy, error, changedUnderneath, decide, undo };
}
