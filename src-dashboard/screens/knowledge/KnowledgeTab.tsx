// The tab of one downloaded knowledge collection: the sign-in view while
// nothing is there to show, else the header and the chat, pages and cards
// views. It reloads the collections and the identity on the refresh token,
// after a sync pass and when the account changes.
import { Group, Stack, Text, Title, SegmentedControl } from '@mantine/core';
import { useCallback, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { getIdentity, knowledgePages, listKnowledge, openLogin } from '../../api/commands';
import type { Collection, KnowledgePages } from '../../api/records';
import { useEvent } from '../../frame/useEvent';
import { Button, Card } from '../../kit';
import { relativeTime } from '../../kit/time';
import { useCommand } from '../../kit/useCommand';
import type { KnowledgeSlotProps } from '../../frame/slots';
import { CardsView } from './CardsView';
import { ChatView } from './ChatView';
import { firstView, type View } from './model';
import { PagesView } from './PagesView';
import './knowledge.css';

interface Loaded {
  collections: Collection[];
  signedIn: boolean;
}

const loadAll = () =>
  Promise.all([
    listKnowledge().then((c) => (Array.isArray(c) ? c : []), () => [] as Collection[]),
    getIdentity().then((i) => !!i, () => false),
  ]).then(([collections, signedIn]): Loaded => ({ collections, signedIn }));

export type KnowledgeTabProps = KnowledgeSlotProps;

export function KnowledgeTab({ collectionPath, refreshToken }: KnowledgeTabProps) {
  const { t } = useI18n();
  const loaded = useCommand(loadAll, [refreshToken]);
  const reload = loaded.reload;
  const again = useCallback(() => void reload(), [reload]);
  useEvent('sync-complete', again);
  useEvent('auth-changed', again);

  const collection = loaded.value?.collections.find((c) => c.path === collectionPath) ?? null;
  const id = collection?.collectionId ?? null;
  // Asked again whenever the collection list is; kept with the id it is for.
  const pages = useCommand(
    id === null ? null : () => knowledgePages(id).then((p): { id: number; record: KnowledgePages | null } => ({ id, record: p ?? null }), () => ({ id, record: null })),
    [id, loaded.value],
  );

  const [chosen, setChosen] = useState<View | null>(null);
  const [highlight, setHighlight] = useState<{ id: string; n: number } | null>(null);
  const [prefill, setPrefill] = useState<{ text: string; n: number } | null>(null);

  if (!loaded.value) return <Loading />;
  const { collections, signedIn } = loaded.value;
  if (!signedIn && collections.length === 0) return <SignIn />;
  if (!collection) {
    return <Notice testId="know-unavailable">{t('knowView.unavailable')}</Notice>;
  }
  if (pages.value?.id !== collection.collectionId) return <Loading />;
  const record = pages.value.record;
  const view = chosen ?? firstView(record?.pages.length ?? 0);

  const openCard = (cardId: string) => {
    setChosen('cards');
    setHighlight((h) => ({ id: cardId, n: (h?.n ?? 0) + 1 }));
  };
  const ask = (text: string) => {
    setChosen('chat');
    setPrefill((p) => ({ text, n: (p?.n ?? 0) + 1 }));
  };
  // A view the user picks shows itself as it is: a card opened or a query
  // sent earlier is not brought back when the view is rebuilt.
  const pick = (v: View) => {
    setHighlight(null);
    setPrefill(null);
    setChosen(v);
  };

  return (
    <Stack p="lg" gap="md" className="qvx-know" data-testid="knowledge-tab">
      <Header collection={collection} view={view} onView={pick} />
      {view === 'chat' ? <ChatView key={collection.collectionId} collection={collection} prefill={prefill} onOpenCard={openCard} /> : null}
      {view === 'pages' ? <PagesView collection={collection} pages={record} onOpenCard={openCard} /> : null}
      {view === 'cards' ? <CardsView cards={collection.cards} highlight={highlight} onQuery={ask} /> : null}
    </Stack>
  );
}

function Notice({ testId, children }: { testId: string; children: string }) {
  return (
    <Stack p="lg" data-testid="knowledge-tab">
      <Text c="dimmed" data-testid={testId}>
        {children}
      </Text>
    </Stack>
  );
}

function Loading() {
  const { t } = useI18n();
  return <Notice testId="know-loading">{t('common.loading')}</Notice>;
}

function SignIn() {
  const { t } = useI18n();
  return (
    <Stack p="lg" data-testid="knowledge-tab">
      <Card data-testid="know-signin">
        <Stack gap="sm" align="flex-start">
          <Title order={3}>{t('knowView.lockedTitle')}</Title>
          <Text size="sm">{t('knowView.lockedText')}</Text>
          <Button primary onClick={() => void openLogin().catch(() => {})} data-testid="know-signin-button">
            {t('knowView.lockedCta')}
          </Button>
          <Text size="xs" c="dimmed">
            {t('knowView.lockedHint')}
          </Text>
        </Stack>
      </Card>
    </Stack>
  );
}

function BookIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M4 19.5A2.5 2.5 0 0 1 6.5 17H20V3H6.5A2.5 2.5 0 0 0 4 5.5z" />
      <path d="M4 19.5A2.5 2.5 0 0 0 6.5 22H20v-5" />
    </svg>
  );
}

function Header({ collection: c, view, onView }: { collection: Collection; view: View; onView: (v: View) => void }) {
  const { t } = useI18n();
  const synced = c.lastSync ? Date.parse(c.lastSync) : NaN;
  return (
    <Group justify="space-between" wrap="nowrap" data-testid="know-header">
      <Group gap={6} wrap="nowrap">
        <BookIcon />
        <Text size="sm">
          <b>{c.name}</b> {c.team}
          {' · '}
          {c.cards.length} {t('know.cardsWord', { count: c.cards.length })}
          {Number.isNaN(synced) ? '' : t('knowView.sync', { when: relativeTime(synced / 1000) })}
        </Text>
      </Group>
      <SegmentedControl
        size="xs"
        aria-label={t('knowView.viewLabel')}
        value={view}
        onChange={(v) => onView(v as View)}
        data={[
          { value: 'chat', label: t('knowView.chat') },
          { value: 'pages', label: t('knowView.pages') },
          { value: 'cards', label: t('knowView.cards') },
        ]}
        data-testid="know-views"
      />
    </Group>
  );
}
