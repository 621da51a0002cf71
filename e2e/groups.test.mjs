// Groups and project grants in Chromium against the test host and the fake
// portal's team store: sharing a project with a chosen group sends that one
// grant after the share, the access dialog of a shared project replaces its
// grants by the whole organisation, and the Settings card creates a group,
// gives it members and deletes it.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, beforeEach, describe, it } from 'node:test';
import { eventually, repo, screenshot as shot, until, watchPage, withHost } from './lib/host.mjs';
import { IDENTITY, signIn, startPortal } from './lib/portal.mjs';
import { teamStore } from './lib/team.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const GRANTS = '/api/v1/vemblespace/projects/grants';

// Ann, an administrator of team 3.
const ANN = { ...IDENTITY, role: 'ADMINISTRATOR' };
const PEOPLE = [
  { id: ANN.id, name: 'Ann', email: 'ann@example.com' },
  { id: 8, name: 'Bo', email: 'bo@example.com' },
  { id: 9, name: null, email: 'cy@example.com' },
];

const portal = await startPortal();
const store = teamStore(portal, { owner: ANN.id });
store.setPeople(3, PEOPLE);
const design = store.createGroup(3, 'Design', [{ userId: 8, isManager: true }, { userId: 9, isManager: false }]);
after(() => portal.stop());

function putProject(ws, name, files = {}) {
  mkdirSync(join(ws, name), { recursive: true });
  writeFileSync(join(ws, name, '_project.md'), `---\nstatus: active\n---\n# ${name}\n`);
  for (const [rel, text] of Object.entries(files)) writeFileSync(join(ws, name, rel), text);
}

// A picture once the dialogs have finished fading in or out.
async function screenshot(page, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await shot(page, name);
}

const cloudIdOf = (host, name) => Number(/^cloud_id: (\d+)$/m.exec(readFileSync(join(host.workspace, name, '_project.md'), 'utf8'))?.[1] ?? NaN);
const checkbox = (scope, name) => scope.getByRole('checkbox', { name, exact: true });

