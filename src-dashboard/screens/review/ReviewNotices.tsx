// The lines under the bar: the file changed while it was reviewed, and an
// agent waiting on the review (before the decision) or free to go on.
import { UnstyledButton } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import type { DecisionKind } from './decision';

export interface ReviewNoticesProps {
  changedUnderneath: boolean;
  agentWaits: boolean;
  decided: DecisionKind | null;
  onFocusAgent: () => void;
}

export function ReviewNotices({ changedUnderneath, agentWaits, decided, onFocusAgent }: ReviewNoticesProps) {
  const { t } = useI18n();
  return (
    <>
      {changedUnderneath ? (
        <div className="qvx-review-notice" role="status" data-testid="review-changed">
          {t('review.changedUnderneath')}
        </div>
      ) : null}
      {agentWaits && !decided ? (
        <div className="qvx-review-notice" data-testid="review-agent-waits">
          {t('review.agentWaits')}{' '}
          <UnstyledButton className="qvx-review-link" onClick={onFocusAgent}>
            {t('review.sessionTab')}
          </UnstyledButton>
        </div>
      ) : null}
      {agentWaits && decided ? (
        <div className={`qvx-review-notice${decided === 'send' ? '' : ' is-confirm'}`} data-testid="review-agent-may-write">
          {t('review.agentMayWrite')}{' '}
          <UnstyledButton className="qvx-review-link" onClick={onFocusAgent}>
            {t('review.backToSession')}
          </UnstyledButton>
          .
        </div>
      ) : null}
    </>
  );
}
