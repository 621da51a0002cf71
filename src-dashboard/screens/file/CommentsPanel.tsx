// The team's comments on one Markdown document, beside it in the File
// screen: active ones first, then the resolved ones, and the input for a
// new comment (on the whole file or on a quoted selection).
import { Text } from '@mantine/core';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { addComment, deleteComment, getIdentity, readComments, resolveComment } from '../../api/commands';
import type { Comment, Identity } from '../../api/records';
import { useI18n } from '../../../ui/src/i18n';
import { confirmBox } from '../../kit/dialogs';
import { Button, TextArea } from '../../kit';
import { relativeTimeMs } from '../../kit/time';
import './file.css';

const ANCHOR_CHARS = 140;
const PENDING_CHARS = 60;

// The first n characters, trailing white space dropped, then "…"; a text
// that fits is kept whole.
export function cutText(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length > n ? `${chars.slice(0, n).join('').trimEnd()}…` : text;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface CommentsPanelProps {
  path: string;
  anchorDraft: string | null;
  onAnchorUsed: () => void;
  onCountChange: (count: number) => void;
  // Selects the anchor's text in the rendered file and scrolls to it.
  onLocate?: (anchor: string) => void;
}

export function CommentsPanel({ path, anchorDraft, onAnchorUsed, onCountChange, onLocate }: CommentsPanelProps) {
  const { t } = useI18n();
  const [comments, setComments] = useState<Comment[]>([]);
  const [identity, setIdentity] = useState<Identity | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [input, setInput] = useState('');
  const [sending, setSending] = useState(false);
  const [pending, setPending] = useState<string | null>(null);
  // Answers of an earlier path must not land in the list of a later one.
  const current = useRef(path);
  current.current = path;
  const countRef = useRef(onCountChange);
  countRef.current = onCountChange;

  const reload = useCallback(async () => {
    const forPath = path;
    try {
      const list = await readComments(forPath);
      if (current.current !== forPath) return;
      const safe = Array.isArray(list) ? list : [];
      setComments(safe);
      setError(null);
      countRef.current(safe.filter((c) => c.status === 'active').length);
    } catch (e) {
      if (current.current !== forPath) return;
      setComments([]);
      setError(message(e));
      countRef.current(0);
    } finally {
      if (current.current === forPath) setLoading(false);
    }
  }, [path]);

  useEffect(() => {
    setLoading(true);
    setComments([]);
    setError(null);
    void reload();
    getIdentity().then(
      (who) => setIdentity(who ?? null),
      () => setIdentity(null),
    );
  }, [reload]);

  // A selection quoted in the document becomes the pending anchor.
  useEffect(() => {
    if (anchorDraft === null) return;
    setPending(anchorDraft);
    onAnchorUsed();
  }, [anchorDraft, onAnchorUsed]);

  const send = async () => {
    const text = input.trim();
    if (sending || text === '') return;
    setSending(true);
    try {
      await addComment(path, text, pending);
      setInput('');
      setPending(null);
      await reload();
    } catch (e) {
      setError(message(e));
    } finally {
      setSending(false);
    }
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };
  const toggle = async (c: Comment) => {
    try {
      await resolveComment(path, c.id, c.status === 'active');
      await reload();
    } catch (e) {
      setError(message(e));
    }
  };
  const remove = async (c: Comment) => {
    if (!(await confirmBox(t('comments.deleteConfirm')))) return;
    try {
      await deleteComment(path, c.id);
      await reload();
    } catch (e) {
      setError(message(e));
    }
  };

  const active = comments.filter((c) => c.status === 'active');
  const resolved = comments.filter((c) => c.status !== 'active');

  const item = (c: Comment) => (
    <div key={c.id} className={`qvx-comment is-${c.status === 'active' ? 'active' : 'resolved'}`} data-testid="comment">
      <div className="qvx-comment-head">
        <Text size="xs" fw={600} span>
          {c.author_name}
        </Text>{' '}
        <Text size="xs" c="dimmed" span>
          {relativeTimeMs(c.created_at)}
        </Text>
      </div>
      {c.anchor ? (
        <button type="button" className="qvx-comment-anchor" title={t('comments.locate')} onClick={() => onLocate?.(c.anchor!)} data-testid="comment-anchor">
          {t('common.quote', { text: cutText(c.anchor, ANCHOR_CHARS) })}
        </button>
      ) : null}
      <div className="qvx-comment-text">{c.text}</div>
      <div className="qvx-comment-actions">
        <Button size="compact-xs" onClick={() => void toggle(c)} data-testid="comment-toggle">
          {c.status === 'active' ? t('comments.resolve') : t('comments.restore')}
        </Button>
        {identity && identity.id === c.author_id ? (
          <Button size="compact-xs" onClick={() => void remove(c)} data-testid="comment-delete">
            {t('comments.delete')}
          </Button>
        ) : null}
        {c.status !== 'active' && c.resolved_by ? (
          <Text size="xs" c="dimmed" span data-testid="comment-resolved-by">
            ✓ {c.resolved_by}
          </Text>
        ) : null}
      </div>
    </div>
  );

  return (
    <aside className="qvx-comments" data-testid="comments-panel">
      <div>
        <Text fw={600} size="sm" span>
          {t('comments.title')}
        </Text>{' '}
        <Text size="xs" c="dimmed" span>
          {t('comments.team')}
        </Text>
      </div>
      <div className="qvx-comments-list">
        {loading ? (
          <Text size="sm" c="dimmed">
            {t('common.loading')}
          </Text>
        ) : null}
        {!loading && comments.length === 0 ? (
          <Text size="sm" c="dimmed" data-testid="comments-empty">
            {t('comments.empty')}
          </Text>
        ) : null}
        {active.map(item)}
        {resolved.length > 0 ? (
          <Text size="xs" fw={600} c="dimmed" data-testid="comments-resolved">
            {t('comments.resolved', { count: resolved.length })}
          </Text>
        ) : null}
        {resolved.map(item)}
        {error ? (
          <Text size="sm" c="red" data-testid="comments-error">
            {error}
          </Text>
        ) : null}
      </div>
      {identity ? (
        <div className="qvx-comments-input">
          {pending !== null ? (
            <div className="qvx-comment-pending" title={pending} data-testid="comment-pending">
              <span>{t('comments.anchor', { quote: t('common.quote', { text: cutText(pending, PENDING_CHARS) }) })}</span>
              <button type="button" title={t('comments.unanchor')} aria-label={t('comments.unanchor')} onClick={() => setPending(null)} data-testid="comment-unanchor">
                ×
              </button>
            </div>
          ) : null}
          <TextArea
            value={input}
            onChange={(e) => setInput(e.currentTarget.value)}
            onKeyDown={onKey}
            placeholder={pending !== null ? t('comments.anchorPlaceholder') : t('comments.placeholder')}
            aria-label={t('comments.placeholder')}
            minRows={2}
            data-testid="comment-input"
          />
          <Button primary onClick={() => void send()} disabled={sending || input.trim() === ''} data-testid="comment-add">
            {t('comments.add')}
          </Button>
        </div>
      ) : (
        <Text size="sm" c="dimmed" data-testid="comments-login">
          {t('comments.login')}
        </Text>
      )}
    </aside>
  );
}
