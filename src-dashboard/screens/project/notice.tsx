// The screen's message box for failed actions: one text at a time, shown
// in the page so it never blocks the window.
import { Group, Text } from '@mantine/core';
import { useCallback, useState, type ReactNode } from 'react';
import { localizeError } from '../../../ui/src/client';
import { useI18n } from '../../../ui/src/i18n';
import { Button, Modal } from '../../kit';

// The text of a failure as the command client delivers it.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(localizeError(e));
}

export function useNotice(): [ReactNode, (text: string) => void] {
  const { t } = useI18n();
  const [text, setText] = useState<string | null>(null);
  const show = useCallback((message: string) => setText(message), []);
  const node = (
    <Modal title={null} opened={text !== null} onClose={() => setText(null)} testId="project-notice">
      <Text size="sm" style={{ whiteSpace: 'pre-wrap' }} data-testid="project-notice-text">
        {text}
      </Text>
      <Group justify="flex-end" mt="md">
        <Button onClick={() => setText(null)}>{t('common.close')}</Button>
      </Group>
    </Modal>
  );
  return [node, show];
}
