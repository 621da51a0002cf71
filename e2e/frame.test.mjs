// The dashboard frame in the browser against the test host: onboarding,
// the empty workspace, the shell with its navigation, the language switch
// and a command error shown as the dictionary's text.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, repo, screenshot, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const en = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'en.json'), 'utf8'));

// Besides the host's project Alpha: a project in planning, an archived one
// and a plain folder.
function buildWorkspace(ws) {
  const put = (rel, text) => {
    mkdirSync(join(ws, rel, '..'), { recursive: true });
    writeFileSync(join(ws, rel), text);
  };
  put('Beta/_project.md', '---\nstatus: planning\n---\n# Beta\n');
  put('Beta/notes/idea.md', '---\nstatus: draft\n---\n# Idea\n');
  put('Old/_project.md', '---\nstatus: archived\n---\n# Old\n');
  put('Docs/readme.md', '# Docs\n');
}

describe('dashboard frame', () => {
  const pick = (path) =>
    fetch(`${host.base}/test/pick`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Qvx-Token': host.token },
      body: JSON.stringify({ path }),
    });

  const { host, browser } = withHost({
    prepare: (host) => {
      buildWorkspace(host.workspace);
    },
  });

  it('onboards without a workspace, scaffolds an empty one, then shows the shell with the projects', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));

    const onboarding = page.getByTestId('onboarding');
    await onboarding.getByText(pl.shell.onboardTitle).waitFor();
    await onboarding.getByText(pl.shell.onboardText).waitFor();
    await screenshot(page, 'frame-onboarding');

    // The picker answers an empty folder: the empty-workspace card.
    const fresh = join(host.root, 'fresh');
    mkdirSync(fresh);
    await pick(fresh);
    await onboarding.getByRole('button', { name: pl.shell.pickFolder }).click();
    const empty = page.getByTestId('empty-workspace');
    await empty.getByText(pl.shell.emptyTitle).waitFor();
    await empty.getByText(fresh).waitFor();
    await screenshot(page, 'frame-empty-workspace');

    await empty.getByRole('button', { name: pl.shell.scaffold }).click();
    await page.getByTestId('nav-no-projects').filter({ hasText: pl.nav.noProjects }).waitFor();

    // Change workspace… to the prepared one.
    await pick(host.workspace);
    await page.getByTestId('nav-change-workspace').click();
    const projects = page.getByTestId('nav-projects');
    await projects.getByText('Alpha').waitFor();
    await projects.getByText('Beta').waitFor();
    assert.equal(await projects.getByText('Docs').count(), 0);
    assert.equal(await projects.getByText('Old').count(), 0);
    await page.getByTestId('nav-tasks-count').filter({ hasText: '1' }).waitFor();
    await page.getByTestId('nav-archive').click();
    await page.getByTestId('nav-project-Old').waitFor();

    // Into a project and back again.
    const crumbs = page.getByTestId('breadcrumb');
    await crumbs.filter({ hasText: pl.nav.today }).waitFor();
    await page.getByTestId('nav-project-Beta').click();
    await crumbs.filter({ hasText: `Beta/${pl.nav.section.overview}` }).waitFor();
    await page.getByTestId('nav-section-files').click();
    await crumbs.filter({ hasText: pl.nav.section.files }).waitFor();
    await page.getByTestId('back').click();
    await crumbs.filter({ hasText: pl.nav.section.overview }).waitFor();
    await page.keyboard.press('Control+BracketLeft');
    await crumbs.filter({ hasText: pl.nav.today }).waitFor();
    await eventually(async () => assert.equal(await page.getByTestId('back').count(), 0));

    await page.getByTestId('nav-project-Beta').click();
    await screenshot(page, 'frame-shell');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a failing create as the dictionary text of its code, and opens what it created', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-project-Alpha').waitFor();

    await page.getByTestId('nav-new').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText(pl.create.titleProject).waitFor();
    const name = page.getByTestId('create-name');
    await name.fill('alpha');
    await name.press('Enter');
    const expected = pl.create.failed.replace('{message}', pl.errors.folder_exists.replace('{detail}', 'Alpha'));
    await page.getByTestId('create-error').filter({ hasText: expected }).waitFor();
    await screenshot(page, 'frame-create-failed');

    await name.fill('  Gamma ');
    await page.getByTestId('create-submit').click();
    await dialog.waitFor({ state: 'hidden' });
    await page.getByTestId('breadcrumb').filter({ hasText: `Gamma/${pl.nav.section.overview}` }).waitFor();
    await page.getByTestId('nav-project-Gamma').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('re-renders the frame in English after the language switch', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-today').filter({ hasText: pl.nav.today }).waitFor();
    await page.evaluate(() => {
      localStorage.setItem('qvx.locale', 'en');
      location.reload();
    });
    await page.getByTestId('nav-today').filter({ hasText: en.nav.today }).waitFor();
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    const nav = page.getByTestId('nav');
    for (const text of [en.nav.tasks, en.nav.inbox, en.nav.projects, en.nav.newProject, en.nav.changeWorkspace, en.account.noAccount]) {
      await nav.getByText(text, { exact: true }).first().waitFor();
    }
    await page.getByTestId('tab-workspace').filter({ hasText: en.shell.workspaceTab }).waitFor();
    await screenshot(page, 'frame-english');
    await page.evaluate(() => localStorage.removeItem('qvx.locale'));
    assert.deepEqual(problems, []);
    await page.close();
  });
});
