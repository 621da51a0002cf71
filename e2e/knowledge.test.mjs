// The Knowledge tab in Chromium against the test host and the fake portal:
// a sync pass downloads collection 5 ("Docs") with its page, and the tab
// reads its pages, reports a paragraph, asks the collection (a Markdown
// answer, its sources, a rating and a report), waits out a paused answer by
// itself, filters its cards and sends a card's question to the chat.
// Text from the server that holds markup is shown as text and runs nothing.
import assert from 'node:assert/strict';
import { after, beforeEach, describe, it } from 'node:test';
import { eventually, screenshot, until, watchPage, withHost } from './lib/host.mjs';
import { startPortal, signIn } from './lib/portal.mjs';
import { scriptKnowledge } from './lib/knowledge.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1"> and <script>window.__pwned=2</script>';

const ROUTES = {
  ask: '/api/v1/desktop/collections/5/ask',
  rate: (id) => `/api/messages/${id}/feedback`,
  report: '/api/v1/collections/5/feedback',
  pageReport: '/api/v1/desktop/pages/41/feedback',
};

// A desktop answer as the portal sends it.
const answer = (text, more = {}) => ({
  body: {
    answer: text,
    sources: [
      { card_id: 'k-deploy', title: 'Wdrożenie w piątek', score: 0.82 },
      { document: 'runbook.pdf', page_numbers: [2, 4], score: 0.64 },
    ],
    conversation_id: 'conv-1',
    message_id: 501,
    did_know_answer: true,
    ...more,
  },
});

const TABLE_ANSWER = 'Wdrażamy **od poniedziałku do czwartku**.\n\n| dzień | wdrożenie |\n|---|---|\n| pon | tak |\n| pt | nie |\n';

const portal = await startPortal();
after(() => portal.stop());


