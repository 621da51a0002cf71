// One status suggestion of a digest proposal: a task to add or tick, or a
// status to change; decided, it shows its decision and Undo.
import { Anchor, Text } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import { decideDigestSuggestion, undoDigestSuggestion } from '../../api/commands';
import type { ReviewView, SuggestionView } from '../../api/records';
import { Button } from '../../kit';
import { ErrorLine, KindLine, Note, Pill } from './RowParts';
import { suggestionKindLabel, suggestionTexts, suggestionTitle } from './rules';
import { useRowAction } from './useRowAction';

export function SuggestionCard({ review, suggestion: s, onChanged }: { review: Pick<ReviewView, 'id' | 'project'>; suggestion: SuggestionView; onChanged: () => void }) {
  const { t } = useI18n();
  const row = useRowAction(onChanged);
  const texts = suggestionTexts(s, t);
  const undo = (
    <Anchor component="button" size="xs" disabled={row.busy} onClick={() => void row.run(() => undoDigestSuggestion(review.id, s.index))} data-testid="suggestion-undo">
      {t('common.undo')}
    </Anchor>
  );
  return (
    <div className="qvx-curation-row" data-testid="suggestion-card" data-id={review.id} data-index={s.index}>
      <KindLine>{`${suggestionKindLabel(s.kind, t)} · ${review.project}`}</KindLine>
      <Text size="sm" fw={600} data-testid="suggestion-title">{suggestionTitle(s, t)}</Text>
      {s.reason ? <Text size="sm">{s.reason}</Text> : null}
      <ErrorLine error={row.error} />
      <div className="qvx-curation-actions">
        {s.decision === 'accepted' ? (
          <>
            <Pill on>{texts.pill}</Pill>
            {undo}
            <Note>{texts.undoNote}</Note>
          </>
        ) : s.decision === 'rejected' ? (
          <>
            <Pill>{t('inbox.suggestion.rejected')}</Pill>
            {undo}
          </>
        ) : (
          <>
            <Button size="xs" primary disabled={row.busy} onClick={() => void row.run(() => decideDigestSuggestion(review.id, s.index, true))} data-testid="suggestion-accept">
              {texts.accept}
            </Button>
            <Button size="xs" disabled={row.busy} onClick={() => void row.run(() => decideDigestSuggestion(review.id, s.index, false))} data-testid="suggestion-reject">
              {t('common.reject')}
            </Button>
            <Note>{texts.effect}</Note>
          </>
        )}
      </div>
    </div>
  );
}
