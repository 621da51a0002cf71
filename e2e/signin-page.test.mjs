// The sign-in pieces of the dashboard page in Chromium against the test
// host: the Settings account card signs out, and the background-analysis
// notice in the rail is turned off to "my agent only" on the spot, and the Settings card
// follows. (Whether it counts as shown depends on the desktop window, which
// the test host has not; the page side of that is in UlvoNotice.test.tsx.)
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, HOOK_MS, screenshot, startBrowser, startHost, until, waitForConfig, watchPage, withHost } from './lib/host.mjs';

describe('background-analysis notice in the browser', () => {
  const { host, browser } = withHost({
    workspace: true,
    ready: async (host) => {
      // Ulvo on from an earlier version, its notice never seen (choosing
      // Ulvo here would count as having read it).
      const config = (await host.invoke('get_config')).value;
      const saved = await host.invoke('save_config', { config: { ...config, background_analysis: 'ulvo', ulvo_notice_seen: false, ulvo_notice_shown: false } });
      assert.equal(saved.ok, true, JSON.stringify(saved));
    },
  });

  it('turns Ulvo off from the rail and the Settings card shows "my agent only"', { timeout: 60_000 }, async () => {
    const status = (await host.invoke('ulvo_status')).value;
    assert.equal(status.notice, true, JSON.stringify(status));
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    const settings = page.getByTestId('settings-screen');
    if (!(await settings.isVisible())) await page.getByRole('button', { name: 'Ustawienia', exact: true }).first().click();
    await settings.waitFor();

    const notice = page.locator('[data-testid="ulvo-notice"][data-compact]');
    await notice.waitFor();
    assert.match(await notice.textContent(), /Analiza w tle|Ulvo/);
    await screenshot(page, 'ulvo-notice-rail');

    await notice.getByTestId('ulvo-notice-turn-off').click();
    await waitForConfig(host, (c) => c.background_analysis === 'agent' && c.ulvo_notice_seen === true, 'mode after turning off');
    await settings.getByTestId('analysis-agent').and(page.locator(':checked')).waitFor();
    await page.getByTestId('background-label').waitFor();
    await eventually(async () => assert.equal(await page.locator('[data-testid="ulvo-notice"]').count(), 0));
    await screenshot(page, 'ulvo-notice-turned-off');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('account card in the browser', () => {
  let host;
  let browser;
  let portal;
  const seen = [];
  before(async () => {
    // The portal on loopback: it only records the revocation.
    portal = createServer((req, res) => {
      seen.push({ method: req.method, url: req.url, authorization: req.headers.authorization });
      res.writeHead(req.url === '/api/status' ? 404 : 204).end();
    });
    await new Promise((r) => portal.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${portal.address().port}`;
    host = await startHost({ env: { QVX_TEST_PORTAL_URL: url } });
    assert.deepEqual(await host.invoke('set_workspace', { path: host.workspace }), { ok: true, value: null });
    const config = (await host.invoke('get_config')).value;
    assert.equal((await host.invoke('save_config', { config: { ...config, dashboard_url: url } })).ok, true);
    assert.deepEqual(await host.invoke('store_token', { token: 'card-tok' }), { ok: true, value: null });
    const dir = join(host.home, '.config', 'app.quorvance.desktop');
    mkdirSync(dir, { recursive: true });
    writeFileSync(
      join(dir, 'identity.json'),
      JSON.stringify({ id: 7, email: 'ann@example.com', name: 'Ann', team_id: 3, teams: [{ id: 3, name: 'Team', slug: 'team' }], role: null, groups: [] }),
    );
    browser = await startBrowser();
  }, { timeout: HOOK_MS });
  after(async () => {
    await browser?.stop();
    await host?.stop();
    portal?.closeAllConnections();
    portal?.close();
  }, { timeout: HOOK_MS });

  it('signs out from the card: revoked, token and identity gone, the card offers to connect', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    const settings = page.getByTestId('settings-screen');
    if (!(await settings.isVisible())) await page.getByRole('button', { name: 'Ustawienia', exact: true }).first().click();
    const card = settings.getByTestId('settings-account');
    await card.getByText('ann@example.com').waitFor();
    await screenshot(page, 'account-signed-in');

    await card.getByRole('button', { name: 'Wyloguj' }).click();
    await card.getByRole('button', { name: 'Połącz' }).waitFor();
    assert.deepEqual(await host.invoke('get_token'), { ok: true, value: null });
    assert.deepEqual(await host.invoke('get_identity'), { ok: true, value: null });
    const revoked = await until(() => seen.find((h) => h.method === 'DELETE'), 'the revocation');
    assert.equal(revoked?.url, '/api/v1/auth/desktop-token');
    assert.equal(revoked?.authorization, 'Bearer card-tok');
    await screenshot(page, 'account-signed-out');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