describe('the Knowledge tab', () => {
  const { host, browser } = withHost({
    env: { QVX_TEST_PORTAL_URL: portal.url },
    workspace: true,
    ready: async (host) => {
      scriptKnowledge(portal, {
        extraCards: [
          {
            knowledgeId: 'k-evil',
            title: 'Obca treść',
            knowledgeType: 'insight',
            statement: `Uwaga: ${HOSTILE}`,
            importanceScore: 0.8,
            confidenceScore: 0.5,
            governed: false,
            updatedAt: '2026-12-01T10:00:00Z',
            createdAt: '2026-11-20T10:00:00Z',
          },
        ],
      });
      await signIn(host, portal, { config: { backend_profile: 'portal' } });
      assert.deepEqual(await host.invoke('set_enabled_collections', { ids: [5] }), { ok: true, value: null });
      assert.deepEqual(await host.invoke('trigger_sync'), { ok: true, value: null });
      await until(async () => (await host.invoke('list_knowledge')).value?.some((c) => c.collectionId === 5), 'the collection on disk');
      await until(async () => (await host.invoke('knowledge_pages', { collectionId: 5 })).value?.pages?.length === 1, 'its page');
    },
  });

  beforeEach(() => portal.clear());

  // The dashboard with the Docs tab open; the stored chat is cleared first.
  async function openTab() {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.evaluate(() => localStorage.removeItem('qvx.knowChat.5'));
    await page.getByTitle('Otwórz źródło wiedzy').filter({ hasText: 'Docs' }).click();
    const tab = page.getByTestId('knowledge-tab').filter({ has: page.getByTestId('know-header') });
    await tab.waitFor();
    return { page, problems, tab };
  }

  const showView = (page, tab, name) => tab.getByTestId('know-views').getByText(name, { exact: true }).click();

  async function askQuestion(tab, text) {
    await tab.getByTestId('know-input').fill(text);
    await tab.getByTestId('know-input').press('Enter');
  }

  it('opens on its pages and reports a paragraph', { timeout: 60_000 }, async () => {
    portal.on('POST', ROUTES.pageReport, { body: { id: 12 } });
    const { page, problems, tab } = await openTab();
    const pageView = tab.getByTestId('know-page');
    await pageView.waitFor();
    await eventually(async () => assert.match(await pageView.textContent(), /Strona 1 · korpus Docs · wersja 3/));
    await eventually(async () => assert.match(await tab.getByTestId('know-accepted').textContent(), /zatwierdzone · Ann · 02\.12\.2026/));

    const first = tab.getByTestId('know-paragraph').first();
    await first.getByTestId('know-para-report').click();
    await first.getByTestId('know-kind-incorrect').click();
    await first.getByTestId('know-report-comment').fill('  Także w piątki po 12.  ');
    await eventually(async () => assert.match(await first.getByTestId('know-report-effect').textContent(), /akapit, kartę k-deploy i Twój opis/));
    await first.getByTestId('know-report-send').click();
    await first.getByTestId('know-para-reported').waitFor();

    const [hit] = portal.hits('POST', ROUTES.pageReport);
    assert.deepEqual(hit.json(), { anchor: 'p-0', comment: 'Także w piątki po 12.', paragraphIndex: 0, type: 'incorrect', version: 3 });
    await eventually(async () => assert.equal(await page.evaluate(() => localStorage.getItem('qvx.pageReport.41.3.p-0')), '1'));
    await screenshot(page, 'knowledge-pages-reported');

    // The pill stays for this version of the page.
    await page.reload();
    await page.getByTitle('Otwórz źródło wiedzy').filter({ hasText: 'Docs' }).click();
    await tab.getByTestId('know-paragraph').first().getByTestId('know-para-reported').waitFor();
    await eventually(async () => assert.equal(await tab.getByTestId('know-paragraph').nth(1).getByTestId('know-para-report').count(), 1));
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('asks, shows a Markdown answer with its sources, rates it and reports it', { timeout: 60_000 }, async () => {
    portal.on('POST', ROUTES.ask, answer(TABLE_ANSWER));
    portal.on('PATCH', ROUTES.rate(501), { status: 204 });
    portal.on('POST', ROUTES.report, { body: { id: 77 } });
    const { page, problems, tab } = await openTab();
    await showView(page, tab, 'Czat');
    await askQuestion(tab, 'Kiedy wdrażamy?');
    const reply = tab.getByTestId('know-answer').first();
    await reply.waitFor();
    await eventually(async () => assert.equal(await reply.locator('table td').count(), 4));
    assert.equal(await reply.locator('strong').textContent(), 'od poniedziałku do czwartku');
    const chips = reply.getByTestId('know-citation');
    await eventually(async () => assert.deepEqual(await chips.allTextContents(), ['Wdrożenie w piątek', 'runbook.pdf (s. 2, 4)']));
    assert.equal(await chips.first().evaluate((el) => el.tagName), 'BUTTON');

    const [asked] = portal.hits('POST', ROUTES.ask);
    assert.deepEqual(asked.json(), { chat_history: [], mode: 'full', question: 'Kiedy wdrażamy?' });

    // A second question carries the first pair; it is then rated helpful.
    await askQuestion(tab, 'A w piątek?');
    await until(async () => (await tab.getByTestId('know-answer').count()) === 2, 'the second answer');
    assert.deepEqual(portal.hits('POST', ROUTES.ask)[1].json().chat_history, [['Kiedy wdrażamy?', TABLE_ANSWER]]);
    const second = tab.getByTestId('know-answer').nth(1);
    await second.getByTestId('know-helpful').click();
    await second.getByTestId('know-rated').waitFor();
    assert.deepEqual(portal.hits('PATCH', ROUTES.rate(501))[0].json(), { feedbackId: null, feedbackType: 'up' });

    // The first one is reported as wrong.
    await reply.getByTestId('know-wrong').click();
    await reply.getByTestId('know-kind-missing').click();
    await reply.getByTestId('know-report-send').click();
    await reply.getByTestId('know-rated').waitFor();
    const report = await eventually(() => portal.hits('POST', ROUTES.report)[0].json());
    assert.deepEqual(report, {
      agentResponse: TABLE_ANSWER,
      confidenceScore: 0.64,
      conversationId: 'conv-1',
      feedbackType: 'missing',
      retrievedCardIds: ['k-deploy'],
      userComment: null,
      userMessage: 'Kiedy wdrażamy?',
    });
    await eventually(() => assert.deepEqual(portal.hits('PATCH', ROUTES.rate(501)).at(-1).json(), { feedbackId: 77, feedbackType: 'down:missing' }));
    await screenshot(page, 'knowledge-chat-answered');

    // A citation of a card opens it in the cards view.
    await chips.first().click();
    await tab.locator('[data-card-id="k-deploy"].is-flashing').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('waits out a paused answer by itself', { timeout: 60_000 }, async () => {
    const until3s = new Date(Date.now() + 3000).toISOString();
    portal.on('POST', ROUTES.ask, [
      { status: 503, body: { error: 'assistant_unavailable', until: until3s } },
      answer('Asystent znów odpowiada.'),
    ]);
    const { page, problems, tab } = await openTab();
    await showView(page, tab, 'Czat');
    await askQuestion(tab, 'Czy działasz?');
    const waiting = tab.getByTestId('know-paused');
    await waiting.waitFor();
    assert.match(await waiting.textContent(), /Asystent wstrzymany do \d\d:\d\d\. Desktop zapyta ponownie sam\./);
    await screenshot(page, 'knowledge-chat-paused');
    // At least 15 s pass before the question is asked again.
    await tab.getByTestId('know-answer').waitFor({ timeout: 25_000 });
    const asks = portal.hits('POST', ROUTES.ask);
    assert.equal(asks.length, 2);
    assert.equal(asks[1].json().question, 'Czy działasz?');
    await eventually(async () => assert.equal(await waiting.count(), 0));
    assert.match(await tab.getByTestId('know-answer').textContent(), /Asystent znów odpowiada\./);
    await screenshot(page, 'knowledge-chat-resumed');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('filters and searches the cards and sends a query chip to the chat', { timeout: 60_000 }, async () => {
    const { page, problems, tab } = await openTab();
    await showView(page, tab, 'Karty');
    const cards = tab.getByTestId('know-card');
    await until(async () => (await cards.count()) === 5, 'five cards');

    // The six fixed types, then the others sorted; an empty type is disabled.
    const chips = tab.locator('[data-testid^="know-type-"]');
    await eventually(async () =>
      assert.deepEqual(
        (await chips.allTextContents()).map((s) => s.replace(/\s+/g, ' ').trim()),
        ['Wszystkie 5', 'Procedura 1', 'Fakt 2', 'Pojęcie 0', 'Porównanie 0', 'Wniosek 1', 'Referencja 0', 'ritual 1'],
      ),
    );
    await eventually(async () => assert.equal(await tab.getByTestId('know-type-concept').isDisabled(), true));
    // Each filter and search takes effect on the next render.
    await tab.getByTestId('know-type-fact').click();
    await eventually(async () => assert.equal(await cards.count(), 2));
    await tab.getByTestId('know-type-fact').click();
    await eventually(async () => assert.equal(await cards.count(), 5));

    await tab.getByTestId('know-search').fill('K-DEP');
    await eventually(async () => assert.equal(await cards.count(), 1));
    const deploy = cards.first();
    assert.match(await deploy.getByTestId('know-importance').textContent(), /0,90/);
    assert.match(await deploy.getByTestId('know-confidence').textContent(), /0,80/);
    assert.equal(await deploy.getByTestId('know-query').count(), 4);
    assert.equal(await deploy.getByTestId('know-query-more').textContent(), '+1');
    await tab.getByTestId('know-search').fill('zzz');
    await tab.locator('.qvx-empty').waitFor();
    await eventually(async () => assert.equal(await cards.count(), 0));
    await tab.getByTestId('know-search').fill('Retrospektywa');
    await eventually(async () => assert.equal(await cards.count(), 1));
    await screenshot(page, 'knowledge-cards-search');

    await tab.getByTestId('know-search').fill('');
    await tab.locator('[data-card-id="k-deploy"]').getByTestId('know-query').nth(1).click();
    await tab.getByTestId('know-chat').waitFor();
    await eventually(async () => assert.equal(await tab.getByTestId('know-input').inputValue(), 'czy można wdrażać w piątek'));
    await eventually(async () => assert.equal(await tab.getByTestId('know-input').evaluate((el) => el === document.activeElement), true));
    await screenshot(page, 'knowledge-query-to-chat');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows markup from the server as text and runs none of it', { timeout: 60_000 }, async () => {
    portal.on('POST', ROUTES.ask, answer(`Odpowiedź: ${HOSTILE}`));
    const { page, problems, tab } = await openTab();
    await showView(page, tab, 'Czat');
    await askQuestion(tab, 'Pokaż coś');
    const reply = tab.getByTestId('know-answer').first();
    await reply.waitFor();
    assert.match(await reply.textContent(), /<img src=x onerror="window.__pwned=1"> and <script>window.__pwned=2<\/script>/);
    assert.equal(await reply.locator('img, script').count(), 0);

    await showView(page, tab, 'Karty');
    const evil = tab.locator('[data-card-id="k-evil"]');
    await evil.waitFor();
    assert.match(await evil.getByTestId('know-statement').textContent(), /<img src=x onerror=/);
    assert.equal(await evil.locator('img, script').count(), 0);
    // Give a handler that slipped through the time to run.
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => typeof window.__pwned), 'undefined');
    await screenshot(page, 'knowledge-markup-as-text');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
