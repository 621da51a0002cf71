// The foot of the Review screen: the three choices with what each will do,
// or, once decided, the stamp, what was done and its undo. The author of
// the file only sees who reviews it.
import { Group, Text } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import { Button, StatusBadge } from '../../kit';
import type { Decision, DecisionKind } from './decision';
import { stampDay } from './model';

export interface ReviewDecisionProps {
  error: string | null;
  own: boolean;
  reviewer: string | null;
  decision: Decision | null;
  busy: boolean;
  signedIn: boolean;
  // The author as the choices name them.
  who: string;
  fileName: string;
  signature: string;
  notes: number;
  linkedTask: string | null;
  onDecide: (kind: DecisionKind) => void;
  onUndo: () => void;
}

export function ReviewDecision(props: ReviewDecisionProps) {
  const { error, own, reviewer, decision, busy, signedIn, who, fileName, signature, notes, linkedTask, onDecide, onUndo } = props;
  const { t } = useI18n();
  const quote = (text: string) => t('common.quote', { text });
  return (
    <footer className="qvx-review-decision" data-testid="review-decision">
      {error ? (
        <Text size="sm" c="red" data-testid="review-error">
          {error}
        </Text>
      ) : null}
      {own && !decision ? (
        <Text size="sm" data-testid="review-own-file">
          {t('review.ownFile', { reviewer: reviewer ?? t('review.reviewerFallback') })}
        </Text>
      ) : decision ? (
        <Group gap="sm" align="center" data-testid="review-decided">
          {decision.kind === 'send' ? (
            <StatusBadge tone="blue">{t('review.notesSent')}</StatusBadge>
          ) : (
            <span className={`qvx-review-stamp is-${decision.kind}`} data-testid="review-stamp">
              {[t(decision.kind === 'accept' ? 'review.stampAccept' : 'review.stampChanges'), stampDay(decision.at), signature].filter(Boolean).join(' · ')}
            </span>
          )}
          <Text size="sm" data-testid="review-outcome">
            {decision.kind === 'accept' ? t('review.doneAccept', { name: fileName }) : decision.kind === 'changes' ? t('review.doneChanges') : t('review.doneSend')}
            {decision.moved ? t('review.taskDone', { task: quote(decision.moved.text) }) : ''}
            {decision.posted > 0 ? t('review.posted', { count: decision.posted }) : ''}
          </Text>
          <Button onClick={onUndo} disabled={busy} data-testid="review-undo">
            {decision.kind === 'send' ? t('review.keepReviewing') : t('common.undo')}
          </Button>
        </Group>
      ) : (
        <Group gap="lg" align="flex-start">
          <Choice
            label={t('review.accept')}
            primary
            disabled={busy}
            onClick={() => onDecide('accept')}
            testId="review-accept"
            effect={
              (signedIn ? t(notes > 0 ? 'review.effectAcceptNotes' : 'review.effectAccept', { who }) : t('review.effectAcceptLocal')) +
              (linkedTask ? t('review.effectTask', { task: quote(linkedTask) }) : '')
            }
          />
          <Choice
            label={t('review.requestChanges')}
            disabled={busy}
            onClick={() => onDecide('changes')}
            testId="review-changes"
            effect={signedIn ? t('review.effectChanges', { who, count: notes }) : t('review.effectChangesLocal', { count: notes })}
          />
          {signedIn ? (
            <Choice
              label={t('review.sendNotes')}
              disabled={busy || notes === 0}
              onClick={() => onDecide('send')}
              testId="review-send"
              effect={t('review.effectSend', { who })}
            />
          ) : null}
        </Group>
      )}
    </footer>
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
