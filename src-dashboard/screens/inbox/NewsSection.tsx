// What other people shared into the user's projects lately: each fact can
// be marked read or answered with a comment on its file.
import { Anchor, Group, Stack, Text, Title } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { addComment, markKnowledgeRead } from '../../api/commands';
import type { NewsItem } from '../../api/records';
import { Button, TextArea } from '../../kit';
import { ErrorLine, Note, Pill } from './RowParts';
import { newsAuthors, newsSourceLine, type NewsRow } from './inbox';
import { useRowAction } from './useRowAction';

const KNOWN_ERRORS = new Set(['no_workspace', 'bad_fact_path', 'fact_gone']);

export interface NewsSectionProps {
  rows: NewsRow[];
  // A fact marked read, before the Inbox reloads.
  onRead: (item: NewsItem) => void;
  onChanged: () => void;
}

export function NewsSection({ rows, onRead, onChanged }: NewsSectionProps) {
  const { t, list } = useI18n();
  const authors = newsAuthors(rows);
  const who = authors.length > 0 ? list(authors) : t('news.team');
  return (
    <Stack gap="sm" data-testid="inbox-news">
      <Group justify="space-between" align="baseline" wrap="nowrap">
        <Title order={3} size="h5">{t('inbox.news.title')}</Title>
        <Text size="xs" c="dimmed" data-testid="news-hint">{t('news.hint', { who, count: Math.max(1, authors.length) })}</Text>
      </Group>
      {rows.map((r) => (
        <NewsRowView key={`${r.item.project}/${r.item.file}`} row={r} onRead={onRead} onChanged={onChanged} />
      ))}
    </Stack>
  );
}

function NewsRowView({ row: { item, read }, onRead, onChanged }: { row: NewsRow; onRead: (item: NewsItem) => void; onChanged: () => void }) {
  const { t } = useI18n();
  const action = useRowAction(onChanged);
  const [writing, setWriting] = useState(false);
  const [text, setText] = useState('');
  const [saved, setSaved] = useState(false);
  const error = action.error && KNOWN_ERRORS.has(action.error) ? t(`errors.${action.error}`) : action.error;
  const send = () => {
    const comment = text.trim();
    if (!comment) return;
    void action.run(
      () => addComment(item.path, comment, item.statement),
      () => {
        setSaved(true);
        setWriting(false);
        setText('');
      },
    );
  };
  return (
    <div className="qvx-curation-row" data-testid="news-row" data-key={`${item.project}/${item.file}`}>
      <Text size="sm">{item.statement}</Text>
      <Text size="xs" c="dimmed" className="qvx-mono" data-testid="news-source">{newsSourceLine(item)}</Text>
      <ErrorLine error={error} />
      {writing ? (
        <Stack gap={4}>
          <TextArea
            minRows={2}
            autosize={false}
            rows={2}
            autoFocus
            placeholder={t('inbox.news.commentFor', { author: item.author })}
            value={text}
            disabled={action.busy}
            onChange={(e) => setText(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') setWriting(false);
            }}
            data-testid="news-comment-text"
          />
          <div className="qvx-curation-actions">
            <Button size="xs" primary disabled={action.busy || text.trim() === ''} onClick={send} data-testid="news-comment-send">{t('common.send')}</Button>
            <Button size="xs" disabled={action.busy} onClick={() => setWriting(false)} data-testid="news-comment-cancel">{t('common.cancel')}</Button>
            <Note>{t('news.commentEffect', { author: item.author })}</Note>
          </div>
        </Stack>
      ) : null}
      <div className="qvx-curation-actions">
        {read ? (
          <Pill on>{t('inbox.news.read')}</Pill>
        ) : (
          <Button size="xs" disabled={action.busy} onClick={() => void action.run(() => markKnowledgeRead(item.project, item.file, item.statement), () => onRead(item))} data-testid="news-read">
            {t('common.read')}
          </Button>
        )}
        {writing ? null : (
          <Anchor component="button" size="xs" disabled={action.busy} onClick={() => setWriting(true)} data-testid="news-comment">{t('inbox.news.comment')}</Anchor>
        )}
        {saved ? (
          <>
            <Pill>{t('inbox.news.commentSaved')}</Pill>
            <Note>{t('inbox.news.commentSync', { author: item.author })}</Note>
          </>
        ) : null}
      </div>
    </div>
  );
}
