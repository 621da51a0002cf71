// The capture dialog behind the tab bar's "+ Drop": a text and an optional
// link go into the workspace inbox as one note. A failure keeps the dialog
// open with what was typed, so nothing is lost.
import { Group, Stack, Text, Textarea, TextInput } from '@mantine/core';
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { captureNote } from '../../api/commands';
import { Button, Modal } from '../../kit';
import type { CaptureSlotProps } from '../../frame/slots';

// How long "Dropped into the inbox." stays before the dialog closes.
export const CLOSE_AFTER_MS = 800;

type Status = { tone: 'green' | 'red'; text: string } | null;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function Label({ main, note }: { main: string; note: string }): ReactNode {
  return (
    <>
      {main}{' '}
      <Text span size="xs" c="dimmed">
        {note}
      </Text>
    </>
  );
}

export type CaptureDialogProps = CaptureSlotProps;

export function CaptureDialog({ onClose, onCaptured }: CaptureDialogProps) {
  const { t } = useI18n();
  const [text, setText] = useState('');
  const [link, setLink] = useState('');
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<Status>(null);
  const closing = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (closing.current) clearTimeout(closing.current);
  }, []);

  const canSubmit = text.trim() !== '' && !busy && closing.current === null;
  const submit = async () => {
    if (!canSubmit) return;
    setBusy(true);
    setStatus(null);
    const url = link.trim();
    try {
      await captureNote(text.trim(), url === '' ? null : url);
      setStatus({ tone: 'green', text: t('capture.done') });
      closing.current = setTimeout(() => {
        onCaptured();
        onClose();
      }, CLOSE_AFTER_MS);
    } catch (e) {
      setStatus({ tone: 'red', text: t('common.error', { message: message(e) }) });
    } finally {
      setBusy(false);
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') onClose();
  };

  return (
    <Modal opened onClose={onClose} title={t('capture.title')} testId="capture-dialog">
      <Stack gap="sm">
        <Textarea
          label={<Label main={t('capture.text')} note={t('capture.required')} />}
          placeholder={t('capture.placeholder')}
          rows={5}
          resize="vertical"
          value={text}
          data-autofocus
          autoFocus
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={onKey}
          data-testid="capture-text"
        />
        <TextInput
          label={<Label main={t('capture.link')} note={t('capture.optional')} />}
          placeholder={t('capture.urlPlaceholder')}
          type="url"
          value={link}
          onChange={(e) => setLink(e.currentTarget.value)}
          onKeyDown={onKey}
          data-testid="capture-link"
        />
        {status ? (
          <Text size="sm" c={status.tone} role="status" data-testid="capture-status">
            {status.text}
          </Text>
        ) : null}
        <Group justify="flex-end" gap="xs">
          <Button onClick={onClose} data-testid="capture-cancel">
            {t('common.cancel')}
          </Button>
          <Button primary disabled={!canSubmit} onClick={() => void submit()} data-testid="capture-submit">
            {busy ? t('capture.submitting') : t('capture.submit')}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
