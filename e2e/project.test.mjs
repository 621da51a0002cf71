// The Project screen in Chromium against the test host: a card dragged to
// another column (a close, undone in History) and back,
// the add-task dialog, plain and attaching an orphan deliverable, and the
// curation switch.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, repo, screenshot, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

const BOARD = '## To do\n- [ ] Write the plan\n- [ ] Call the client\n\n## Done\n- [x] Set up\n';

function buildProject(ws) {
  const put = (rel, text) => {
    mkdirSync(join(ws, rel, '..'), { recursive: true });
    writeFileSync(join(ws, rel), text);
  };
  put('Board/_project.md', '---\ntitle: Board project\nstatus: active\n---\n# Board\n');
  put('Board/TASKS.md', BOARD);
  put('Board/deliverables/report.md', '---\nstatus: draft\n---\n# Report\n');
  put('Board/notes/review-me.md', '---\nstatus: review\nauthor: Ewa\n---\n# Review me\n');
  put('Board/notes/old.md', '---\nstatus: stale\n---\n# Old\n');
  put('Board/notes/free.md', '# Free\n');
}

const tasksFile = (host) => join(host.workspace, 'Board', 'TASKS.md');

// Waits until the board file holds `text` (the back end writes, the page
// re-reads).
const boardIs = (host, text, what) =>
  eventually(() => {
    const now = readFileSync(tasksFile(host), 'utf8');
    assert.equal(now, text, `${what}: TASKS.md is ${JSON.stringify(now)}`);
  });

const column = (page, title) => page.locator(`[data-testid="board-column"][data-column="${title}"]`);
const card = (page, title, text) => column(page, title).getByTestId('task-card').filter({ hasText: text });

// A pointer drag in small steps, as a hand would make it: the board starts
// dragging only after the pointer has moved 8 pixels.
// The board between moves: no move_task on its way (a drop made while one
// is only rearranges the screen's copy).
const settled = (page) => page.locator('[data-testid="project-board"]:not([data-moving])').waitFor();

async function drag(page, from, to, where = 'bottom') {
  await settled(page);
  await page.getByTestId('project-board').scrollIntoViewIfNeeded();
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 12, a.y + a.height / 2 + 4, { steps: 4 });
  const y = where === 'bottom' ? b.y + b.height - 12 : b.y + 8;
  await page.mouse.move(b.x + b.width / 2, y, { steps: 15 });
  await page.waitForTimeout(150);
  await page.mouse.up();
}

async function openProject(page, host) {
  await page.goto(host.pageUrl('dashboard.html'));
  await page.getByTestId('nav-project-Board').click();
  await page.getByTestId('project-board').waitFor();
}

