// Review: one document as a paragraph diff against its last different
// stored version, notes on paragraphs kept on this computer until the
// review ends, and the decision that sets the file's status and ticks the
// task that links the file.
import { Stack, Text } from '@mantine/core';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import type { Identity } from '../../api/records';
import type { ScreenProps } from '../../frame/types';
import { Button, StatusBadge } from '../../kit';
import { fileStatusLabel } from '../../kit/statuses';
import { relativeTime } from '../../kit/time';
import { useCommand } from '../../kit/useCommand';
import { useDecision } from './decision';
import { anchorOf, paragraphDiff, plainParagraphs, type Paragraph, type ParagraphDiff } from './diff';
import { loadReview } from './load';
import { askIsAbout, isOwnFile, loadNotes, placeNotes, signature, sinceDay, storeNotes, type AgentAsk, type LocalNote } from './model';
import { ReviewBar } from './ReviewBar';
import { ReviewDecision } from './ReviewDecision';
import { ReviewDocument, type NoteTarget } from './ReviewDocument';
import { ReviewMargin } from './ReviewMargin';
import { ReviewNotices } from './ReviewNotices';
import './review.css';

const message = (e: unknown) => String(e instanceof Error ? e.message : e);
const isSignedIn = (identity: Identity | null): identity is Identity => !!identity;
const NO_DIFF: ParagraphDiff = { paragraphs: [], sideBySide: null };

