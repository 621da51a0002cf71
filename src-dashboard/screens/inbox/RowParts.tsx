// Small pieces every curation row uses: the kind line, the error line, the
// decided pill and the note.
import { Text } from '@mantine/core';
import type { ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import './inbox-rows.css';

export function KindLine({ children }: { children: ReactNode }) {
  return <Text size="xs" c="dimmed" className="qvx-row-kind">{children}</Text>;
}

export function ErrorLine({ error }: { error: string | null }) {
  const { t } = useI18n();
  if (!error) return null;
  return (
    <Text size="xs" c="red" data-testid="row-error">
      {t('common.error', { message: error })}
    </Text>
  );
}

export function Pill({ on, children }: { on?: boolean; children: ReactNode }) {
  return <span className={`qvx-pill${on ? ' is-on' : ''}`} data-testid="row-pill">{children}</span>;
}

export function Note({ children }: { children: ReactNode }) {
  return <Text size="xs" c="dimmed" component="span" className="qvx-row-note">{children}</Text>;
}
