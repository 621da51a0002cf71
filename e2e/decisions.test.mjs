// The lead line, the decision composer and the project's decisions in
// Chromium against the test host and the fake portal's desktop routes
// (e2e/lib/decisions.mjs): the lead picker refuses someone who left the
// project and then changes the PM; a request goes out with its amount read
// in Polish, is withdrawn from the sent view, and the project activity
// lists it beside the others with their Warsaw stamps.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, beforeEach, describe, it } from 'node:test';
import { eventually, repo, screenshot as shot, until, watchPage, withHost } from './lib/host.mjs';
import { desktopStore } from './lib/decisions.mjs';
import { IDENTITY, signIn, startPortal } from './lib/portal.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const D = '/api/v1/desktop/';

const portal = await startPortal();
const store = desktopStore(portal, { me: IDENTITY.id });
store.setPeople({ 7: 'Ann', 8: 'Bo', 9: 'Cy' });
store.addGroup(501, 'Design', 9);
store.addProject(42, 'Beta', { pm: 8, candidates: [7, 8], groups: [501] });
after(() => portal.stop());

// A picture once the dialogs have finished fading in or out.
async function screenshot(page, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await shot(page, name);
}

// The full stamp as the page words it, in Warsaw.
function warsawStamp(iso) {
  const f = new Intl.DateTimeFormat('en-GB', { timeZone: 'Europe/Warsaw', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  const p = Object.fromEntries(f.formatToParts(Date.parse(iso)).map((x) => [x.type, x.value]));
  const weekday = new Date(Date.UTC(Number(p.year), Number(p.month) - 1, Number(p.day))).getUTCDay();
  return `${pl.dates.weekdayShort[weekday]} ${Number(p.day)}.${p.month}, ${p.hour}:${p.minute}`;
}

describe('lead line and decisions', () => {
  const { host, browser } = withHost({
    env: { QVX_TEST_PORTAL_URL: portal.url },
    workspace: true,
    prepare: (host) => {
      mkdirSync(join(host.workspace, 'Beta'), { recursive: true });
      writeFileSync(join(host.workspace, 'Beta', '_project.md'), '---\ntitle: Beta\nsharing: team\nteam_id: 3\ncloud_id: 42\nstatus: active\n---\n# Beta\n');
    },
    ready: (host) => signIn(host, portal),
  });

  beforeEach(() => portal.clear());

  async function openProject(section = null) {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-project-Beta').click();
    await page.getByTestId('project-screen').waitFor();
    if (section) await page.getByTestId(`nav-section-${section}`).click();
    return { page, problems };
  }

  it('shows the lead line, refuses someone who left the project, then changes the PM', { timeout: 90_000 }, async () => {
    const { page, problems } = await openProject();
    const line = page.getByTestId('lead-line-text');
    await line.waitFor();
    await eventually(async () => assert.equal(await line.textContent(), 'Raport tygodnia: PM Bo · odbiorca: Cy (menedżer zespołu Design)'));
    // One lead request for the line; the report is asked by the line and
    // by the page's weekly-report loader, so at least once.
    const asked = portal.hits('GET').map((h) => h.path);
    assert.equal(asked.filter((p) => p === `${D}projects/42/lead`).length, 1);
    assert.ok(asked.includes(`${D}projects/42/report`));
    await screenshot(page, 'lead-line');

    await page.evaluate(() => {
      window.__pmReports = 0;
      window.addEventListener('qvx-pm-reports', () => window.__pmReports++);
    });
    await page.getByTestId('lead-change').click();
    const picker = page.getByTestId('lead-picker');
    const choice = picker.getByTestId('lead-choice');
    await choice.waitFor();
    await eventually(async () => assert.deepEqual(await choice.locator('option').allTextContents(), ['Ann (Ty)', 'Bo']));
    await eventually(async () => assert.equal(await choice.inputValue(), '8'));
    await eventually(async () => assert.equal(await picker.getByTestId('lead-save').isDisabled(), true));
    await choice.selectOption('7');
    await picker.getByText(pl.lead.effect.replace('{name}', 'Ann')).waitFor();

    // Ann left the project meanwhile: the portal refuses, the dialog stays.
    store.project(42).candidates = [8];
    await picker.getByTestId('lead-save').click();
    assert.equal(await picker.getByTestId('lead-error').textContent(), pl.lead.error.notParticipant);
    await screenshot(page, 'lead-picker-refused');

    store.project(42).candidates = [7, 8];
    await picker.getByTestId('lead-save').click();
    await picker.waitFor({ state: 'hidden' });
    assert.deepEqual(portal.hits('PUT', `${D}projects/42/lead`).map((h) => h.json()), [{ pmUserId: 7 }, { pmUserId: 7 }]);
    await until(async () => (await line.textContent()).startsWith('Raport tygodnia: PM Ann (Ty)'), 'the line read again');
    await eventually(async () => assert.equal(await page.evaluate(() => window.__pmReports), 1));
    await screenshot(page, 'lead-line-changed');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('sends a request, withdraws it from the sent view, and lists the project decisions', { timeout: 90_000 }, async () => {
    // Earlier requests of the project: one Cy answered, one still open.
    const answered = store.addRequest({ project: 42, requester: 7, addressee: 9, title: 'Termin oddania' });
    Object.assign(store.request(answered), { status: 'answered', revision: 2, answer: 'Piątek', answeredAt: '2026-12-15T13:30:00Z' });
    const open = store.addRequest({ project: 42, requester: 7, addressee: 8, title: 'Nowy monitor', amount: '12000.00' });

    const { page, problems } = await openProject('activity');
    await page.getByTestId('project-actions').click();
    await page.getByRole('menuitem', { name: pl.projectView.askDecision }).click();
    const composer = page.getByTestId('decision-composer');
    const who = composer.getByTestId('decision-who');
    await until(async () => (await who.locator('option').count()) === 3, 'the people to ask');
    // The project's people and the report's recipient, never the user.
    assert.deepEqual(await who.locator('option').allTextContents(), [pl.decision.pickPerson, 'Bo', 'Cy']);
    await eventually(async () => assert.equal(await composer.getByTestId('decision-send').isDisabled(), true));
    await who.selectOption('8');
    await composer.getByTestId('decision-what').fill('  Dodatkowa licencja  ');
    await composer.getByTestId('decision-context').fill('Dla nowej osoby w zespole');
    await composer.getByTestId('decision-amount').fill('1 200,5 zł');
    await composer.getByText(pl.decision.askEffect.replace('{name}', 'Bo')).waitFor();
    await screenshot(page, 'decision-composer');
    await composer.getByTestId('decision-send').click();

    const sent = page.getByTestId('decision-sent');
    await sent.getByTestId('decision-sent-title').waitFor();
    assert.equal(await sent.getByTestId('decision-sent-title').textContent(), 'Dodatkowa licencja: 1200,50 zł · Beta');
    const [post] = portal.hits('POST', `${D}decision-requests`);
    const body = post.json();
    assert.match(body.clientRequestId, /^[0-9a-f]{32}$/);
    assert.deepEqual({ ...body, clientRequestId: undefined }, {
      clientRequestId: undefined,
      projectId: 42,
      addresseeId: 8,
      title: 'Dodatkowa licencja',
      context: 'Dla nowej osoby w zespole',
      amount: '1200.50',
    });
    // The decisions are refreshed: the open ones addressed to the user.
    await until(() => portal.hits('GET', `${D}decision-requests`).some((h) => h.query.box === 'to_me' && h.query.status === 'open'), 'the refresh');
    await screenshot(page, 'decision-sent');

    const id = store.requests().find((r) => r.title === 'Dodatkowa licencja').id;
    await sent.getByTestId('decision-withdraw').click();
    await sent.waitFor({ state: 'hidden' });
    // The view may hide before the portal has the request.
    await until(() => portal.hits('PATCH', `${D}decision-requests/${id}`).length > 0 && store.request(id).status === 'withdrawn', 'the withdrawal');
    const [patch] = portal.hits('PATCH', `${D}decision-requests/${id}`);
    assert.deepEqual({ ...patch.json(), actionId: undefined }, { action: 'withdraw', expectedRevision: 1, actionId: undefined });
    assert.equal(store.request(id).status, 'withdrawn');

    // The activity list: newest first, with the state, the answer and the stamp.
    const lines = page.getByTestId('project-decision');
    await until(async () => (await lines.count()) === 3 && (await lines.first().getAttribute('data-status')) === 'withdrawn', 'the list with the new request');
    const text = (await lines.allTextContents()).map((s) => s.trim());
    const activity = (from, to, state, answer = '') =>
      pl.decision.activity.replace('{from}', from).replace('{to}', to).replace('{state}', state).replace('{answer}', answer);
    assert.equal(text[0], `Dodatkowa licencja: 1200,50 zł · ${activity('Ann', 'Bo', pl.decision.state.withdrawn)}${warsawStamp(store.request(id).createdAt)}`);
    assert.equal(text[1], `Nowy monitor: 12 000 zł · ${activity('Ann', 'Bo', pl.decision.state.open)}${pl.decision.withdraw}${warsawStamp(store.request(open).createdAt)}`);
    assert.equal(text[2], `Termin oddania · ${activity('Ann', 'Cy', pl.decision.state.answered, ' · „Piątek”')}wt. 15.12, 14:30`);
    await screenshot(page, 'decision-project-activity');

    // Withdrawing from the list reads it again past the cache.
    await lines.nth(1).getByTestId('project-decision-withdraw').click();
    await until(async () => (await lines.nth(1).getAttribute('data-status')) === 'withdrawn', 'the list read again');
    assert.equal(store.request(open).status, 'withdrawn');
    await eventually(async () => assert.equal(await page.getByTestId('project-decision-withdraw').count(), 0));
    assert.deepEqual(problems, []);
    await page.close();
  });
});
