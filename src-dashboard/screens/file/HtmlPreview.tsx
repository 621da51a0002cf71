// The preview of an HTML file: the file's own markup in a frame with every
// sandbox restriction on (no scripts, forms, pop-ups or same-origin access)
// and a policy that lets it load nothing but inline styles and data
// addresses.
import { Text } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import { readHtmlFile } from '../../api/commands';
import { useCommand } from '../../kit/useCommand';
import { previewDocument } from './rules';

export function HtmlPreview({ path, reloadKey }: { path: string; reloadKey: string }) {
  const { t } = useI18n();
  const doc = useCommand(
    () => readHtmlFile(path).then((html) => ({ path, html: typeof html === 'string' ? html : null }), () => ({ path, html: null })),
    [path, reloadKey],
  ).value;

  if (!doc || doc.path !== path) return <Text c="dimmed">{t('common.loading')}</Text>;
  if (doc.html === null) return <Text c="red">{t('html.failed')}</Text>;
  return <iframe className="qvx-html-preview" title={t('html.title')} sandbox="" srcDoc={previewDocument(doc.html)} data-testid="html-preview" />;
}
