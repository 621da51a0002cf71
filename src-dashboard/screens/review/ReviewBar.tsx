// The Review screen's top bar: back, where the file is, and what the
// screen adds after it.
import { Text } from '@mantine/core';
import type { ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { Button } from '../../kit';

export function ReviewBar({ path, onBack, children }: { path: string; onBack: () => void; children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <div className="qvx-review-bar">
      <Button onClick={onBack} tooltip={t('review.back')} aria-label={t('review.back')} data-testid="review-back">
        ←
      </Button>
      <Text size="sm" fw={600} className="qvx-review-path">
        {path.split('/').filter(Boolean).slice(-3).join(' / ')}
      </Text>
      {children}
    </div>
  );
}