export function ReviewScreen({ view, identity, approvals, refreshToken, actions }: ScreenProps) {
  const path = 'path' in view ? view.path : '';
  const { t } = useI18n();
  const user = isSignedIn(identity) ? identity : null;
  const signedIn = user !== null;

  const review = useCommand(() => loadReview(path, signedIn), [path, signedIn, refreshToken]);
  const loaded = review.value ?? null;
  const openError = review.error != null ? message(review.error) : null;
  const forget = review.set;

  // ---- local notes ----
  const [notes, setNotesState] = useState<LocalNote[]>(() => loadNotes(path));
  const [target, setTarget] = useState<NoteTarget | null>(null);
  const [draft, setDraft] = useState('');
  const notesRef = useRef(notes);
  const setNotes = useCallback(
    (next: LocalNote[]) => {
      notesRef.current = next;
      setNotesState(next);
      storeNotes(path, next);
    },
    [path],
  );
  // Another file starts afresh.
  useEffect(() => {
    const stored = loadNotes(path);
    notesRef.current = stored;
    setNotesState(stored);
    forget(undefined);
    setTarget(null);
  }, [path, forget]);

  const { decision, busy, error, changedUnderneath, decide, undo } = useDecision({
    path,
    loaded,
    signedIn,
    notes: notesRef,
    setNotes,
    reload: review.reload,
    refresh: actions.refresh,
    onDecided: () => setTarget(null),
  });

  const diff = useMemo(() => {
    if (!loaded) return NO_DIFF;
    return loaded.base ? paragraphDiff(loaded.base.body, loaded.body) : { paragraphs: plainParagraphs(loaded.body), sideBySide: null };
  }, [loaded]);

  const asks: AgentAsk[] = useMemo(
    () =>
      approvals
        .map((a) => ({ projectPath: a.project_path, prompt: a.prompt ?? null, title: a.title, tabId: a.tabId ?? a.key.replace(/^agent:/, '') }))
        .filter((a) => askIsAbout(a, path)),
    [approvals, path],
  );

  const fileName = path.slice(path.lastIndexOf('/') + 1);

  if (openError !== null)
    return (
      <div className="qvx-review" data-testid="review-screen">
        <ReviewBar path={path} onBack={actions.back} />
        <Stack p="lg" gap="xs" data-testid="review-open-failed">
          <Text c="red">{t('review.openFailed', { message: openError })}</Text>
          <Text size="xs" c="dimmed">
            {path}
          </Text>
        </Stack>
      </div>
    );
  if (!loaded)
    return (
      <div className="qvx-review" data-testid="review-screen">
        <ReviewBar path={path} onBack={actions.back} />
        <Text p="lg" size="sm" c="dimmed">
          {t('common.loading')}
        </Text>
      </div>
    );

  const { meta } = loaded;
  const own = isOwnFile(meta.author, user);
  const who = meta.author ?? t('review.authorFallback');
  const { whole, byParagraph } = placeNotes(diff.paragraphs, notes, loaded.comments);

  const select = (p: Paragraph) => {
    if (decision) return;
    setTarget({ anchor: anchorOf(p.text), number: p.number });
  };
  const saveNote = () => {
    const text = draft.trim();
    if (!target || !text) return;
    setNotes([...notesRef.current, { anchor: target.anchor, text }]);
    setDraft('');
    setTarget(null);
  };
  const removeNote = (at: number) => setNotes(notesRef.current.filter((_, i) => i !== at));

  // ---- the bar ----
  const pillStatus = decision?.kind === 'accept' ? 'done' : decision?.kind === 'changes' ? 'draft' : meta.status;
  const since = meta.requested ? sinceDay(meta.requested) : null;
  const sinceText = since
    ? since.key === 'review.sinceDay'
      ? t(since.key, { day: `${t(`dates.weekdayShort.${since.weekday}`)} ${since.day}` })
      : t(since.key)
    : '';
  let asking = '';
  if (!decision) {
    if (own) asking = t('review.ownWaiting') + (meta.reviewer ? ` · ${meta.reviewer}` : '');
    else if (signedIn && meta.author) asking = t('review.asks', { author: meta.author });
    if (asking && sinceText) asking += ` · ${sinceText}`;
  }

  const focusAsk = () => {
    const tab = asks[0]?.tabId;
    if (tab) actions.focusTab?.(tab);
  };

  const legendAuthor = loaded.current?.author ?? meta.author ?? t('review.author');
  const legendWhen = loaded.current ? ` · ${relativeTime(loaded.current.ts)}` : '';

  return (
    <div className="qvx-review" data-testid="review-screen">
      <ReviewBar path={path} onBack={actions.back}>
        <span data-testid="review-status">
          <StatusBadge status={pillStatus}>{t(fileStatusLabel(pillStatus))}</StatusBadge>
        </span>
        {asking ? (
          <Text size="xs" c="dimmed" data-testid="review-asking">
            {asking}
          </Text>
        ) : null}
        <span className="qvx-review-spacer" />
        <Text size="xs" c="dimmed" data-testid="review-notes-count">
          {t('review.notesCount', { count: notes.length })}
        </Text>
        <Button onClick={() => actions.openEdit(path)}>{t('review.edit')}</Button>
      </ReviewBar>

      <ReviewNotices changedUnderneath={changedUnderneath} agentWaits={asks.length > 0} decided={decision?.kind ?? null} onFocusAgent={focusAsk} />

      <div className="qvx-review-body">
        <ReviewDocument
          legend={loaded.base ? t('review.changes', { author: legendAuthor, when: legendWhen }) : t('review.noPrevious')}
          diff={diff}
          counts={byParagraph.map((g) => g.notes.length + g.comments.length)}
          target={target}
          decided={decision !== null}
          onSelect={select}
        />
        <ReviewMargin
          paragraphs={diff.paragraphs}
          whole={whole}
          byParagraph={byParagraph}
          target={target}
          draft={draft}
          onDraft={setDraft}
          onCancel={() => {
            setTarget(null);
            setDraft('');
          }}
          onSave={saveNote}
          decided={decision !== null}
          signedIn={signedIn}
          onSelect={select}
          onRemove={removeNote}
        />
      </div>

      <ReviewDecision
        error={error}
        own={own}
        reviewer={meta.reviewer}
        decision={decision}
        busy={busy}
        signedIn={signedIn}
        who={who}
        fileName={fileName}
        signature={signature(user)}
        notes={notes.length}
        linkedTask={loaded.linked?.text ?? null}
        onDecide={(kind) => void decide(kind)}
        onUndo={() => void undo()}
      />
    </div>
  );
}
