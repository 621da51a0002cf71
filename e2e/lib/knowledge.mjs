// The portal routes of one signed-in team's knowledge, for a sync pass and
// the Knowledge screens: the manifest, the card and source lists of each
// collection, and the collection pages.
//
// By default team "Zespół" (3) holds "Docs" (5, callbackId "cb-docs", four
// cards of three types, one source, one page of two paragraphs) and
// "Archive" (6, callbackId "cb-archive", one card); team "Idle" (4) holds
// "Empty" (9) with nothing in it. Pages are fetched by a pass only when the
// settings' backend_profile is "portal" (signIn's `config` can set it).
// Options add to that, never change it:
//   manifestStatus   answer the manifest with this status instead (and {} as body)
//   extraCards       more card records for Docs
export const KNOWLEDGE_ROUTES = {
  manifest: '/api/v1/sync/manifest',
  cards: (id) => `/api/v1/sync/collections/${id}/cards`,
  sources: (id) => `/api/v1/sync/collections/${id}/sources`,
  pages: (id) => `/api/v1/desktop/collections/${id}/pages`,
};

const card = (knowledgeId, title, knowledgeType, statement, importanceScore = 0.5, confidenceScore = 0.8, more = {}) => ({
  knowledgeId,
  title,
  knowledgeType,
  statement,
  importanceScore,
  confidenceScore,
  governed: false,
  updatedAt: '2026-12-01T10:00:00Z',
  createdAt: '2026-11-20T10:00:00Z',
  ...more,
});

export const DOCS_CARDS = [
  card(
    'k-deploy',
    'Wdrożenie w piątek',
    'procedure',
    'Wdrożenia robimy tylko od poniedziałku do czwartku, a w piątek zamrażamy wszystkie zmiany na produkcji. ' +
      'Wyjątkiem są poprawki krytyczne, które zatwierdza dyżurny inżynier po rozmowie z właścicielem usługi; ' +
      'każdą taką poprawkę opisujemy potem w dzienniku zmian i omawiamy na najbliższej retrospektywie zespołu.',
    0.9,
    0.8,
    { queryableAs: ['kiedy wdrażamy', 'czy można wdrażać w piątek', 'zamrożenie zmian', 'poprawka krytyczna', 'dyżur'], sectionContext: 'Procesy' },
  ),
  card('k-db', 'Baza danych', 'fact', 'Produkcyjna baza to PostgreSQL 16 w regionie eu-central.', 0.7, 0.95),
  card('k-cache', 'Pamięć podręczna', 'fact', 'Odpowiedzi API są trzymane w pamięci podręcznej przez 300 sekund.'),
  card('k-retro', 'Retrospektywa', 'ritual', 'Retrospektywa odbywa się co drugi piątek o 14:00.'),
];

export const ARCHIVE_CARDS = [card('k-old', 'Stary serwer', 'reference', 'Stary serwer wyłączono w 2025 roku.')];

export const DOCS_PAGE = {
  id: 41,
  number: 1,
  title: 'Jak wdrażamy',
  slug: 'jak-wdrazamy',
  state: 'current',
  version: { number: 3, acceptedAt: '2026-12-02T09:00:00Z', acceptedBy: 'Ann' },
  paragraphs: [
    { index: 0, anchor: 'p-0', heading: 'Zasady', text: 'Wdrożenia robimy od poniedziałku do czwartku.', linking: false, cards: [{ knowledgeId: 'k-deploy', title: 'Wdrożenie w piątek', type: 'procedure' }] },
    { index: 1, anchor: 'p-1', heading: null, text: 'Baza danych stoi w regionie eu-central.', linking: false, cards: [{ knowledgeId: 'k-db', title: 'Baza danych', type: 'fact' }] },
  ],
};

export function manifest() {
  const col = (id, name, callbackId, cardCount) => ({ id, name, callbackId, cardCount, status: 'active', lastModified: `v-${id}` });
  return {
    teams: [
      { id: 3, name: 'Zespół', slug: 'zespol', collections: [col(5, 'Docs', 'cb-docs', DOCS_CARDS.length), col(6, 'Archive', 'cb-archive', 1)] },
      { id: 4, name: 'Idle', slug: 'idle', collections: [col(9, 'Empty', 'cb-empty', 0)] },
    ],
  };
}

const cardsPage = (id, name, callbackId, cards) => ({
  cards,
  collection: { id, name, callbackId },
  pagination: { page: 1, limit: 500, totalCount: cards.length, hasNextPage: false },
});

// Scripts the routes on `portal` (from ./portal.mjs); returns what it serves.
export function scriptKnowledge(portal, opts = {}) {
  const docs = [...DOCS_CARDS, ...(opts.extraCards ?? [])];
  if (opts.manifestStatus) portal.on('GET', KNOWLEDGE_ROUTES.manifest, { status: opts.manifestStatus, body: {} });
  else portal.on('GET', KNOWLEDGE_ROUTES.manifest, { body: manifest() });
  portal.on('GET', KNOWLEDGE_ROUTES.cards(5), { body: cardsPage(5, 'Docs', 'cb-docs', docs) });
  portal.on('GET', KNOWLEDGE_ROUTES.cards(6), { body: cardsPage(6, 'Archive', 'cb-archive', ARCHIVE_CARDS) });
  portal.on('GET', KNOWLEDGE_ROUTES.cards(9), { body: cardsPage(9, 'Empty', 'cb-empty', []) });
  portal.on('GET', KNOWLEDGE_ROUTES.sources(5), {
    body: { sources: [{ id: 1, name: 'runbook.md', content: '# Runbook\n\nKroki wdrożenia.\n', documentType: 'md', uploadedAt: '2026-12-01T10:00:00Z' }] },
  });
  portal.on('GET', KNOWLEDGE_ROUTES.sources(6), { body: { sources: [] } });
  portal.on('GET', KNOWLEDGE_ROUTES.sources(9), { body: { sources: [] } });
  portal.on('GET', KNOWLEDGE_ROUTES.pages(5), { body: { collection: { id: 5, name: 'Docs' }, pages: [DOCS_PAGE] } });
  portal.on('GET', KNOWLEDGE_ROUTES.pages(6), { body: { collection: { id: 6, name: 'Archive' }, pages: [] } });
  return { manifest: manifest(), docs, archive: ARCHIVE_CARDS, page: DOCS_PAGE };
}
