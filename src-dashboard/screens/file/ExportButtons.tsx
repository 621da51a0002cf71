// The File screen's export buttons for a Markdown document: "→ PDF" and
// "→ DOCX" in the template chosen in Settings, one export at a time; the
// written file opens in its default application.
import { Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { exportDocument, openExternal } from '../../api/commands';
import { Button } from '../../kit';
import { readDocTheme } from '../settings/rules';
import { errorText } from '../project/notice';

type Format = 'pdf' | 'docx';

// The written file's name, from a path with either separator.
export function exportedName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

// Failures stop the user until read.
function alertBox(message: string): void {
  try {
    window.alert(message);
  } catch {
    // no dialog in this page: the status note still says it failed
  }
}

export interface ExportButtonsProps {
  path: string;
}

export function ExportButtons({ path }: ExportButtonsProps) {
  const { t } = useI18n();
  const [running, setRunning] = useState<Format | null>(null);
  const [status, setStatus] = useState('');

  const run = async (format: Format) => {
    if (running) return;
    setRunning(format);
    setStatus('');
    try {
      const written = await exportDocument(path, format, readDocTheme());
      setStatus(`✓ ${exportedName(written) || t('export.done')}`);
      void openExternal(written).catch(() => {});
    } catch (e) {
      setStatus(t('export.error'));
      alertBox(t('export.failed', { message: errorText(e) }));
    } finally {
      setRunning(null);
    }
  };

  return (
    <>
      <Button disabled={running !== null} onClick={() => void run('pdf')} data-testid="export-pdf">
        {running === 'pdf' ? 'PDF…' : '→ PDF'}
      </Button>
      <Button disabled={running !== null} onClick={() => void run('docx')} data-testid="export-docx">
        {running === 'docx' ? 'DOCX…' : '→ DOCX'}
      </Button>
      {status ? (
        <Text size="xs" c="dimmed" title={t('export.hint')} data-testid="export-status">
          {status}
        </Text>
      ) : null}
    </>
  );
}
