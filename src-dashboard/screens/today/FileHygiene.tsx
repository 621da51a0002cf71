// The workspace's file findings (lint), folded under one link; each row
// opens its file.
import { Anchor, Stack, Text, UnstyledButton } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import type { LintFinding } from '../../api/records';
import { lintRows } from './model';

export interface FileHygieneProps {
  lint: LintFinding[];
  open: boolean;
  onToggle: () => void;
  onOpenFile: (path: string) => void;
}

export function FileHygiene({ lint, open, onToggle, onOpenFile }: FileHygieneProps) {
  const { t } = useI18n();
  const rows = lintRows(lint, t);
  if (rows.length === 0) return null;
  return (
    <section data-testid="today-lint">
      <Anchor component="button" size="sm" onClick={onToggle} data-testid="today-lint-toggle">
        {t('today.lint', { count: rows.length })}
      </Anchor>
      {open ? (
        <Stack gap={2} mt={4}>
          {rows.map((r, i) => (
            <UnstyledButton key={`${r.path}:${i}`} className="qvx-today-row" onClick={() => onOpenFile(r.path)} data-testid="today-lint-row">
              <Text size="xs" fw={600} component="span">{r.label}</Text>
              <Text size="xs" component="span" className="qvx-today-main">{r.message}</Text>
              <Text size="xs" c="dimmed" component="span">{r.file}</Text>
            </UnstyledButton>
          ))}
        </Stack>
      ) : null}
    </section>
  );
}
