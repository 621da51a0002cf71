// A digest proposal's journal entry: edited and added to journal.md, or
// rejected; a decided card shows its decision and Undo.
import { Anchor, Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { decideDigestJournal, undoDigestJournal } from '../../api/commands';
import type { ReviewView } from '../../api/records';
import { Button, TextArea } from '../../kit';
import { ErrorLine, KindLine, Note, Pill } from './RowParts';
import { firstLine } from './rules';
import { useRowAction } from './useRowAction';

export function JournalCard({ review, onChanged }: { review: Pick<ReviewView, 'id' | 'project' | 'journal' | 'journal_decision'>; onChanged: () => void }) {
  const { t } = useI18n();
  const [body, setBody] = useState(review.journal ?? '');
  const row = useRowAction(onChanged);
  const decided = review.journal_decision;
  return (
    <div className="qvx-curation-row" data-testid="journal-card" data-id={review.id}>
      <KindLine>{t('inbox.digestJournal.kind', { project: review.project })}</KindLine>
      {decided ? (
        <Text size="sm" fw={600}>{firstLine(review.journal ?? '')}</Text>
      ) : (
        <TextArea minRows={3} autosize={false} rows={3} styles={{ input: { resize: 'vertical' } }} value={body} disabled={row.busy} onChange={(e) => setBody(e.currentTarget.value)} data-testid="journal-body" />
      )}
      <ErrorLine error={row.error} />
      <div className="qvx-curation-actions">
        {decided ? (
          <>
            <Pill on={decided === 'accepted'}>{t(decided === 'accepted' ? 'journal.accepted' : 'journal.rejected')}</Pill>
            <Anchor component="button" size="xs" disabled={row.busy} onClick={() => void row.run(() => undoDigestJournal(review.id))} data-testid="journal-undo">
              {t('common.undo')}
            </Anchor>
            <Note>{t(decided === 'accepted' ? 'journal.undoAccepted' : 'journal.undoRejected')}</Note>
          </>
        ) : (
          <>
            <Button size="xs" primary disabled={row.busy || body.trim() === ''} onClick={() => void row.run(() => decideDigestJournal(review.id, true, body))} data-testid="journal-accept">
              {t('journal.accept')}
            </Button>
            <Button size="xs" disabled={row.busy} onClick={() => void row.run(() => decideDigestJournal(review.id, false))} data-testid="journal-reject">
              {t('common.reject')}
            </Button>
            <Note>{t('journal.effect')}</Note>
          </>
        )}
      </div>
    </div>
  );
}
