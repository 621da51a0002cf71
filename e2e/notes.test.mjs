// Captured notes in Chromium against the test host: "+ Drop" puts a note
// into the inbox, the Inbox turns it into a task of a project, and Undo
// brings back both the card and the board exactly as they were.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, repo, screenshot, until, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

describe('notes in the browser', () => {
  const { host, browser } = withHost({ workspace: true });

  it('drops a note, makes it a task and undoes that', { timeout: 90_000 }, async () => {
    const board = join(host.workspace, 'Alpha', 'TASKS.md');
    const boardBefore = readFileSync(board, 'utf8');
    const inbox = join(host.workspace, '_inbox');
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));

    await page.getByTestId('tab-capture').click();
    const dialog = page.getByTestId('capture-dialog');
    const submit = page.getByTestId('capture-submit');
    await page.getByTestId('capture-text').waitFor();
    await eventually(async () => assert.equal(await submit.isDisabled(), true));
    await page.getByTestId('capture-text').fill('  Call the printer service\nabout the toner  ');
    await page.getByTestId('capture-link').fill(' https://example.org/toner ');
    await submit.click();
    await page.getByTestId('capture-status').getByText(pl.capture.done).waitFor();
    await dialog.waitFor({ state: 'detached' });

    const [name] = await until(() => {
      try {
        const names = readdirSync(inbox);
        return names.length === 1 && names;
      } catch {
        return false;
      }
    }, 'the note file');
    const notePath = join(inbox, name);
    const noteBytes = readFileSync(notePath, 'utf8');
    assert.match(name, /^\d+-call-the-printer-service\.md$/);
    assert.match(noteBytes, /^---\nstate: captured\ncaptured_at: \d+\nresource: https:\/\/example\.org\/toner\n---\nCall the printer service\nabout the toner$/);

    await page.getByTestId('nav-inbox').click();
    const section = page.getByTestId('inbox-notes');
    const card = section.getByTestId('note-card');
    await card.getByTestId('note-title').getByText('Call the printer service').waitFor();
    await card.getByTestId('note-snippet').getByText('about the toner').waitFor();
    await card.getByTestId('note-source').getByText(pl.notes.source).waitFor();
    await screenshot(page, 'notes-open-card');

    await card.getByRole('button', { name: pl.notes.toTask }).click();
    const done = section.getByTestId('note-done');
    await done.getByTestId('note-done-meta').getByText('Alpha · TASKS.md').waitFor();
    await eventually(async () => assert.equal(await section.getByTestId('note-card').count(), 0));
    assert.equal(readFileSync(board, 'utf8'), boardBefore + '- [ ] Call the printer service about the toner https://example.org/toner\n');
    assert.deepEqual(readdirSync(inbox), []);
    await screenshot(page, 'notes-done-card');

    await done.getByRole('button', { name: pl.common.undo }).click();
    await section.getByTestId('note-card').getByTestId('note-title').getByText('Call the printer service').waitFor();
    await eventually(async () => assert.equal(await section.getByTestId('note-done').count(), 0));
    assert.equal(readFileSync(board, 'utf8'), boardBefore);
    assert.equal(readFileSync(notePath, 'utf8'), noteBytes);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
