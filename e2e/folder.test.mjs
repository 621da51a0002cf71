// The Folder screen in Chromium against the test host: the workspace root
// and a sub-folder, the search over names, tags and authors, the status and
// type filters, and the way up and into a sub-folder.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, repo, screenshot, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

function buildWorkspace(ws) {
  const put = (rel, text) => {
    mkdirSync(join(ws, rel, '..'), { recursive: true });
    writeFileSync(join(ws, rel), text);
  };
  put('Docs/a.md', '---\nstatus: draft\nauthor: Ewa Nowak\ntags: [Budget, q3]\n---\n# A\n');
  put('Docs/b.pdf', '%PDF-1.4\n');
  put('Docs/c.md', '# C without front matter\n');
  put('Docs/notes/n.md', '---\nstatus: review\n---\n# N\n');
  put('Docs/notes/deep/x.md', '# two levels down\n');
  put('Docs/.hidden.md', '# hidden\n');
}

// Opens the folder view directly: the frame reads its view from the
// page's history entry when it loads.
async function openFolder(page, path) {
  await page.evaluate((p) => {
    history.replaceState({ qvxNav: { view: { kind: 'folder', path: p }, depth: 0 } }, '');
    location.reload();
  }, path);
  await page.getByTestId('folder-screen').waitFor();
}

// The names of the file rows shown, in order.
const names = (page) => page.getByTestId('folder-file').evaluateAll((rows) => rows.map((r) => r.querySelector('p')?.textContent));

describe('folder screen in the browser', () => {
  const { host, browser } = withHost({
    workspace: true,
    prepare: (host) => {
      buildWorkspace(host.workspace);
    },
  });

  it('lists, filters and walks folders', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-project-Alpha').waitFor();

    // The root: its own title, the new-project button, no way up; one level
    // of sub-folders, each a group.
    await openFolder(page, host.workspace);
    const screen = page.getByTestId('folder-screen');
    await screen.getByRole('heading', { name: pl.folder.folders }).waitFor();
    await page.getByTestId('folder-new').waitFor();
    assert.equal(await page.getByTestId('folder-up').count(), 0);
    await eventually(async () => assert.deepEqual(await page.getByTestId('folder-group').evaluateAll((g) => g.map((e) => e.dataset.group)), ['Alpha', 'Docs']));
    await screenshot(page, 'folder-root');

    // Into Docs through its group header.
    await page.locator('[data-testid="folder-group"][data-group="Docs"] button').first().click();
    await screen.getByRole('heading', { name: 'Docs' }).waitFor();
    await eventually(async () => assert.match(await screen.textContent(), /\/Docs · 4 pliki/));
    await eventually(async () => assert.deepEqual(await names(page), ['n.md', 'a.md', 'b.pdf', 'c.md']));
    await eventually(async () => assert.deepEqual(await page.getByTestId('folder-group').evaluateAll((g) => g.map((e) => e.dataset.group)), ['notes', '']));

    const search = page.getByTestId('folder-search');
    for (const [text, want] of [
      ['BUDG', ['a.md']],
      ['nowak', ['a.md']],
      ['n.md', ['n.md']],
    ]) {
      await search.fill(text);
      // The names themselves: the list before may have as many rows.
      await eventually(async () => assert.deepEqual(await names(page), want, `search ${text}`));
    }
    await search.fill('nothing like it');
    await screen.getByText(pl.folder.noMatch).waitFor();
    await search.fill('');

    await page.getByTestId('folder-status').selectOption('review');
    await eventually(async () => assert.deepEqual(await names(page), ['n.md']));
    await page.getByTestId('folder-status').selectOption('');
    await page.getByTestId('folder-type').selectOption('PDF');
    await eventually(async () => assert.deepEqual(await names(page), ['b.pdf']));
    await screenshot(page, 'folder-docs-filtered');
    await page.getByTestId('folder-type').selectOption('');

    // Up again, and a file opens in the File view.
    await page.getByTestId('folder-up').click();
    await screen.getByRole('heading', { name: pl.folder.folders }).waitFor();
    await page.getByTestId('folder-file').filter({ hasText: 'c.md' }).click();
    await page.getByTestId('breadcrumb').filter({ hasText: 'c.md' }).waitFor();

    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps the loading text for a folder that is gone', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-project-Alpha').waitFor();
    await page.evaluate((p) => {
      history.replaceState({ qvxNav: { view: { kind: 'folder', path: p }, depth: 0 } }, '');
      location.reload();
    }, join(host.workspace, 'Gone'));
    await page.getByTestId('folder-loading').waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByTestId('folder-screen').count(), 0);
    await page.close();
  });
});
