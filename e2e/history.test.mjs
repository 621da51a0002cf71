// The History screen in Chromium against the test host: a status change
// made on the File screen is undone from History, and entries the log was
// made to hold by hand get no Undo unless their command is allowed, and
// fail visibly when their arguments lead outside the workspace.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, openFile, repo, screenshot, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

describe('history screen in the browser', () => {
  const { host, browser } = withHost({ workspace: true });

  it('undoes a status change made on the File screen', { timeout: 60_000 }, async () => {
    const doc = join(host.workspace, 'Alpha', 'doc.md');
    writeFileSync(doc, '---\nstatus: draft\n---\n# Doc\n');
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const file = await openFile(page, host, 'Alpha/doc.md');
    const select = file.getByTestId('file-status');
    await select.selectOption('review');
    await file.getByRole('button', { name: pl.file.review }).waitFor();
    assert.match(readFileSync(doc, 'utf8'), /status: review/);

    await page.getByTestId('nav-history').click();
    const screen = page.getByTestId('history-screen');
    const sentence = `Zmieniono status pliku „doc.md” na „${pl.status.file.review}”.`;
    const row = screen.getByTestId('history-entry').filter({ hasText: sentence });
    await row.waitFor();
    await screen.getByTestId('history-day').first().getByText(pl.history.today).waitFor();
    await screenshot(page, 'history-status-change');

    // Open goes to the file; back again.
    await row.getByTestId('history-open').click();
    await page.getByTestId('file-screen').waitFor();
    await page.getByTestId('nav-history').click();

    await row.getByTestId('history-undo').click();
    await row.getByTestId('history-undone').waitFor();
    assert.match(await row.getByTestId('history-undone').textContent(), /^cofnięte \d\d:\d\d$/);
    await eventually(async () => assert.equal(await row.getByTestId('history-open').count(), 0));
    await eventually(async () => assert.equal(await row.getByTestId('history-undo').count(), 0));
    assert.match(readFileSync(doc, 'utf8'), /status: draft/);
    await screenshot(page, 'history-undone');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('offers Undo only for allowed commands, and a forged one fails under its entry', { timeout: 30_000 }, async () => {
    const victim = join(host.workspace, 'Alpha', 'keep.md');
    writeFileSync(victim, '# Keep\n');
    mkdirSync(join(host.root, 'outside'), { recursive: true });
    writeFileSync(join(host.root, 'outside', 'TASKS.md'), '## Todo\n- [ ] a\n## Done\n- [x] b\n');
    mkdirSync(join(host.workspace, '.quorvance'), { recursive: true });
    const ts = Math.floor(Date.now() / 1000);
    const line = (id, kind, title, undo) => JSON.stringify({ id, ts, actor: 'me', kind, title, project: 'Alpha', undo }) + '\n';
    appendFileSync(
      join(host.workspace, '.quorvance', 'activity.jsonl'),
      line(`${ts}-900001`, 'task_close', 'Delete me', { cmd: 'delete_local_file', args: { path: victim } }) +
        line(`${ts}-900002`, 'task_close', 'Reach out', {
          cmd: 'undo_task_move',
          args: { path: join(host.root, 'outside'), text: 'b', landedColumn: 'Done', landedIndex: 0, backColumn: 'Todo', backIndex: 0 },
        }) +
        line(`${ts}-900003`, 'mystery_kind', 'x', null),
    );

    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-history').click();
    const screen = page.getByTestId('history-screen');
    const refused = screen.getByTestId('history-entry').filter({ hasText: '„Delete me”' });
    await refused.waitFor();
    assert.equal(await refused.getByTestId('history-undo').count(), 0);
    await screen.getByTestId('history-entry').filter({ hasText: 'mystery_kind' }).waitFor();

    const forged = screen.getByTestId('history-entry').filter({ hasText: '„Reach out”' });
    await forged.getByTestId('history-undo').click();
    const error = forged.getByTestId('history-undo-error');
    await error.waitFor();
    assert.equal(await error.textContent(), pl.history.undoFailed.replace('{reason}', pl.errors.outside_workspace));
    await eventually(async () => assert.equal(await forged.getByTestId('history-undo').isEnabled(), true));
    assert.equal(readFileSync(join(host.root, 'outside', 'TASKS.md'), 'utf8'), '## Todo\n- [ ] a\n## Done\n- [x] b\n');
    assert.equal(readFileSync(victim, 'utf8'), '# Keep\n');
    await screenshot(page, 'history-forged');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
