// Review: one document as a paragraph diff against its last different
// stored version, notes on paragraphs kept on this computer until the
// review ends, and the decision that sets the file's status and ticks the
// task that links the file.
import { Group, Stack, Text, Title, UnstyledButton } from '@mantine/core';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { addComment, fileHistory, moveTask, readComments, readFile, readTasks, readVersion, setFileStatus } from '../../api/commands';
import type { ScreenProps } from '../../frame/types';
import { Button, StatusBadge, TextArea } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { anchorOf, paragraphDiff, paragraphOf, plainParagraphs, type Paragraph, type Segment } from './diff';
import {
  askIsAbout,
  bodyOf,
  chooseVersions,
  isOwnFile,
  linkedTask,
  loadNotes,
  projectPlace,
  readFrontmatter,
  reviewMeta,
  signature,
  sinceDay,
  stampDay,
  storeNotes,
  type AgentAsk,
  type LinkedTask,
  type LocalNote,
  type ReadVersion,
  type ReviewMeta,
  type VersionEntry,
} from './model';
import type { Comment, Identity } from '../../api/records';
import { relativeTime, relativeTimeMs } from '../../kit/time';
import { FILE_STATUSES, fileStatusLabel } from '../../kit/statuses';
import './review.css';

// Only the newest few versions are compared; older ones rarely matter to a
// review and each is a read.
const VERSIONS_READ = 8;

interface Loaded {
  content: string;
  meta: ReviewMeta;
  body: string;
  base: ReadVersion | null;
  current: ReadVersion | null;
  comments: Comment[];
  linked: LinkedTask | null;
}

type DecisionKind = 'accept' | 'changes' | 'send';

interface Decision {
  kind: DecisionKind;
  at: Date;
  previous: string;
  moved: { from: { column: string; index: number }; to: { column: string; index: number }; text: string } | null;
  posted: number;
}

interface NoteTarget {
  anchor: string;
  number: number | null;
}

const message = (e: unknown) => String(e instanceof Error ? e.message : e);
const isSignedIn = (identity: Identity | null): identity is Identity => !!identity;

async function loadReview(path: string, signedIn: boolean): Promise<Loaded> {
  const content = await readFile(path);
  const fm = readFrontmatter(content);
  const body = fm.body.trim();

  let entries: VersionEntry[] = [];
  try {
    const h = await fileHistory(path);
    entries = Array.isArray(h) ? h.slice(0, VERSIONS_READ) : [];
  } catch {
    entries = [];
  }
  const versions: ReadVersion[] = [];
  for (const e of entries) {
    try {
      versions.push({ id: e.id, ts: e.ts, author: e.author ?? null, body: bodyOf(await readVersion(path, e.id)) });
    } catch {
      // an unreadable version is skipped
    }
  }
  const { base, current } = chooseVersions(body, versions);

  let comments: Comment[] = [];
  if (signedIn) comments = await readComments(path).then((c) => (Array.isArray(c) ? c : []), () => []);

  const place = projectPlace(path);
  let linked: LinkedTask | null = null;
  try {
    linked = linkedTask(await readTasks(`${place.folder}/TASKS.md`), place.rel);
  } catch {
    linked = null;
  }
  return { content, meta: reviewMeta(fm.fields), body, base, current, comments, linked };
}

