// The collection's cards as a grid, filtered by type and by a search text.
// A card opened from the chat or a page is brought into view and flashes.
import { Group, Stack, Text, TextInput, Tooltip, UnstyledButton } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import type { CardMeta } from '../../api/records';
import { EmptyState } from '../../kit';
import { Markdown } from '../../kit/Markdown';
import { cardMatches, FOLD_CHARS, HIGHLIGHT_DELAY_MS, HIGHLIGHT_MS, QUERY_CHIPS, score, typeChips, typeLabel } from './model';

export interface CardsViewProps {
  cards: CardMeta[];
  highlight: { id: string; n: number } | null;
  onQuery: (query: string) => void;
}

export function CardsView({ cards, highlight, onQuery }: CardsViewProps) {
  const { t } = useI18n();
  const [type, setType] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [unfolded, setUnfolded] = useState<Set<string>>(() => new Set());
  const [flashing, setFlashing] = useState<string | null>(null);
  const nodes = useRef(new Map<string, HTMLElement>());

  useEffect(() => {
    if (!highlight) return;
    setType(null);
    setQuery('');
    setUnfolded((s) => new Set(s).add(highlight.id));
    let unflash = 0;
    const scroll = window.setTimeout(() => {
      nodes.current.get(highlight.id)?.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
      setFlashing(highlight.id);
      unflash = window.setTimeout(() => setFlashing(null), HIGHLIGHT_MS);
    }, HIGHLIGHT_DELAY_MS);
    return () => {
      window.clearTimeout(scroll);
      window.clearTimeout(unflash);
    };
  }, [highlight]);

  const shown = cards.filter((c) => cardMatches(c, type, query));
  const label = (l: string | { key: string }) => (typeof l === 'string' ? l : t(l.key));
  const toggleFold = (id: string) =>
    setUnfolded((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <Stack gap="sm" data-testid="know-cards">
      <Group gap={4}>
        <TypeChip active={type === null} count={cards.length} onClick={() => setType(null)} testId="know-type-all">
          {t('knowView.all')}
        </TypeChip>
        {typeChips(cards).map((c) => (
          <TypeChip key={c.type} active={type === c.type} count={c.count} onClick={() => setType(type === c.type ? null : c.type)} testId={`know-type-${c.type}`}>
            {label(c.label)}
          </TypeChip>
        ))}
      </Group>
      <TextInput size="sm" placeholder={t('knowView.search')} aria-label={t('knowView.search')} value={query} onChange={(e) => setQuery(e.currentTarget.value)} data-testid="know-search" />
      {shown.length === 0 ? <EmptyState>{t(cards.length ? 'knowView.noMatch' : 'knowView.noCards')}</EmptyState> : null}
      <div className="qvx-know-grid">
        {shown.map((c) => (
          <CardTile
            key={c.id}
            card={c}
            typeLabel={label(typeLabel(c.cardType))}
            open={unfolded.has(c.id)}
            flashing={flashing === c.id}
            onToggle={() => toggleFold(c.id)}
            onQuery={onQuery}
            nodeRef={(el) => (el ? nodes.current.set(c.id, el) : nodes.current.delete(c.id))}
          />
        ))}
      </div>
    </Stack>
  );
}

function TypeChip({ active, count, onClick, testId, children }: { active: boolean; count: number; onClick: () => void; testId: string; children: React.ReactNode }) {
  return (
    <UnstyledButton className={`qvx-know-typechip${active ? ' is-active' : ''}`} disabled={count === 0} aria-pressed={active} onClick={onClick} data-testid={testId}>
      {children} <span className="qvx-n">{count}</span>
    </UnstyledButton>
  );
}

interface CardTileProps {
  card: CardMeta;
  typeLabel: string;
  open: boolean;
  flashing: boolean;
  onToggle: () => void;
  onQuery: (query: string) => void;
  nodeRef: (el: HTMLElement | null) => void;
}

function CardTile({ card: c, typeLabel, open, flashing, onToggle, onQuery, nodeRef }: CardTileProps) {
  const { t } = useI18n();
  const long = c.statement.length > FOLD_CHARS;
  const queries = open ? c.queries : c.queries.slice(0, QUERY_CHIPS);
  const rest = c.queries.length - queries.length;

  return (
    <article ref={nodeRef} className={`qvx-know-card${flashing ? ' is-flashing' : ''}`} data-testid="know-card" data-card-id={c.id}>
      <Group justify="space-between" gap={6} wrap="nowrap">
        <Text size="xs" c="dimmed" ff="monospace">
          {c.id} · {typeLabel.toLowerCase()}
        </Text>
        <Tooltip label={t('knowView.importanceTitle')}>
          <Text size="xs" c="dimmed" data-testid="know-importance">
            {t('knowView.importance', { value: score(c.importance) })}
          </Text>
        </Tooltip>
      </Group>
      <Text fw={600} size="sm">
        {c.title}
      </Text>
      <div className={long && !open ? 'qvx-know-folded' : undefined} data-testid="know-statement">
        <Markdown text={c.statement} rawHtml={false} />
      </div>
      {long ? (
        <UnstyledButton className="qvx-know-link" onClick={onToggle} data-testid="know-fold">
          {t(open ? 'knowView.collapse' : 'knowView.more')}
        </UnstyledButton>
      ) : null}
      {c.section ? (
        <Text size="xs" c="dimmed">
          {t('knowView.section')} {c.section}
        </Text>
      ) : null}
      {c.queries.length ? (
        <Group gap={4}>
          <Text size="xs" c="dimmed">
            {t('knowView.queries')}
          </Text>
          {queries.map((q) => (
            <Tooltip key={q} label={t('knowView.queryHint')}>
              <UnstyledButton className="qvx-chip is-link" onClick={() => onQuery(q)} data-testid="know-query">
                {q}
              </UnstyledButton>
            </Tooltip>
          ))}
          {rest > 0 ? (
            <UnstyledButton className="qvx-chip is-subtle" onClick={onToggle} data-testid="know-query-more">
              +{rest}
            </UnstyledButton>
          ) : null}
        </Group>
      ) : null}
      <Group justify="space-between" gap={6} className="qvx-know-card-foot">
        <Tooltip label={t('knowView.sourceDoc')}>
          <Text size="xs" c="dimmed" truncate>
            {c.source ?? ''}
          </Text>
        </Tooltip>
        <Tooltip label={t('knowView.confidenceTitle')}>
          <Text size="xs" c="dimmed" data-testid="know-confidence">
            {t('knowView.confidence', { value: score(c.confidence) })}
          </Text>
        </Tooltip>
      </Group>
    </article>
  );
}
