// The knowledge-sources card of the Settings screen and the sync-settings
// window (index.html) in Chromium against the test host and a fake portal:
// a tick runs a pass whose collection reaches the navigation; the window's
// saves keep what other pages changed meanwhile, it opens a collection in
// Obsidian, syncs now, and gets its button back after a failed pass.
import assert from 'node:assert/strict';
import { before, after, describe, it } from 'node:test';
import { eventually, screenshot, until, waitForConfig, watchPage, withHost } from './lib/host.mjs';
import { signIn, startPortal } from './lib/portal.mjs';
import { KNOWLEDGE_ROUTES, scriptKnowledge } from './lib/knowledge.mjs';

async function opened(host) {
  const res = await fetch(`${host.base}/test/opened`, { headers: { 'X-Qvx-Token': host.token } });
  return res.json();
}

async function pick(host, path) {
  const res = await fetch(`${host.base}/test/pick`, { method: 'POST', headers: { 'X-Qvx-Token': host.token }, body: JSON.stringify({ path }) });
  assert.equal(res.status, 200);
}

describe('knowledge sources and the sync-settings window', () => {
  const portal = {};
  const opts = { workspace: true, env: {}, ready: (host) => signIn(host, portal) };
  before(async () => {
    Object.assign(portal, await startPortal());
    opts.env.QVX_TEST_PORTAL_URL = portal.url;
    scriptKnowledge(portal);
  });
  const { host, browser } = withHost(opts);
  after(() => portal.stop?.());

  it('lists the teams on the Settings screen, and a tick runs a pass that brings the collection', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByRole('button', { name: 'Ustawienia', exact: true }).first().click();
    const card = page.getByTestId('settings-knowledge');
    await card.getByRole('checkbox', { name: /^Docs/ }).waitFor();
    for (const name of ['Archive', 'Empty']) await card.getByRole('checkbox', { name: new RegExp(`^${name}`) }).waitFor();
    // Two teams: each is named above its collections.
    for (const name of ['Zespół', 'Idle']) await card.getByText(name, { exact: true }).waitFor();
    await page.getByTestId('nav-enable-sources').waitFor();

    portal.clear();
    // The box shows the tick once the back end has the new list, not at the
    // click itself, so a click rather than check(), which wants it at once.
    await card.getByRole('checkbox', { name: /^Docs/ }).click();
    await page.getByTestId('nav').getByText('Docs', { exact: true }).waitFor({ timeout: 30_000 });
    const config = await waitForConfig(host, (c) => c.setup_complete && c.enabled_collection_ids.join() === '5', 'the ticked collection');
    assert.deepEqual(config.enabled_collection_ids, [5]);
    assert.ok(portal.hits('GET', KNOWLEDGE_ROUTES.cards(5)).length > 0, 'the pass downloaded the cards');
    assert.equal(portal.hits('GET', KNOWLEDGE_ROUTES.cards(6)).length, 0);
    // The box is given back once the page has heard the back end's answer,
    // which may come after the pass itself.
    await eventually(async () => assert.equal(await card.getByRole('checkbox', { name: /^Docs/ }).isEnabled(), true));
    await eventually(async () => assert.equal(await card.getByRole('checkbox', { name: /^Docs/ }).isChecked(), true));
    await screenshot(page, 'syncwin-knowledge-sources');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps settings another page changed meanwhile, and opens a synced collection in Obsidian', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('index.html'));
    const win = page.getByTestId('sync-settings');
    await win.getByRole('checkbox', { name: /^Archive/ }).waitFor();
    await eventually(async () => assert.equal(await win.getByRole('checkbox', { name: /^Docs/ }).getAttribute('aria-checked'), 'true'));

    // Another page changes the settings after this window has loaded them.
    const stored = (await host.invoke('get_config')).value;
    const changed = { ...stored, selected_team_id: 4, curation_digest: !stored.curation_digest };
    assert.equal((await host.invoke('save_config', { config: changed })).ok, true);

    await win.getByRole('checkbox', { name: /^Archive/ }).click();
    let config = await waitForConfig(host, (c) => c.enabled_collection_ids.join() === '5,6', 'the second tick');
    assert.equal(config.selected_team_id, 4);
    assert.equal(config.curation_digest, changed.curation_digest);
    assert.equal(config.setup_complete, true);

    await win.getByRole('combobox').selectOption('900');
    config = await waitForConfig(host, (c) => c.sync_interval_secs === 900, 'the interval');
    assert.equal(config.selected_team_id, 4);
    assert.deepEqual(config.enabled_collection_ids, [5, 6]);

    const folder = `${host.root}/cards`;
    await pick(host, folder);
    await win.getByRole('button', { name: 'Zmień' }).click();
    await win.getByTestId('sw-sync-dir').getByText(folder).waitFor();
    config = await waitForConfig(host, (c) => c.sync_dir === folder, 'the folder');
    assert.equal(config.curation_digest, changed.curation_digest);
    assert.equal(config.sync_interval_secs, 900);

    // Docs was downloaded by the pass before: it has a folder to open.
    const obsidian = win.getByRole('button', { name: 'Otwórz w Obsidianie' });
    await eventually(async () => assert.equal(await obsidian.count(), 1));
    await obsidian.click();
    const docs = (await host.invoke('list_synced_collections')).value.find((s) => s.name === 'Docs' && s.team === 'Zespół');
    const link = `obsidian://open?path=${encodeURIComponent(docs.path).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)}`;
    await eventually(async () => assert.deepEqual(await opened(host), [`url:${link}`]));
    // The click opened, it did not untick.
    assert.deepEqual((await host.invoke('get_config')).value.enabled_collection_ids, [5, 6]);
    await screenshot(page, 'syncwin-window');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('syncs now, and gives the button back when the manifest fails', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('index.html'));
    const win = page.getByTestId('sync-settings');
    const button = win.getByRole('button', { name: 'Synchronizuj teraz' });
    const status = win.getByTestId('sw-status');
    await button.waitFor();

    portal.clear();
    await button.click();
    await until(() => portal.hits('GET', KNOWLEDGE_ROUTES.manifest).length > 0, 'the button to run a pass');
    await status.getByText(/^Ostatnia synchronizacja: /).waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => ![...document.querySelectorAll('button')].find((b) => b.textContent === 'Synchronizuj teraz')?.disabled);

    portal.on('GET', KNOWLEDGE_ROUTES.manifest, { status: 500, body: {} });
    try {
      portal.clear();
      await button.click();
      await status.locator('.sw-error').waitFor({ timeout: 30_000 });
      await page.waitForFunction(() => ![...document.querySelectorAll('button')].find((b) => b.textContent === 'Synchronizuj teraz')?.disabled);
      assert.ok(portal.hits('GET', KNOWLEDGE_ROUTES.manifest).length > 0, 'a pass ran');
      await eventually(async () => assert.doesNotMatch(await status.textContent(), /Synchronizuję/));
      await screenshot(page, 'syncwin-manifest-error');
    } finally {
      scriptKnowledge(portal);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});
