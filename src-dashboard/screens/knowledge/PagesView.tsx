// The collection's portal pages: a list when there are several, the chosen
// page with its approval, and its paragraphs with the cards they cite and a
// report per paragraph.
import { Badge, Group, Stack, Text, Title, Tooltip, UnstyledButton } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { pageFeedback } from '../../api/commands';
import type { CardMeta, Collection, KnowledgePage, KnowledgePages, PageParagraph } from '../../api/records';
import { Button, EmptyState, ListRow } from '../../kit';
import { Markdown } from '../../kit/Markdown';
import { failureText, acceptedParts, pageFeedbackErrorText, pageReportKey, shownHeadings } from './model';
import { ReportForm } from './ReportForm';


function wasReported(key: string): boolean {
  try {
    return window.localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

export interface PagesViewProps {
  collection: Collection;
  pages: KnowledgePages | null;
  onOpenCard: (id: string) => void;
}

export function PagesView({ collection, pages, onOpenCard }: PagesViewProps) {
  const { t } = useI18n();
  const [picked, setPicked] = useState<number | null>(null);
  const list = pages?.pages ?? [];
  if (!list.length) return <EmptyState>{t('knowView.noPages')}</EmptyState>;
  const page = list.find((p) => p.id === picked) ?? list[0];
  const corpus = pages?.collectionName || collection.name;

  return (
    <Group align="flex-start" gap="lg" wrap="nowrap" className="qvx-know-pages" data-testid="know-pages">
      {list.length > 1 ? (
        <nav aria-label={t('knowView.pagesNav')} className="qvx-know-pagelist" data-testid="know-page-list">
          {list.map((p) => (
            <ListRow key={p.id} active={p.id === page.id} onClick={() => setPicked(p.id)} testId="know-page-link">
              <span className="qvx-chip is-subtle">{p.number}</span>
              <span>{p.title}</span>
              {p.state === 'stale' ? <StalePill /> : null}
            </ListRow>
          ))}
        </nav>
      ) : null}
      <PageBody key={`${page.id}.${page.version.number}`} page={page} corpus={corpus} collection={collection} onOpenCard={onOpenCard} />
    </Group>
  );
}

function StalePill() {
  const { t } = useI18n();
  return (
    <Badge size="sm" tt="none" color="yellow" variant="light" data-testid="know-stale">
      {t('knowView.stale')}
    </Badge>
  );
}

// Keyed by page and version, so another page or version closes an open form.
function PageBody({ page, corpus, collection, onOpenCard }: { page: KnowledgePage; corpus: string; collection: Collection; onOpenCard: (id: string) => void }) {
  const { t } = useI18n();
  const [open, setOpen] = useState<number | null>(null);
  const paragraphs = [...page.paragraphs].sort((a, b) => a.index - b.index);
  const headings = shownHeadings(paragraphs.map((p) => p.heading));
  const accepted = acceptedParts(page.version);
  const cards = new Map(collection.cards.map((c) => [c.id, c]));

  return (
    <Stack gap="sm" className="qvx-know-page" data-testid="know-page">
      <Text size="xs" c="dimmed" fw={600}>
        {t('know.pageEyebrow', { number: page.number, corpus, version: page.version.number })}
      </Text>
      <Title order={3}>{page.title}</Title>
      {page.state === 'stale' ? (
        <Group gap={6}>
          <StalePill />
          <Text size="sm" c="dimmed">
            {t('knowView.staleText')}
          </Text>
        </Group>
      ) : accepted ? (
        <Group>
          <Badge size="sm" tt="none" color="green" variant="light" data-testid="know-accepted">
            {accepted.map((p) => (typeof p === 'string' ? p : t(p.key))).join(' · ')}
          </Badge>
        </Group>
      ) : null}
      {page.file ? (
        <Text size="xs" c="dimmed" ff="monospace">
          {t('knowView.file', { file: page.file })}
        </Text>
      ) : null}
      {paragraphs.map((p, i) => (
        <Stack key={p.index} gap={4}>
          {headings[i] ? <Title order={4}>{headings[i]}</Title> : null}
          <Paragraph
            collectionId={collection.collectionId}
            page={page}
            paragraph={p}
            cards={cards}
            formOpen={open === p.index}
            onForm={(on) => setOpen(on ? p.index : null)}
            onOpenCard={onOpenCard}
          />
        </Stack>
      ))}
    </Stack>
  );
}

interface ParagraphProps {
  collectionId: number;
  page: KnowledgePage;
  paragraph: PageParagraph;
  cards: Map<string, CardMeta>;
  formOpen: boolean;
  onForm: (open: boolean) => void;
  onOpenCard: (id: string) => void;
}

function Paragraph({ collectionId, page, paragraph: p, cards, formOpen, onForm, onOpenCard }: ParagraphProps) {
  const { t } = useI18n();
  const key = pageReportKey(page.id, page.version.number, p.anchor);
  const [reported, setReported] = useState(() => wasReported(key));
  useEffect(() => setReported(wasReported(key)), [key]);
  const cited = p.cards.map((c) => c.knowledgeId);

  const send = async (kind: string, comment: string | null) => {
    try {
      await pageFeedback({ collectionId, pageId: page.id, version: page.version.number, paragraphIndex: p.index, anchor: p.anchor, kind, comment });
    } catch (e) {
      const failure = failureText(e);
      const shown = pageFeedbackErrorText(failure);
      if (shown.log) console.error('[knowledge] page feedback:', failure);
      throw t(shown.key);
    }
    try {
      window.localStorage.setItem(key, '1');
    } catch {
      // The pill still shows while the view is open.
    }
    setReported(true);
    onForm(false);
  };

  return (
    <div className="qvx-know-para" data-testid="know-paragraph" data-anchor={p.anchor}>
      <Group justify="space-between" align="flex-start" wrap="nowrap" gap="sm">
        <div className="qvx-know-para-text">
          <Markdown text={p.text} rawHtml={false} />
          {p.cards.length ? (
            <Group gap={4}>
              {p.cards.map((c) => {
                const card = cards.get(c.knowledgeId);
                return card ? (
                  <Tooltip key={c.knowledgeId} label={t('knowView.showCard', { title: card.title })}>
                    <UnstyledButton className="qvx-chip is-link" onClick={() => onOpenCard(c.knowledgeId)} data-testid="know-para-card">
                      {c.knowledgeId}
                    </UnstyledButton>
                  </Tooltip>
                ) : (
                  <span key={c.knowledgeId} className="qvx-chip is-subtle" title={c.title} data-testid="know-para-card">
                    {c.knowledgeId}
                  </span>
                );
              })}
            </Group>
          ) : null}
        </div>
        {reported ? (
          <Badge size="sm" tt="none" variant="light" color="gray" data-testid="know-para-reported">
            {t('knowView.reported')}
          </Badge>
        ) : formOpen ? null : (
          <Button onClick={() => onForm(true)} data-testid="know-para-report">
            {t('knowView.report')}
          </Button>
        )}
      </Group>
      {formOpen && !reported ? (
        <ReportForm
          eyebrow={t('knowView.paraQuestion')}
          placeholder={t('knowView.paraPlaceholder')}
          sends={['know.report.paragraph']}
          cardIds={cited}
          primary
          onSend={send}
          onCancel={() => onForm(false)}
        />
      ) : null}
    </div>
  );
}