export function ReviewScreen({ view, identity, approvals, refreshToken, actions }: ScreenProps) {
  const path = 'path' in view ? view.path : '';
  const { t } = useI18n();
  const user = isSignedIn(identity) ? identity : null;
  const signedIn = user !== null;

  const review = useCommand(() => loadReview(path, signedIn), [path, signedIn, refreshToken]);
  const loaded = review.value ?? null;
  const openError = review.error != null ? message(review.error) : null;
  const reload = review.reload;
  const forget = review.set;
  const [notes, setNotesState] = useState<LocalNote[]>(() => loadNotes(path));
  const [target, setTarget] = useState<NoteTarget | null>(null);
  const [draft, setDraft] = useState('');
  const [decision, setDecision] = useState<Decision | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [changedUnderneath, setChangedUnderneath] = useState(false);

  const notesRef = useRef(notes);
  const setNotes = useCallback(
    (next: LocalNote[]) => {
      notesRef.current = next;
      setNotesState(next);
      storeNotes(path, next);
    },
    [path],
  );
  useEffect(() => {
    const stored = loadNotes(path);
    notesRef.current = stored;
    setNotesState(stored);
    forget(undefined);
    setDecision(null);
    setTarget(null);
    setError(null);
    setChangedUnderneath(false);
  }, [path, forget]);

  const diff = useMemo(() => {
    if (!loaded) return { paragraphs: [] as Paragraph[], sideBySide: null as string[] | null };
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
  const bar = (
    <div className="qvx-review-bar">
      <Button onClick={actions.back} tooltip={t('review.back')} aria-label={t('review.back')} data-testid="review-back">
        ←
      </Button>
      <Text size="sm" fw={600} className="qvx-review-path">
        {path.split('/').filter(Boolean).slice(-3).join(' / ')}
      </Text>
    </div>
  );

  if (openError !== null)
    return (
      <div className="qvx-review" data-testid="review-screen">
        {bar}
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
        {bar}
        <Text p="lg" size="sm" c="dimmed">
          {t('common.loading')}
        </Text>
      </div>
    );

  const { meta } = loaded;
  const own = isOwnFile(meta.author, user);
  const who = meta.author ?? t('review.authorFallback');
  const place = projectPlace(path);

  // ---- notes and comments by paragraph ----
  const paragraphs = diff.paragraphs;
  const active = loaded.comments.filter((c) => c.status === 'active');
  const byParagraph = paragraphs.map(() => ({ notes: [] as { note: LocalNote; at: number }[], comments: [] as Comment[] }));
  const whole = { notes: [] as { note: LocalNote; at: number }[], comments: [] as Comment[] };
  notes.forEach((note, at) => {
    const i = paragraphOf(note.anchor, paragraphs);
    (i < 0 ? whole : byParagraph[i]).notes.push({ note, at });
  });
  for (const c of active) {
    const i = paragraphOf(c.anchor, paragraphs);
    (i < 0 ? whole : byParagraph[i]).comments.push(c);
  }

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

  // ---- decisions ----
  const decide = async (kind: DecisionKind) => {
    if (busy) return;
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
        for (const note of [...notesRef.current]) {
          await addComment(path, note.text, note.anchor);
          posted++;
          setNotes(notesRef.current.filter((n) => n !== note));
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
      setTarget(null);
      void reload();
      // The status and the board changed: the frame's lists and counts too.
      if (kind !== 'send') actions.refresh();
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
      if (m) await moveTask(place.folder, m.to.column, m.to.index, m.from.column, m.from.index);
      setDecision(null);
      void reload();
      actions.refresh();
    } catch (e) {
      setError(t('review.failed', { message: message(e) }));
    } finally {
      setBusy(false);
    }
  };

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

  const quote = (text: string) => t('common.quote', { text });
  const focusAsk = () => {
    const tab = asks[0]?.tabId;
    if (tab) actions.focusTab?.(tab);
  };

  const legendAuthor = loaded.current?.author ?? meta.author ?? t('review.author');
  const legendWhen = loaded.current ? ` · ${relativeTime(loaded.current.ts)}` : '';

  return (
    <div className="qvx-review" data-testid="review-screen">
      <div className="qvx-review-bar">
        <Button onClick={actions.back} tooltip={t('review.back')} aria-label={t('review.back')} data-testid="review-back">
          ←
        </Button>
        <Text size="sm" fw={600} className="qvx-review-path">
          {path.split('/').filter(Boolean).slice(-3).join(' / ')}
        </Text>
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
      </div>

      {changedUnderneath ? (
        <div className="qvx-review-notice" role="status" data-testid="review-changed">
          {t('review.changedUnderneath')}
        </div>
      ) : null}
      {asks.length > 0 && !decision ? (
        <div className="qvx-review-notice" data-testid="review-agent-waits">
          {t('review.agentWaits')}{' '}
          <UnstyledButton className="qvx-review-link" onClick={focusAsk}>
            {t('review.sessionTab')}
          </UnstyledButton>
        </div>
      ) : null}
      {asks.length > 0 && decision ? (
        <div className={`qvx-review-notice${decision.kind === 'send' ? '' : ' is-confirm'}`} data-testid="review-agent-may-write">
          {t('review.agentMayWrite')}{' '}
          <UnstyledButton className="qvx-review-link" onClick={focusAsk}>
            {t('review.backToSession')}
          </UnstyledButton>
          .
        </div>
      ) : null}

      <div className="qvx-review-body">
        <main className="qvx-review-doc" data-testid="review-doc">
          <Text size="xs" c="dimmed" mb="sm" data-testid="review-legend">
            {loaded.base ? t('review.changes', { author: legendAuthor, when: legendWhen }) : t('review.noPrevious')}
          </Text>
          <div className={diff.sideBySide ? 'qvx-review-sides' : undefined}>
            {diff.sideBySide ? (
              <div className="qvx-review-plain" data-testid="review-base-plain">
                {diff.sideBySide.join('\n\n')}
              </div>
            ) : null}
            <div>
              {paragraphs.map((p, i) => {
                const count = byParagraph[i].notes.length + byParagraph[i].comments.length;
                const selected = target !== null && target.anchor === anchorOf(p.text) && target.number === p.number;
                return (
                  <div key={i} className={`qvx-review-para is-${p.kind}${selected ? ' is-target' : ''}`} data-testid="review-paragraph" data-kind={p.kind}>
                    <UnstyledButton
                      className="qvx-review-gutter"
                      title={t('review.addNoteHint')}
                      onClick={() => select(p)}
                      disabled={decision !== null}
                      data-testid="review-gutter"
                    >
                      <span>{p.number ?? '–'}</span>
                      {count > 0 ? <span className="qvx-review-count">{count}</span> : <span className="qvx-review-add">{t('review.addNote')}</span>}
                    </UnstyledButton>
                    <div className="qvx-review-text">
                      <ParagraphView p={p} plain={diff.sideBySide !== null} />
                    </div>
                  </div>
                );
              })}
            </div>
          </div>
        </main>

        <aside className="qvx-review-margin" aria-label={t('review.marginLabel')} title={t('review.marginTitle')} data-testid="review-margin">
          <Text fw={600} size="sm" mb="xs">
            {t('review.margin')}
          </Text>
          {target && !decision ? (
            <div className="qvx-review-form" data-testid="review-note-form">
              <Text size="xs" fw={600}>
                {t('review.noteFor', { target: target.number !== null ? String(target.number) : t('review.removedParagraph') })}
              </Text>
              <TextArea
                minRows={3}
                maxRows={3}
                autosize={false}
                rows={3}
                placeholder={t('review.notePlaceholder')}
                value={draft}
                onChange={(e) => setDraft(e.currentTarget.value)}
                data-testid="review-note-input"
              />
              <Group gap="xs" justify="flex-end">
                <Button
                  onClick={() => {
                    setTarget(null);
                    setDraft('');
                  }}
                >
                  {t('common.cancel')}
                </Button>
                <Button primary disabled={draft.trim() === ''} onClick={saveNote} data-testid="review-save-note">
                  {t('review.saveNote')}
                </Button>
              </Group>
            </div>
          ) : null}
          {whole.notes.length + whole.comments.length > 0 ? (
            <div className="qvx-review-block" data-testid="review-whole-file">
              <Text size="xs" fw={600}>
                {t('review.wholeFile')}
              </Text>
              <MarginItems comments={whole.comments} notes={whole.notes} decided={decision !== null} onRemove={removeNote} />
            </div>
          ) : null}
          {paragraphs.map((p, i) =>
            byParagraph[i].notes.length + byParagraph[i].comments.length > 0 ? (
              <div key={i} className="qvx-review-block is-clickable" onClick={() => select(p)} data-testid="review-margin-block">
                <Text size="xs" fw={600}>
                  {p.number ?? '–'}
                </Text>
                <MarginItems comments={byParagraph[i].comments} notes={byParagraph[i].notes} decided={decision !== null} onRemove={removeNote} />
              </div>
            ) : null,
          )}
          <Text size="xs" c="dimmed" mt="md">
            {signedIn ? t('review.notesStayAccount') : t('review.notesStay')}
          </Text>
        </aside>
      </div>

      <footer className="qvx-review-decision" data-testid="review-decision">
        {error ? (
          <Text size="sm" c="red" data-testid="review-error">
            {error}
          </Text>
        ) : null}
        {own && !decision ? (
          <Text size="sm" data-testid="review-own-file">
            {t('review.ownFile', { reviewer: meta.reviewer ?? t('review.reviewerFallback') })}
          </Text>
        ) : decision ? (
          <Group gap="sm" align="center" data-testid="review-decided">
            {decision.kind === 'send' ? (
              <StatusBadge tone="blue">{t('review.notesSent')}</StatusBadge>
            ) : (
              <span className={`qvx-review-stamp is-${decision.kind}`} data-testid="review-stamp">
                {[t(decision.kind === 'accept' ? 'review.stampAccept' : 'review.stampChanges'), stampDay(decision.at), signature(user)].filter(Boolean).join(' · ')}
              </span>
            )}
            <Text size="sm" data-testid="review-outcome">
              {decision.kind === 'accept' ? t('review.doneAccept', { name: fileName }) : decision.kind === 'changes' ? t('review.doneChanges') : t('review.doneSend')}
              {decision.moved ? t('review.taskDone', { task: quote(decision.moved.text) }) : ''}
              {decision.posted > 0 ? t('review.posted', { count: decision.posted }) : ''}
            </Text>
            <Button onClick={() => void undo()} disabled={busy} data-testid="review-undo">
              {decision.kind === 'send' ? t('review.keepReviewing') : t('common.undo')}
            </Button>
          </Group>
        ) : (
          <Group gap="lg" align="flex-start">
            <Choice
              label={t('review.accept')}
              primary
              disabled={busy}
              onClick={() => void decide('accept')}
              testId="review-accept"
              effect={
                (signedIn ? t(notes.length > 0 ? 'review.effectAcceptNotes' : 'review.effectAccept', { who }) : t('review.effectAcceptLocal')) +
                (loaded.linked ? t('review.effectTask', { task: quote(loaded.linked.text) }) : '')
              }
            />
            <Choice
              label={t('review.requestChanges')}
              disabled={busy}
              onClick={() => void decide('changes')}
              testId="review-changes"
              effect={signedIn ? t('review.effectChanges', { who, count: notes.length }) : t('review.effectChangesLocal', { count: notes.length })}
            />
            {signedIn ? (
              <Choice
                label={t('review.sendNotes')}
                disabled={busy || notes.length === 0}
                onClick={() => void decide('send')}
                testId="review-send"
                effect={t('review.effectSend', { who })}
              />
            ) : null}
          </Group>
        )}
      </footer>
    </div>
  );
}

function Choice({ label, effect, primary, disabled, onClick, testId }: { label: string; effect: string; primary?: boolean; disabled: boolean; onClick: () => void; testId: string }) {
  return (
    <div className="qvx-review-choice">
      <Button primary={primary} disabled={disabled} onClick={onClick} data-testid={testId}>
        {label}
      </Button>
      <Text size="xs" c="dimmed" mt={4}>
        {effect}
      </Text>
    </div>
  );
}

function MarginItems({ comments, notes, decided, onRemove }: { comments: Comment[]; notes: { note: LocalNote; at: number }[]; decided: boolean; onRemove: (at: number) => void }) {
  const { t } = useI18n();
  return (
    <>
      {comments.map((c) => (
        <div key={c.id} className="qvx-review-item" data-testid="review-comment">
          <Text size="xs" c="dimmed">
            {c.author_name ?? ''}
            {c.created_at ? ` · ${relativeTimeMs(c.created_at)}` : ''}
          </Text>
          <Text size="sm">{c.text}</Text>
        </div>
      ))}
      {notes.map(({ note, at }) => (
        <div key={at} className="qvx-review-item is-local" data-testid="review-local-note">
          <Text size="xs" c="dimmed">
            {t('review.localNote')}
            {!decided ? (
              <>
                {' · '}
                <UnstyledButton
                  className="qvx-review-link"
                  onClick={(e) => {
                    e.stopPropagation();
                    onRemove(at);
                  }}
                >
                  {t('review.remove')}
                </UnstyledButton>
              </>
            ) : null}
          </Text>
          <Text size="sm">{note.text}</Text>
        </div>
      ))}
    </>
  );
}

const HEADING = /^(#{1,6})[ \t]+/;
const hideMarks = (s: string) => s.replace(/\*\*|__|`/g, '');

// A paragraph as text: headings as headings without their marks, emphasis
// marks and backticks hidden, insertions highlighted, deletions struck.
function ParagraphView({ p, plain }: { p: Paragraph; plain: boolean }) {
  const level = HEADING.exec(p.text)?.[1].length ?? 0;
  let content: ReactNode;
  if (p.kind === 'changed' && !plain) content = <Segments words={p.words} />;
  else content = hideMarks(p.text.replace(HEADING, ''));
  if (p.kind === 'removed') content = <del>{content}</del>;
  if (level > 0)
    return (
      <Title order={Math.min(level, 6) as 1 | 2 | 3 | 4 | 5 | 6} className="qvx-review-heading">
        {content}
      </Title>
    );
  return <div className="qvx-review-prose">{content}</div>;
}

// Heading marks at the very start of either side are hidden too.
function Segments({ words }: { words: Segment[] }) {
  let oldAt = 0;
  let newAt = 0;
  return (
    <>
      {words.map((w, i) => {
        const atStart = w.kind === 'del' ? oldAt === 0 : w.kind === 'ins' ? newAt === 0 : oldAt === 0 && newAt === 0;
        const text = hideMarks(atStart ? w.text.replace(HEADING, '') : w.text);
        if (w.kind !== 'ins') oldAt += w.text.length;
        if (w.kind !== 'del') newAt += w.text.length;
        if (w.kind === 'ins')
          return (
            <ins key={i} className="qvx-review-ins">
              {text}
            </ins>
          );
        if (w.kind === 'del')
          return (
            <del key={i} className="qvx-review-del">
              {text}
            </del>
          );
        return <span key={i}>{text}</span>;
      })}
    </>
  );
}
