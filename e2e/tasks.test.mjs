// My tasks in the browser against the test host: the open tasks of every
// board, a tick in another project than the first, its undo, and a reopen.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, repo, screenshot, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

const ALPHA = '## To do\n- [ ] Write the brief → [[deliverables/brief]]\n- [ ] Call Ann\n\n## Done\n- [x] Old thing\n';
const BETA = '## Backlog\n- [ ] Draft the outline `@ann` `due:2026-12-20`\n- [ ] Second\n\n## Gotowe\n- [x] Earlier\n';
const GAMMA = '## Ideas\n- [ ] Someday\n';

function buildWorkspace(ws) {
  const put = (rel, text) => {
    mkdirSync(join(ws, rel, '..'), { recursive: true });
    writeFileSync(join(ws, rel), text);
  };
  put('Alpha/TASKS.md', ALPHA);
  put('Alpha/deliverables/brief.md', '---\nstatus: draft\n---\n# Brief\n');
  put('Beta/_project.md', '---\nstatus: active\n---\n# Beta\n');
  put('Beta/TASKS.md', BETA);
  put('Gamma/_project.md', '---\nstatus: active\n---\n# Gamma\n');
  put('Gamma/TASKS.md', GAMMA);
}

// Waits until the file holds the wanted text (the page's command is done).
const fileBecomes = (path, want) => eventually(() => assert.equal(readFileSync(path, 'utf8'), want));

describe('my tasks', () => {
  const { host, browser } = withHost({
    workspace: true,
    prepare: (host) => {
      buildWorkspace(host.workspace);
    },
  });

  it('ticks a task in another project, undoes the tick and reopens a closed one', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-tasks').click();
    const screen = page.getByTestId('tasks-screen');
    await screen.getByText(pl.tasks.title).waitFor();

    const row = (text) => screen.getByTestId('tasks-row').filter({ hasText: text });
    await row('Draft the outline').waitFor();
    await row('Draft the outline').getByText('@ann · Backlog · termin 2026-12-20').waitFor();
    // One heading per project; the open count in the subtitle.
    for (const p of ['Alpha', 'Beta', 'Gamma']) await screen.getByTestId(`tasks-project-${p}`).waitFor();
    await eventually(async () => assert.match(await screen.locator('.qvx-n').innerText(), /^5$/));
    // A board without a done column cannot be ticked from here.
    await eventually(async () => assert.equal(await row('Someday').getByRole('checkbox').isDisabled(), true));
    await screenshot(page, 'tasks-list');

    const betaPath = join(host.workspace, 'Beta', 'TASKS.md');
    await row('Draft the outline').getByRole('checkbox').click();
    const moved = screen.getByTestId('tasks-moved');
    await moved.filter({ hasText: '„Draft the outline” jest w Gotowe.' }).waitFor();
    await fileBecomes(betaPath, '## Backlog\n- [ ] Second\n\n## Gotowe\n- [x] Earlier\n- [x] Draft the outline `@ann` `due:2026-12-20`\n');
    await row('Draft the outline').waitFor({ state: 'detached' });
    // The tick is a History entry.
    const log = await host.invoke('activity_list', {});
    assert.ok(log.ok);
    const entry = log.value.find((e) => e.kind === 'task_close' && e.title === 'Draft the outline');
    assert.ok(entry, JSON.stringify(log.value));

    // Undo puts it back where it was and closes the entry.
    await screen.getByTestId('tasks-undo').click();
    await fileBecomes(betaPath, BETA);
    await row('Draft the outline').waitFor();
    await eventually(async () => assert.equal(await screen.getByTestId('tasks-moved').count(), 0));
    const after = await host.invoke('activity_list', {});
    const same = after.value.find((e) => e.id === entry.id);
    assert.ok(same?.undone_at, JSON.stringify(after.value));

    // Closed rows: done columns first, from the last board up; only those
    // can be reopened, to the top of the first open column.
    await screen.getByTestId('tasks-closed-toggle').click();
    const closed = screen.getByTestId('tasks-closed-row');
    await closed.first().waitFor();
    const old = closed.filter({ hasText: 'Old thing' });
    await old.getByText('Alpha · Done').waitFor();
    await old.getByRole('button', { name: pl.tasks.restore }).click();
    await fileBecomes(join(host.workspace, 'Alpha', 'TASKS.md'), '## To do\n- [ ] Old thing\n- [ ] Write the brief → [[deliverables/brief]]\n- [ ] Call Ann\n\n## Done\n');
    await row('Old thing').waitFor();

    // A task's link opens its file.
    await row('Write the brief').getByTestId('tasks-link').click();
    await page.waitForFunction(
      (path) => history.state?.qvxNav?.view?.kind === 'file' && history.state.qvxNav.view.path === path,
      join(host.workspace, 'Alpha', 'deliverables', 'brief.md'),
    );

    assert.deepEqual(problems, []);
    await page.close();
  });
});
