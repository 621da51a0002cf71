// The sharing strip of the Project screen in Chromium against the test
// host and the fake portal's team store: publishing again uploads the
// project and the badge says it is shared, a team project without an
// organisation gets one, a shared project moves to another organisation,
// its owner deletes the team copy and keeps the folder, and a title with
// markup stays text in the share dialog.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, beforeEach, describe, it } from 'node:test';
import { eventually, repo, screenshot as shot, until, watchPage, withHost } from './lib/host.mjs';
import { IDENTITY, signIn, startPortal } from './lib/portal.mjs';
import { teamStore } from './lib/team.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

// Ann of team 3, also a member of team 4.
const ANN = { ...IDENTITY, teams: [...IDENTITY.teams, { id: 4, name: 'Druga', slug: 'druga' }] };
const HOSTILE = '<img src=x onerror="window.__pwned=1"><b>Gruby</b>';

const portal = await startPortal();
const store = teamStore(portal, { owner: ANN.id });
after(() => portal.stop());

function putProject(ws, name, frontmatter, files = {}) {
  mkdirSync(join(ws, name), { recursive: true });
  writeFileSync(join(ws, name, '_project.md'), `---\n${frontmatter}status: active\n---\n# ${name}\n`);
  for (const [rel, text] of Object.entries(files)) writeFileSync(join(ws, name, rel), text);
}

// A picture once the dialogs have finished fading in or out.
async function screenshot(page, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await shot(page, name);
}

const projectMd = (host, name) => readFileSync(join(host.workspace, name, '_project.md'), 'utf8');
const cloudIdOf = (host, name) => Number(/^cloud_id: (\d+)$/m.exec(projectMd(host, name))?.[1] ?? NaN);

