// The report form of an answer or a paragraph: what is wrong, an optional
// description, and the line telling what the curator will get.
import { Group, Stack, Text, Textarea } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { Button } from '../../kit';
import { failureText, COMMENT_CHARS, REPORT_KINDS, reportItems, sentComment, type ReportKind } from './model';

export interface ReportFormProps {
  eyebrow: string;
  placeholder: string;
  // The dictionary keys of what is always sent (the paragraph; the question
  // and the answer).
  sends: string[];
  cardIds: string[];
  primary?: boolean;
  // Resolves when the report is taken; rejects with the text to show.
  onSend: (kind: ReportKind, comment: string | null) => Promise<void>;
  onCancel: () => void;
  testId?: string;
}

export function ReportForm({ eyebrow, placeholder, sends, cardIds, primary, onSend, onCancel, testId }: ReportFormProps) {
  const { t, list } = useI18n();
  const [kind, setKind] = useState<ReportKind>('outdated');
  const [comment, setComment] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const items = reportItems(sends, cardIds, comment).map((i) => t(i.key, i.args));

  const send = async () => {
    setSending(true);
    setError(null);
    try {
      await onSend(kind, sentComment(comment));
    } catch (e) {
      setError(failureText(e));
      setSending(false);
    }
  };

  return (
    <Stack gap={6} className="qvx-know-report" data-testid={testId ?? 'know-report-form'}>
      <Text size="xs" fw={600} c="dimmed" tt="uppercase">
        {eyebrow}
      </Text>
      <Group gap={4} role="group" aria-label={t('knowView.reportKind')}>
        {REPORT_KINDS.map((k) => (
          <Button key={k} pressed={kind === k} onClick={() => setKind(k)} data-testid={`know-kind-${k}`}>
            {t(`know.report.${k}`)}
          </Button>
        ))}
      </Group>
      <Textarea
        size="sm"
        label={t('knowView.details')}
        placeholder={placeholder}
        rows={2}
        maxLength={COMMENT_CHARS}
        value={comment}
        onChange={(e) => setComment(e.currentTarget.value)}
        data-testid="know-report-comment"
      />
      <Text size="xs" c="dimmed" data-testid="know-report-effect">
        {t('know.report.effect', { list: list(items) })}
      </Text>
      {error ? (
        <Text size="xs" c="red" data-testid="know-report-error">
          {error}
        </Text>
      ) : null}
      <Group gap={6}>
        <Button onClick={onCancel} disabled={sending}>
          {t('common.cancel')}
        </Button>
        <Button primary={primary} onClick={() => void send()} disabled={sending} data-testid="know-report-send">
          {sending ? t('knowView.sending') : t('knowView.send')}
        </Button>
      </Group>
    </Stack>
  );
}
