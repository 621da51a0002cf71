// The Settings screen in Chromium against the test host: the language and
// the background-analysis mode are kept across a reload of the page.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { eventually, screenshot, waitForConfig, watchPage, withHost } from './lib/host.mjs';

// Opens Settings from the navigation, unless the page came back on it.
async function openSettings(page, navLabel) {
  const screen = page.getByTestId('settings-screen');
  if (!(await screen.isVisible())) await page.getByRole('button', { name: navLabel, exact: true }).first().click();
  await screen.waitFor();
  return screen;
}

describe('settings screen in the browser', () => {
  const { host, browser } = withHost({ workspace: true });

  it('switches the language, which stays after a reload and reaches the back end', { timeout: 120_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.evaluate(() => localStorage.removeItem('qvx.locale'));
    await page.reload();
    const screen = await openSettings(page, 'Ustawienia');
    await screen.getByRole('heading', { name: 'Ustawienia' }).waitFor();
    const select = screen.getByRole('combobox', { name: 'Język' });
    await eventually(async () => assert.equal(await select.inputValue(), 'pl'));
    await screenshot(page, 'settings-polish');

    // Choosing a language stores it and reloads the page.
    const reloaded = page.waitForEvent('load');
    await select.selectOption('en');
    await reloaded;
    await page.locator('html[lang="en"]').waitFor();
    const after = await openSettings(page, 'Settings');
    await after.getByRole('heading', { name: 'Settings' }).waitFor();
    await eventually(async () => assert.equal(await after.getByRole('combobox', { name: 'Language' }).inputValue(), 'en'));
    assert.equal(await page.evaluate(() => localStorage.getItem('qvx.locale')), 'en');
    // The page reports its language as it loads (set_ui_locale).
    await waitForConfig(host, (c) => c.ui_locale === 'en', 'ui_locale after the switch');

    await page.reload();
    await page.locator('html[lang="en"]').waitFor();
    const reopened = await openSettings(page, 'Settings');
    await eventually(async () => assert.equal(await reopened.getByRole('combobox', { name: 'Language' }).inputValue(), 'en'));
    await screenshot(page, 'settings-english');

    await page.evaluate(() => localStorage.removeItem('qvx.locale'));
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('changes the background-analysis mode, which stays after a reload', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    const screen = await openSettings(page, 'Ustawienia');
    const analysis = screen.getByTestId('settings-analysis');
    await analysis.waitFor();
    const before = (await host.invoke('get_config')).value.background_analysis;
    const target = before === 'agent' ? 'off' : 'agent';
    await eventually(async () => assert.equal(await analysis.getByTestId(`analysis-${before}`).isChecked(), true));

    await analysis.getByTestId(`analysis-${target}`).click();
    await waitForConfig(host, (c) => c.background_analysis === target, 'background_analysis after the choice');
    await analysis.getByTestId(`analysis-${target}`).and(page.locator(':checked')).waitFor();
    await screenshot(page, 'settings-analysis-changed');

    await page.reload();
    const again = (await openSettings(page, 'Ustawienia')).getByTestId('settings-analysis');
    await again.getByTestId(`analysis-${target}`).and(page.locator(':checked')).waitFor();
    assert.equal((await host.invoke('get_config')).value.background_analysis, target);
    // No failure of the change itself is shown.
    assert.equal(await again.getByTestId('analysis-failed').count(), 0);
    await screenshot(page, 'settings-analysis-after-reload');

    assert.deepEqual(problems, []);
    await page.close();
  });
});
