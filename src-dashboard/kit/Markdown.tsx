// A rendered Markdown block: the only place a page sets markup from text,
// and always through the sanitiser.
import { useMemo } from 'react';
import { renderMarkdown } from './sanitize';

export function Markdown({ text, className, testId, rawHtml = true, cardChips = false }: { text: string; className?: string; testId?: string; rawHtml?: boolean; cardChips?: boolean }) {
  const html = useMemo(() => renderMarkdown(text, { rawHtml, cardChips }), [text, rawHtml, cardChips]);
  return <div className={className ?? 'qvx-markdown'} data-testid={testId} dangerouslySetInnerHTML={{ __html: html }} />;
}