describe('groups and project access', () => {
  const { host, browser } = withHost({
    env: { QVX_TEST_PORTAL_URL: portal.url },
    workspace: true,
    prepare: (host) => {
      putProject(host.workspace, 'Beta', { 'notes.md': '# Notes\n' });
      putProject(host.workspace, 'Gamma', { 'plan.md': '# Plan\n' });
    },
    ready: (host) => signIn(host, portal, { identity: ANN }),
  });

  beforeEach(async () => {
    assert.deepEqual(await host.invoke('set_selected_team_id', { teamId: 3 }), { ok: true, value: null });
    portal.clear();
  });

  async function openPage(problemsOf) {
    const page = await browser.context.newPage();
    problemsOf.push(watchPage(page));
    await page.goto(host.pageUrl('dashboard.html'));
    return page;
  }
  async function openProject(name, problemsOf) {
    const page = await openPage(problemsOf);
    await page.getByTestId(`nav-project-${name}`).click();
    await page.getByTestId('project-screen').waitFor();
    return page;
  }

  it('shares a project with a chosen group: one group grant after the share', { timeout: 90_000 }, async () => {
    const watched = [];
    const page = await openProject('Beta', watched);
    await page.getByTestId('people-chip').click();
    await page.getByTestId('people-invite-team').click();
    const dialog = page.getByTestId('share-dialog');
    const group = checkbox(dialog, 'Design (2)');
    await group.waitFor();
    await checkbox(dialog, 'Bo bo@example.com').waitFor();
    await checkbox(dialog, 'cy@example.com').waitFor();
    // The user is not among the people to choose, once they are listed.
    assert.equal(await checkbox(dialog, 'Ann ann@example.com').count(), 0);
    await group.check();
    await dialog.getByText(pl.projectModals.nobodyButYou).waitFor({ state: 'detached' });
    await screenshot(page, 'groups-share-dialog');
    await dialog.getByTestId('share-confirm').click();

    await page.locator('[data-testid="sharing-state"][data-state="sharedTeam"]').waitFor({ timeout: 30_000 });
    const id = cloudIdOf(host, 'Beta');
    // The grant is sent once the share is through, maybe after it shows.
    const puts = await eventually(() => {
      const sent = portal.hits('PUT', GRANTS);
      assert.deepEqual(
        sent.map((h) => [h.json(), h.headers['x-team-id']]),
        [[{ projectId: id, grants: [{ kind: 'group', groupId: design }] }, '3']],
      );
      return sent;
    });
    // The grants go to the project the share made.
    const created = portal.hits('POST', '/api/v1/vemblespace/projects');
    assert.equal(created.length, 1);
    assert.ok(portal.hits().indexOf(created[0]) < portal.hits().indexOf(puts[0]));
    assert.deepEqual(store.project(id).grants, [{ kind: 'group', groupId: design }]);
    assert.deepEqual(watched.flat(), []);
    await page.close();
  });

  it('gives a shared project to the whole organisation in the access dialog', { timeout: 90_000 }, async () => {
    const share = await host.invoke('vemble_share', { project: join(host.workspace, 'Gamma') });
    assert.equal(share.ok, true, JSON.stringify(share));
    const id = share.value;
    store.setGrants(id, [{ kind: 'group', groupId: design }, { kind: 'user', userId: 9 }]);

    const watched = [];
    const page = await openProject('Gamma', watched);
    await page.getByTestId('people-chip').click();
    await page.getByTestId('people-invite').click();
    const dialog = page.getByTestId('access-dialog');
    await dialog.getByText(pl.projectModals.accessText).waitFor();
    await eventually(() => assert.deepEqual(portal.hits('GET', GRANTS).map((h) => h.query), [{ projectId: String(id) }]));
    // The choice starts from the stored grants.
    await eventually(async () => assert.equal(await checkbox(dialog, 'Design (2)').isChecked(), true));
    await eventually(async () => assert.equal(await checkbox(dialog, 'cy@example.com').isChecked(), true));
    assert.equal(await checkbox(dialog, 'Bo bo@example.com').isChecked(), false);

    await checkbox(dialog, pl.projectModals.wholeOrg).check();
    // The lists keep their marks but are out of play.
    await eventually(async () => assert.equal(await checkbox(dialog, 'Design (2)').isDisabled(), true));
    assert.equal(await checkbox(dialog, 'Design (2)').isChecked(), true);
    await screenshot(page, 'groups-access-dialog');
    await dialog.getByTestId('access-save').click();
    await dialog.waitFor({ state: 'hidden' });

    await eventually(() => assert.deepEqual(portal.hits('PUT', GRANTS).map((h) => h.json()), [{ projectId: id, grants: [{ kind: 'org' }] }]));
    assert.deepEqual(store.project(id).grants, [{ kind: 'org' }]);
    assert.deepEqual(watched.flat(), []);
    await page.close();
  });

  it('creates a group in Settings, gives it members and deletes it', { timeout: 90_000 }, async () => {
    const watched = [];
    const page = await openPage(watched);
    await page.getByRole('button', { name: 'Ustawienia', exact: true }).first().click();
    const card = page.getByTestId('settings-groups');
    await card.getByText('Design').waitFor();

    await card.getByPlaceholder(pl.groups.namePlaceholder).fill('  Ops  ');
    await card.getByPlaceholder(pl.groups.namePlaceholder).press('Enter');
    const ops = await until(() => store.groupsOf(3).find((g) => g.name === 'Ops'), 'the new group');
    const row = card.getByTestId(`group-${ops.id}`);
    await row.waitFor();

    await row.getByRole('button', { name: pl.common.edit }).click();
    const dialog = page.getByTestId('group-members-dialog');
    const bo = dialog.getByTestId('group-member').filter({ hasText: 'bo@example.com' });
    await bo.getByRole('checkbox').first().check();
    await bo.getByRole('checkbox', { name: pl.groups.manager }).check();
    await screenshot(page, 'groups-members-dialog');
    await dialog.getByRole('button', { name: pl.common.save }).click();
    await dialog.waitFor({ state: 'detached' });
    await until(() => store.group(ops.id).members.length === 1, 'the members saved');
    assert.deepEqual(store.group(ops.id).members, [{ userId: 8, isManager: true }]);
    await row.getByText(pl.groups.memberCount.replace('{count}', '1')).waitFor();

    const asked = [];
    page.once('dialog', (d) => {
      asked.push(d.message());
      void d.accept();
    });
    await row.getByRole('button', { name: pl.common.delete }).click();
    await row.waitFor({ state: 'detached' });
    assert.equal(asked.length, 1);
    assert.ok(asked[0].startsWith(pl.groups.deleteConfirm.slice(0, pl.groups.deleteConfirm.indexOf('{name}')) + 'Ops'), asked[0]);
    assert.equal(store.group(ops.id), null);
    assert.deepEqual(watched.flat(), []);
    await page.close();
  });
});