describe('project screen in the browser', () => {
  const { host, browser } = withHost({
    workspace: true,
    prepare: (host) => {
      buildProject(host.workspace);
    },
  });

  it('drags a card to Done and back; the close is undone in History', { timeout: 120_000 }, async () => {
    writeFileSync(tasksFile(host), BOARD);
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await openProject(page, host);
    await page.getByRole('heading', { name: 'Board project' }).waitFor();

    // To the Done column: the task is closed at the end of it.
    await drag(page, card(page, 'To do', 'Write the plan'), column(page, 'Done'));
    await boardIs(host, '## To do\n- [ ] Call the client\n\n## Done\n- [x] Set up\n- [x] Write the plan\n', 'after the drag to Done');
    await card(page, 'Done', 'Write the plan').waitFor();
    await eventually(async () => assert.equal(await column(page, 'To do').getByTestId('column-count').textContent(), '1'));
    await screenshot(page, 'project-board-after-drag');

    // The close is in History with its Undo; undoing it there puts the task
    // back where it was, and the board follows.
    const log = (await host.invoke('activity_list', { limit: 20 })).value;
    const close = log.find((a) => a.kind === 'task_close' && a.title === 'Write the plan');
    assert.equal(close?.undo?.cmd, 'undo_task_move', `no close with an undo in ${JSON.stringify(log)}`);
    await page.getByTestId('nav-history').click();
    const row = page.getByTestId('history-screen').getByTestId('history-entry').filter({ hasText: 'Write the plan' });
    await row.getByTestId('history-undo').click();
    await row.getByTestId('history-undone').waitFor();
    await boardIs(host, BOARD, 'after the undo in History');
    await page.getByTestId('nav-project-Board').click();
    await card(page, 'To do', 'Write the plan').waitFor();
    await eventually(async () => assert.equal(await column(page, 'Done').getByTestId('column-count').textContent(), '1'));

    // Another card there and back by hand leaves the board as it was, and
    // the way back counts as the undo of the close.
    await drag(page, card(page, 'To do', 'Call the client'), column(page, 'Done'));
    await boardIs(host, '## To do\n- [ ] Write the plan\n\n## Done\n- [x] Set up\n- [x] Call the client\n', 'after the second drag');
    await card(page, 'Done', 'Call the client').waitFor();
    await drag(page, card(page, 'Done', 'Call the client'), column(page, 'To do'));
    await boardIs(host, BOARD, 'after the drag back');
    await card(page, 'To do', 'Call the client').waitFor();
    const again = (await host.invoke('activity_list', { limit: 20 })).value;
    const second = again.find((a) => a.kind === 'task_close' && a.title === 'Call the client');
    assert.ok(second?.undone_at, `the close was not marked undone: ${JSON.stringify(second)}`);
    assert.equal(again.filter((a) => a.kind === 'task_reopen').length, 0);

    // The keyboard drags too: picked up with Space, moved down one place.
    await settled(page);
    await card(page, 'To do', 'Write the plan').focus();
    await page.keyboard.press('Space');
    await page.waitForTimeout(100);
    await page.keyboard.press('ArrowDown');
    await page.waitForTimeout(250);
    await page.keyboard.press('Space');
    await boardIs(host, '## To do\n- [ ] Call the client\n- [ ] Write the plan\n\n## Done\n- [x] Set up\n', 'after the keyboard move');
    await card(page, 'To do', 'Call the client').waitFor();

    // A drag that ends where it started writes nothing.
    const before = readFileSync(tasksFile(host), 'utf8');
    await drag(page, card(page, 'To do', 'Write the plan'), card(page, 'To do', 'Write the plan'), 'top');
    await page.waitForTimeout(300);
    assert.equal(readFileSync(tasksFile(host), 'utf8'), before);

    assert.deepEqual(problems, []);
    await page.close();
  });

  it('adds a task through the dialog, and attaches an orphan deliverable to a new task', { timeout: 60_000 }, async () => {
    writeFileSync(tasksFile(host), BOARD);
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await openProject(page, host);

    await page.getByTestId('add-task').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: pl.projectModals.taskTitle }).waitFor();
    const text = dialog.getByPlaceholder(pl.projectModals.taskPlaceholder);
    // Add stays disabled until there is text; Escape closes without a change.
    await eventually(async () => assert.equal(await dialog.getByRole('button', { name: pl.projectModals.add }).isDisabled(), true));
    await text.fill('Nothing');
    await text.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(readFileSync(tasksFile(host), 'utf8'), BOARD);

    await page.getByTestId('add-task').click();
    await eventually(async () => assert.equal(await dialog.getByRole('combobox', { name: pl.projectModals.column }).inputValue(), 'To do'));
    await dialog.getByRole('combobox', { name: pl.projectModals.column }).selectOption('Done');
    await dialog.getByPlaceholder(pl.projectModals.taskPlaceholder).fill('  Send the invoice  ');
    await dialog.getByPlaceholder(pl.projectModals.taskPlaceholder).press('Enter');
    await card(page, 'Done', 'Send the invoice').waitFor();
    const board = readFileSync(tasksFile(host), 'utf8');
    assert.match(board, /## Done\n(- \[x\] .*\n)*- \[[x ]\] Send the invoice\n/);
    assert.doesNotMatch(board, /## To do\n[^#]*Send the invoice/);

    // The orphan deliverable, attached: the dialog names the link and the
    // new task carries it.
    const orphans = page.getByTestId('project-orphans');
    await orphans.getByText('report.md').waitFor();
    await orphans.getByRole('button', { name: pl.projectView.attach }).click();
    await dialog.getByRole('heading', { name: pl.projectModals.taskAttachTitle }).waitFor();
    assert.match(await dialog.getByTestId('add-task-attached').textContent(), /deliverables\/report/);
    await dialog.getByPlaceholder(pl.projectModals.taskPlaceholder).fill('Finish the report');
    await dialog.getByRole('button', { name: pl.projectModals.add }).click();
    const linked = card(page, 'To do', 'Finish the report');
    await linked.waitFor();
    assert.match(readFileSync(tasksFile(host), 'utf8'), /Finish the report.*deliverables\/report/);
    // The link resolves to the file; the orphan is one no more.
    await linked.getByRole('button', { name: 'report.md' }).waitFor();
    await page.getByTestId('project-orphans').waitFor({ state: 'detached' });
    await screenshot(page, 'project-after-add-task');

    assert.deepEqual(problems, []);
    await page.close();
  });

  it('the curation switch writes curation: on into _project.md and takes it out again', { timeout: 60_000 }, async () => {
    const file = join(host.workspace, 'Board', '_project.md');
    const original = readFileSync(file, 'utf8');
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await openProject(page, host);
    const toggle = page.getByTestId('curation-switch');
    await toggle.waitFor({ state: 'attached' });
    assert.equal(await toggle.isChecked(), false);
    // The switch's input is hidden; a hand clicks its track, the label for it.
    const track = page.locator(`label[for="${await toggle.getAttribute('id')}"]`).first();

    await track.click();
    const fileIs = (text, what) =>
      eventually(() => {
        const now = readFileSync(file, 'utf8');
        assert.equal(now, text, `${what}: _project.md is ${JSON.stringify(now)}`);
      });
    await fileIs('---\ntitle: Board project\nstatus: active\ncuration: on\n---\n# Board\n', 'after switching on');
    await page.getByText(pl.projectView.curationOnText.slice(0, 20)).first().waitFor();
    await eventually(async () => assert.equal(await toggle.isChecked(), true));

    await track.click();
    await fileIs(original, 'after switching off');
    await page.getByText(pl.projectView.curationOffText.slice(0, 20)).first().waitFor();

    assert.deepEqual(problems, []);
    await page.close();
  });

  it('groups the files by status, filters them by name or path and deletes one after asking', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await openProject(page, host);
    await page.getByTestId('nav-section-files').click();
    const files = page.getByTestId('project-files');
    await files.waitFor();
    const groups = () => page.getByTestId('file-group').evaluateAll((g) => g.map((e) => e.dataset.status));
    await eventually(async () => assert.deepEqual(await groups(), ['review', 'draft', 'stale', '']));
    await files.getByText(pl.projectView.noStatus, { exact: false }).waitFor();
    await screenshot(page, 'project-files');

    // The filter matches names and paths: "notes" keeps the three notes
    // whatever their status.
    const search = page.getByRole('textbox', { name: pl.nav.search });
    await search.fill('NOTES');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-row"]').length === 3);
    await eventually(async () => assert.deepEqual(await groups(), ['review', 'stale', '']));
    await search.fill('no such file');
    await files.getByText(pl.projectView.noFilesFilter).waitFor();
    await search.fill('');

    // Deleting asks first; declined, nothing happens; accepted, the file goes.
    const free = page.getByTestId('file-row').filter({ hasText: 'free.md' });
    page.once('dialog', (d) => d.dismiss());
    await free.getByTestId('file-delete').click();
    await page.waitForTimeout(200);
    assert.equal(existsSync(join(host.workspace, 'Board', 'notes', 'free.md')), true);
    page.once('dialog', (d) => {
      assert.match(d.message(), /free\.md/);
      void d.accept();
    });
    await free.getByTestId('file-delete').click();
    await free.waitFor({ state: 'detached' });
    assert.equal(existsSync(join(host.workspace, 'Board', 'notes', 'free.md')), false);
    await eventually(async () => assert.deepEqual(await groups(), ['review', 'draft', 'stale']));

    assert.deepEqual(problems, []);
    await page.close();
  });
});
