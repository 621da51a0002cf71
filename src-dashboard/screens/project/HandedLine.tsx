// The line of what a project (or all of them) handed to the organisation's
// curator, its counts in the monospace font.
import { useI18n } from '../../../ui/src/i18n';
import type { FactsSummary } from '../../api/records';
import { handedLine } from './model';

export function HandedLine({ summary }: { summary: Partial<FactsSummary> | null | undefined }) {
  const { t } = useI18n();
  const parts = handedLine(t, summary).split(/(\d+)/);
  return (
    <span data-testid="handed-line">
      {parts.map((p, i) =>
        i % 2 === 1 ? (
          <span key={i} style={{ fontFamily: 'var(--mantine-font-family-monospace)' }}>
            {p}
          </span>
        ) : (
          p
        ),
      )}
    </span>
  );
}
