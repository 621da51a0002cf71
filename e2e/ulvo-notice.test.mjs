// The background-analysis notice in the rail, in Chromium against the test
// host: turned off to "my agent only" on the spot, and the Settings card
// follows. (Whether it counts as shown depends on the desktop window, which
// the test host has not; the page side of that is in UlvoNotice.test.tsx.)
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot, startBrowser, startHost, watchPage } from './lib/host.mjs';

async function waitForConfig(host, check, what) {
  let last;
  for (let i = 0; i < 50; i++) {
    last = (await host.invoke('get_config')).value;
    if (check(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what}: settings record stayed ${JSON.stringify(last)}`);
}

describe('background-analysis notice in the browser', () => {
  let host;
  let browser;
  before(async () => {
    host = await startHost();
    assert.deepEqual(await host.invoke('set_workspace', { path: host.workspace }), { ok: true, value: null });
    // Ulvo on from an earlier version, its notice never seen (choosing Ulvo
    // here would count as having read it).
    const config = (await host.invoke('get_config')).value;
    const saved = await host.invoke('save_config', { config: { ...config, background_analysis: 'ulvo', ulvo_notice_seen: false, ulvo_notice_shown: false } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.stop();
    await host?.stop();
  });

  it('turns Ulvo off from the rail and the Settings card shows "my agent only"', async () => {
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
    assert.equal(await page.locator('[data-testid="ulvo-notice"]').count(), 0);
    await screenshot(page, 'ulvo-notice-turned-off');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