describe('sharing on the Project screen', () => {
  const { host, browser } = withHost({
    env: { QVX_TEST_PORTAL_URL: portal.url },
    workspace: true,
    prepare: (host) => {
      putProject(host.workspace, 'Beta', 'sharing: team\nteam_id: 3\n', { 'notes.md': '# Notes\n' });
      putProject(host.workspace, 'Gamma', 'sharing: team\n', { 'plan.md': '# Plan\n' });
      putProject(host.workspace, 'Delta', '', { 'brief.md': '# Brief\n' });
      putProject(host.workspace, 'Epsilon', '', { 'idea.md': '# Idea\n' });
      putProject(host.workspace, 'Markup', `title: '${HOSTILE}'\n`);
    },
    ready: (host) => signIn(host, portal, { identity: ANN }),
  });

  beforeEach(async () => {
    assert.deepEqual(await host.invoke('set_selected_team_id', { teamId: 3 }), { ok: true, value: null });
    portal.clear();
  });

  // A project shared with team 3 and synchronised once, through the back
  // end as the page would do it.
  async function shared(name) {
    const folder = join(host.workspace, name);
    const share = await host.invoke('vemble_share', { project: folder });
    assert.equal(share.ok, true, JSON.stringify(share));
    const pass = await host.invoke('vemble_sync', { project: folder });
    assert.equal(pass.ok, true, JSON.stringify(pass));
    return share.value;
  }

  async function openProject(name) {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId(`nav-project-${name}`).click();
    await page.getByTestId('project-screen').waitFor();
    return { page, problems };
  }
  const badge = (page, state) => page.locator(`[data-testid="sharing-state"][data-state="${state}"]`);

  it('publishes a team project again: the pass uploads it and the badge says it is shared', { timeout: 90_000 }, async () => {
    const { page, problems } = await openProject('Beta');
    await badge(page, 'needsRepublish').waitFor();
    await screenshot(page, 'sharing-needs-republish');

    await page.getByTestId('sharing-action').click();
    await badge(page, 'sharedTeam').waitFor({ timeout: 30_000 });
    assert.equal(await badge(page, 'sharedTeam').textContent(), pl.projectView.sharedTeam);
    const id = cloudIdOf(host, 'Beta');
    await eventually(async () => assert.equal(store.project(id)?.name, 'Beta'));
    await eventually(async () => assert.equal(store.fileText(id, 'notes.md'), '# Notes\n'));
    // Publishing again says nothing about who gets access.
    assert.equal(portal.hits('PUT', '/api/v1/vemblespace/projects/grants').length, 0);
    await screenshot(page, 'sharing-published');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('sets the organisation of a team project that has none', { timeout: 90_000 }, async () => {
    assert.deepEqual(await host.invoke('set_selected_team_id', { teamId: null }), { ok: true, value: null });
    const { page, problems } = await openProject('Gamma');
    await badge(page, 'noOrg').waitFor();
    await page.getByTestId('sharing-action').click();
    const dialog = page.getByTestId('set-org-dialog');
    await dialog.getByRole('radio', { name: 'Zespół' }).and(page.locator(':checked')).waitFor();
    await screenshot(page, 'sharing-set-org-dialog');
    await dialog.getByTestId('set-org-confirm').click();

    await badge(page, 'sharedTeam').waitFor({ timeout: 30_000 });
    assert.equal((await host.invoke('get_config')).value.selected_team_id, 3);
    assert.match(projectMd(host, 'Gamma'), /^team_id: 3$/m);
    await eventually(async () => assert.equal(store.fileText(cloudIdOf(host, 'Gamma'), 'plan.md'), '# Plan\n'));
    await screenshot(page, 'sharing-org-set');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('moves a shared project to the other organisation', { timeout: 90_000 }, async () => {
    const before = await shared('Delta');
    const { page, problems } = await openProject('Delta');
    await badge(page, 'sharedTeam').waitFor();
    await page.locator('[data-testid="sharing-action"][data-action="move-org"]').click();
    const dialog = page.getByTestId('move-dialog');
    await dialog.getByRole('radio', { name: 'Druga' }).and(page.locator(':checked')).waitFor();
    assert.equal(await dialog.getByRole('radio', { name: 'Zespół' }).count(), 0);
    await screenshot(page, 'sharing-move-dialog');
    await dialog.getByTestId('move-confirm').click();

    await until(() => {
      const id = cloudIdOf(host, 'Delta');
      return Number.isInteger(id) && id !== before;
    }, 'the new binding');
    const now = store.project(cloudIdOf(host, 'Delta'));
    assert.equal(now.team, 4);
    // The first pass of the new copy, then the screen is read again.
    await until(() => store.fileText(now.id, 'brief.md') === '# Brief\n', 'the upload to the new copy');
    await badge(page, 'sharedTeam').waitFor({ timeout: 30_000 });
    await eventually(() =>
      assert.deepEqual(portal.hits('POST', '/api/v1/vemblespace/projects/retire').map((h) => [h.json().projectId, h.headers['x-team-id']]), [[before, '3']]),
    );
    await eventually(async () => assert.equal(store.project(before).status, 'moved'));
    assert.match(projectMd(host, 'Delta'), /^team_id: 4$/m);
    assert.equal((await host.invoke('get_config')).value.selected_team_id, 4);
    await screenshot(page, 'sharing-moved');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('deletes the team copy as its owner and keeps the folder', { timeout: 90_000 }, async () => {
    const id = await shared('Epsilon');
    const { page, problems } = await openProject('Epsilon');
    await badge(page, 'sharedTeam').waitFor();
    await page.getByTestId('project-actions').click();
    await page.getByTestId('project-delete').click();
    const dialog = page.getByTestId('delete-dialog');
    await dialog.locator('[data-testid="delete-note"][data-note="retire"]').waitFor();
    assert.equal(await dialog.getByRole('checkbox').isChecked(), false);
    await screenshot(page, 'sharing-delete-dialog');
    await dialog.getByTestId('delete-confirm').click();

    await until(() => !/cloud_id/.test(projectMd(host, 'Epsilon')), 'the binding gone');
    await eventually(() => assert.deepEqual(portal.hits('POST', '/api/v1/vemblespace/projects/retire').map((h) => h.json()), [{ projectId: id }]));
    assert.equal(store.project(id).status, 'moved');
    assert.ok(existsSync(join(host.workspace, 'Epsilon', 'idea.md')));
    assert.doesNotMatch(projectMd(host, 'Epsilon'), /^(sharing|team_id):/m);
    // Back to a local project: the screen stays, without a badge.
    await page.getByTestId('sharing-state').waitFor({ state: 'detached' });
    await page.getByTestId('project-screen').waitFor();
    await screenshot(page, 'sharing-deleted-kept');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a project title with markup as text in the share dialog', { timeout: 60_000 }, async () => {
    const { page, problems } = await openProject('Markup');
    await page.getByTestId('people-chip').click();
    await page.getByTestId('people-invite-team').click();
    const text = page.getByTestId('share-dialog').getByTestId('share-text');
    await text.waitFor();
    assert.equal(await text.locator('img').count(), 0);
    assert.ok((await text.textContent()).includes(HOSTILE));
    assert.deepEqual(await text.locator('b').allTextContents(), [
      'Tego nie da się cofnąć.',
      HOSTILE,
      'Nie da się tego odwrócić',
    ]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await screenshot(page, 'sharing-dialog-markup-title');
    await page.getByTestId('share-dialog').getByRole('button', { name: pl.common.cancel }).click();
    assert.equal(portal.hits('POST', '/api/v1/vemblespace/projects').length, 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
