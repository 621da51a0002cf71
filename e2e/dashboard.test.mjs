// The real pages in Chromium against the test host and the real back end.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { screenshot, watchPage, withHost } from './lib/host.mjs';

describe('pages in the browser', () => {
  const { host, browser } = withHost();

  it('loads the dashboard, runs a command and hears an event', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));

    assert.equal(await page.title(), 'Vemblespace');
    assert.equal(await page.locator('html').getAttribute('lang'), 'pl');
    assert.equal(await page.locator('html').getAttribute('data-skin'), 'classic');
    // get_workspace answers no folder yet: the onboarding card, in Polish.
    await page.getByTestId('onboarding').filter({ hasText: 'Wybierz folder…' }).waitFor();

    // With a workspace, the shell lists its project. A plain folder keeps
    // the workspace from being empty once the project is gone.
    mkdirSync(join(host.workspace, 'Docs'));
    writeFileSync(join(host.workspace, 'Docs', 'readme.md'), '# Docs\n');
    assert.deepEqual(await host.invoke('set_workspace', { path: host.workspace }), { ok: true, value: null });
    await page.reload();
    await page.getByTestId('nav-project-Alpha').waitFor();

    // A deletion made outside the page emits "files-changed"; the page hears
    // it and reloads its project list.
    const deleted = await host.invoke('delete_project', { project: `${host.workspace}/Alpha`, retire: false, deleteLocal: true });
    assert.deepEqual(deleted, { ok: true, value: null });
    await page.getByTestId('nav-no-projects').waitFor();
    assert.equal(await page.getByTestId('nav-project-Alpha').count(), 0);

    await screenshot(page, 'dashboard-loaded');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('switches language through qvx.locale, in every open page', { timeout: 90_000 }, async () => {
    const first = await browser.context.newPage();
    const second = await browser.context.newPage();
    const problems = [...watchPage(first), ...watchPage(second)];
    await first.goto(host.pageUrl('dashboard.html'));
    await second.goto(host.pageUrl('index.html'));
    await first.getByTestId('nav-today').filter({ hasText: 'Dziś' }).waitFor();

    // The switch writes the key and reloads its own page; the other page
    // sees the storage change and reloads too.
    const reloaded = second.waitForEvent('load');
    await first.evaluate(() => {
      localStorage.setItem('qvx.locale', 'en');
      location.reload();
    });
    await first.getByTestId('nav-today').filter({ hasText: 'Today' }).waitFor();
    assert.equal(await first.locator('html').getAttribute('lang'), 'en');
    await reloaded;
    await second.getByTestId('sync-settings').filter({ hasText: 'Sync folder' }).waitFor();

    await screenshot(first, 'dashboard-english');
    await screenshot(second, 'sync-settings-english');
    await first.evaluate(() => localStorage.removeItem('qvx.locale'));
    assert.deepEqual(problems, []);
    await first.close();
    await second.close();
  });

  it('paints with the stored skin and theme from the first frame', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    for (const [stored, scheme, skin, theme] of [
      [{}, 'light', 'classic', 'light'],
      [{}, 'dark', 'classic', 'dark'],
      [{ 'qvx.theme': 'light' }, 'dark', 'classic', 'light'],
      [{ 'qvx.theme': 'sepia' }, 'dark', 'classic', 'dark'],
      [{ 'qvx.skin': 'retro', 'qvx.theme': 'dark' }, 'dark', 'retro', 'light'],
    ]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.evaluate((s) => {
        localStorage.removeItem('qvx.skin');
        localStorage.removeItem('qvx.theme');
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      }, stored);
      await page.reload();
      const html = page.locator('html');
      assert.deepEqual([await html.getAttribute('data-skin'), await html.getAttribute('data-theme')], [skin, theme], JSON.stringify([stored, scheme]));
    }
    await screenshot(page, 'dashboard-retro');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('loads the other pages under the same policy', { timeout: 60_000 }, async () => {
    for (const [file, title, root] of [
      ['editor.html', 'Editor', 'editor-page'],
      ['index.html', 'Quorvance', 'sync-settings'],
      ['sidebar.html', 'Sidebar', 'page-shell'],
    ]) {
      const page = await browser.context.newPage();
      const problems = watchPage(page);
      await page.goto(host.pageUrl(file));
      await page.getByTestId(root).waitFor();
      assert.equal(await page.title(), title);
      await screenshot(page, file.replace('.html', ''));
      assert.deepEqual(problems, [], file);
      await page.close();
    }
  });
});
