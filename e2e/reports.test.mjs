// The manager's Project reports in Chromium against the test host and the
// fake portal's desktop routes: the screen with its portfolio and table, a
// focused report card, the read-only view of a project that is not in the
// workspace (two pages of files), and a text file's preview.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { eventually, repo, screenshot as shot, watchPage, withHost } from './lib/host.mjs';
import { managerPortal, routes } from './lib/manager.mjs';
import { signIn, startPortal } from './lib/portal.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

const SENT_AT = '2025-03-26T08:30:00Z';
const OVERVIEW = {
  groups: [{ name: 'Design' }],
  week: '2025-W13',
  deadline: '2025-03-28T16:00:00Z',
  projects: [
    {
      id: 41,
      name: 'Orion',
      pm: { name: 'Bo' },
      assessment: {
        thisWeek: 'sent',
        last: { status: 'at_risk', sentAt: SENT_AT, week: '2025-W13', author: { name: 'Bo' }, reason: 'Dostawca się spóźnia.', unchanged: false },
        history: [{ week: '2025-W12', status: 'on_track', unchanged: false }],
      },
      snapshot: {
        observedAt: '2025-03-25T17:00:00Z',
        complete: true,
        data: {
          goal: 'Wersja beta w kwietniu',
          tasks: { todo: 3, doing: 2, review: 1, done: 4, other: 0, overdue: 1, openNoDue: 0, total: 10 },
          milestones: [{ date: '2025-04-10', label: 'Beta', state: 'planned' }],
          deliverables: [{ path: 'docs/plan.md', status: 'review' }],
          discrepancies: { confirmed: 0 },
        },
        filesChanged: 3,
      },
    },
    {
      id: 42,
      name: 'Vega',
      pm: null,
      assessment: { thisWeek: 'awaiting', last: null, history: [] },
      snapshot: { observedAt: '2025-03-25T17:00:00Z', complete: true, solo: true, goal: null, changedThisWeek: true, milestones: [] },
    },
  ],
  requestsToMe: [],
};

const PAGE = {
  project: { name: 'Orion', status: 'active' },
  access: 'viewer',
  viewerVia: [{ groupName: 'Design' }],
  people: [{ userId: 8, name: 'Bo', initials: 'BO' }, { userId: 9, name: 'Cy', initials: 'CY' }],
  lead: { pm: { name: 'Bo' } },
};
const PLAN = '# Plan\nKrok 1: makieta\n';

const portal = await startPortal();
managerPortal(portal, {
  overview: OVERVIEW,
  views: {
    41: [
      { ...PAGE, files: [
        { relPath: 'README.md', sizeBytes: 120, updatedAt: '2025-03-24T09:00:00Z', lastAuthor: { name: 'Bo' } },
        { relPath: 'docs/plan.md', sizeBytes: Buffer.byteLength(PLAN), updatedAt: '2025-03-25T10:15:00Z', lastAuthor: null },
        { relPath: 'docs/archive.zip', sizeBytes: 2_560, updatedAt: '2025-03-20T10:00:00Z', lastAuthor: null },
      ] },
      { ...PAGE, files: [{ relPath: 'notes/week.md', sizeBytes: 40, updatedAt: '2025-03-26T07:00:00Z', lastAuthor: { name: 'Cy' } }] },
    ],
  },
  files: { 41: { 'docs/plan.md': PLAN } },
});
after(() => portal.stop());

// A picture once the dialogs have finished fading in.
async function screenshot(page, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await shot(page, name);
}

// The full stamp the pages show, made with the page's own Intl in Warsaw.
const warsawStamp = (page, iso) =>
  page.evaluate(
    ({ iso, days }) => {
      const parts = Object.fromEntries(
        new Intl.DateTimeFormat('en-US', { timeZone: 'Europe/Warsaw', weekday: 'short', day: 'numeric', month: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
          .formatToParts(new Date(iso))
          .map((p) => [p.type, p.value]),
      );
      const wd = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'].indexOf(parts.weekday);
      return `${days[wd]} ${parts.day}.${parts.month}, ${parts.hour}:${parts.minute}`;
    },
    { iso, days: Object.values(pl.dates.weekdayShort) },
  );

describe('project reports', () => {
  const { host, browser } = withHost({
    env: { QVX_TEST_PORTAL_URL: portal.url },
    workspace: true,
    ready: (host) => signIn(host, portal),
  });

  it('goes from the reports to a focused card, the read-only view and a text preview', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));

    await page.getByTestId('nav-reports').click();
    const screen = page.locator('[data-testid="reports-screen"][data-manager="yes"]');
    await screen.waitFor();
    await screen.getByText('Stan projektów', { exact: false }).first().waitFor();
    await eventually(async () => {
      const portfolio = await page.getByTestId('reports-portfolio').textContent();
      assert.match(portfolio, /^2 projekty/);
      assert.ok(portfolio.includes('1 bez oceny'), portfolio);
    });
    await page.getByTestId('reports-row-42').getByText(pl.managerView.noPm).waitFor();
    await screenshot(page, 'reports-screen');

    await page.getByTestId('reports-row-41').getByTestId('reports-project').click();
    const card = page.getByTestId('report-card');
    await card.waitFor();
    const stamp = await warsawStamp(page, SENT_AT);
    await eventually(async () => assert.ok((await card.getByTestId('report-assessment').textContent()).includes(`Bo · ${stamp}`), stamp));
    await card.getByText('Dostawca się spóźnia.').waitFor();
    await eventually(async () => assert.equal(await page.getByTestId('reports-row-41').getAttribute('aria-selected'), 'true'));
    await screenshot(page, 'reports-focused-card');

    await card.getByTestId('report-open-project').click();
    const glimpse = page.locator('[data-testid="glimpse-screen"][data-state="ready"]');
    await glimpse.waitFor();
    await eventually(async () => assert.ok((await page.getByTestId('glimpse-banner').textContent()).includes('Design')));
    await eventually(async () => assert.ok((await page.getByTestId('glimpse-people').textContent()).includes('Bo')));
    await page.getByTestId('glimpse-more').click();
    await glimpse.getByText('week.md').waitFor();
    await eventually(async () =>
      assert.deepEqual(
        await page.getByTestId('glimpse-group').evaluateAll((gs) => gs.map((g) => g.querySelectorAll('[data-testid="glimpse-file"]').length)),
        [1, 2, 1],
      ),
    );
    assert.deepEqual(portal.hits('GET', routes.view(41)).map((h) => h.query), [{}, { cursor: 'page-1' }]);
    await screenshot(page, 'reports-glimpse');

    await glimpse.getByTestId('glimpse-file').filter({ hasText: 'plan.md' }).click();
    const preview = page.getByTestId('glimpse-preview');
    await preview.waitFor();
    await eventually(async () => assert.equal(await preview.textContent(), PLAN));
    assert.deepEqual(portal.hits('GET', routes.viewFile(41)).map((h) => h.query), [{ path: 'docs/plan.md' }]);
    const [download] = portal.hits('GET', routes.download('f1'));
    assert.equal(download.headers.authorization, undefined);
    assert.equal(download.headers['x-team-id'], undefined);
    await screenshot(page, 'reports-text-preview');

    assert.deepEqual(problems, []);
    await page.close();
  });
});
