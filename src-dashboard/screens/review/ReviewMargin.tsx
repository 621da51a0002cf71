// The margin beside the document: the form of the note being written, then
// the notes and comments on the whole file and on each paragraph.
import { Text, UnstyledButton } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import type { Comment } from '../../api/records';
import { Button, DialogActions, TextArea } from '../../kit';
import { relativeTimeMs } from '../../kit/time';
import type { Paragraph } from './diff';
import type { LocalNote, MarginGroup } from './model';
import type { NoteTarget } from './ReviewDocument';

export interface ReviewMarginProps {
  paragraphs: Paragraph[];
  whole: MarginGroup<Comment>;
  byParagraph: MarginGroup<Comment>[];
  // The paragraph a note is being written for, with the draft.
  target: NoteTarget | null;
  draft: string;
  onDraft: (text: string) => void;
  onCancel: () => void;
  onSave: () => void;
  decided: boolean;
  signedIn: boolean;
  onSelect: (p: Paragraph) => void;
  onRemove: (at: number) => void;
}

export function ReviewMargin({ paragraphs, whole, byParagraph, target, draft, onDraft, onCancel, onSave, decided, signedIn, onSelect, onRemove }: ReviewMarginProps) {
  const { t } = useI18n();
  return (
    <aside className="qvx-review-margin" aria-label={t('review.marginLabel')} title={t('review.marginTitle')} data-testid="review-margin">
      <Text fw={600} size="sm" mb="xs">
        {t('review.margin')}
      </Text>
      {target && !decided ? (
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
            onChange={(e) => onDraft(e.currentTarget.value)}
            data-testid="review-note-input"
          />
          <DialogActions onCancel={onCancel} gap="xs">
            <Button primary disabled={draft.trim() === ''} onClick={onSave} data-testid="review-save-note">
              {t('review.saveNote')}
            </Button>
          </DialogActions>
        </div>
      ) : null}
      {whole.notes.length + whole.comments.length > 0 ? (
        <div className="qvx-review-block" data-testid="review-whole-file">
          <Text size="xs" fw={600}>
            {t('review.wholeFile')}
          </Text>
          <MarginItems comments={whole.comments} notes={whole.notes} decided={decided} onRemove={onRemove} />
        </div>
      ) : null}
      {paragraphs.map((p, i) =>
        byParagraph[i].notes.length + byParagraph[i].comments.length > 0 ? (
          <div key={i} className="qvx-review-block is-clickable" onClick={() => onSelect(p)} data-testid="review-margin-block">
            <Text size="xs" fw={600}>
              {p.number ?? '–'}
            </Text>
            <MarginItems comments={byParagraph[i].comments} notes={byParagraph[i].notes} decided={decided} onRemove={onRemove} />
          </div>
        ) : null,
      )}
      <Text size="xs" c="dimmed" mt="md">
        {signedIn ? t('review.notesStayAccount') : t('review.notesStay')}
      </Text>
    </aside>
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
