// The Review screen in the browser against the test host: the paragraph
// diff against the stored version, a local note, a stale file refused, an
// accept that ticks the linked task, and its undo.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, repo, screenshot, until, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

const TASKS = '## To do\n- [ ] Write the brief → [[deliverables/brief]]\n\n## Done\n- [x] Kick-off\n';
const V1 = '---\nstatus: review\nauthor: Ann\n---\n# Brief\n\nThe plan is small.\n\nSecond paragraph.\n';
const V2 = '---\nstatus: review\nauthor: Ann\n---\n# Brief\n\nThe plan is big.\n\nSecond paragraph.\n\nA new ending.\n';
const RICH =
  '---\nstatus: review\n---\n## Plan\nText under the heading.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n' +
  '*ważne* and [[notes/brief|the brief]]\n\n```\nline one\n\nline two\n```\n';

describe('review', () => {
  let brief;
  const snapshot = async (path) => {
    const res = await fetch(`${host.base}/test/snapshot`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Qvx-Token': host.token },
      body: JSON.stringify({ path }),
    });
    assert.equal(res.status, 200, await res.text());
  };

  const { host, browser } = withHost({
    prepare: async (host) => {
      const ws = host.workspace;
      mkdirSync(join(ws, 'Alpha', 'deliverables'), { recursive: true });
      writeFileSync(join(ws, 'Alpha', 'TASKS.md'), TASKS);
      brief = join(ws, 'Alpha', 'deliverables', 'brief.md');
      assert.deepEqual(await host.invoke('set_workspace', { path: ws }), { ok: true, value: null });
      // Two stored versions: the one asked for review, then the current text.
      writeFileSync(brief, V1);
      await snapshot(brief);
      writeFileSync(brief, V2);
      await snapshot(brief);
    },
  });

  it('shows the changes, keeps a note, refuses a stale file, accepts with the task and undoes it', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const commands = [];
    page.on('request', (r) => {
      const m = /\/invoke\/([a-z_]+)/.exec(r.url());
      if (m) commands.push(m[1]);
    });
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-today').waitFor();
    // Open the review as the File screen would.
    await page.evaluate((path) => history.replaceState({ qvxNav: { view: { kind: 'review', path }, depth: 0 } }, ''), brief);
    await page.reload();
    const screen = page.getByTestId('review-screen');
    await screen.getByTestId('review-doc').waitFor();

    // The diff against the version before the current one.
    const paras = screen.getByTestId('review-paragraph');
    await eventually(async () => assert.deepEqual(await paras.evaluateAll((els) => els.map((e) => e.dataset.kind)), ['same', 'changed', 'same', 'added']));
    const changed = paras.nth(1);
    assert.equal(await changed.locator('ins').innerText(), 'big.');
    assert.equal(await changed.locator('del').innerText(), 'small.');
    await screen.getByTestId('review-legend').filter({ hasText: 'Ann' }).waitFor();
    await screen.getByRole('heading', { name: 'Brief' }).waitFor();
    await screen.getByTestId('review-status').filter({ hasText: pl.status.file.review }).waitFor();

    // A note on the changed paragraph stays in page storage.
    await changed.getByTestId('review-gutter').click();
    const form = screen.getByTestId('review-note-form');
    await form.getByText('Uwaga do 2').waitFor();
    await form.getByTestId('review-note-input').fill('  Why bigger?  ');
    await form.getByTestId('review-save-note').click();
    await screen.getByTestId('review-margin-block').filter({ hasText: 'Why bigger?' }).waitFor();
    await screen.getByTestId('review-notes-count').filter({ hasText: 'Twoje uwagi: 1' }).waitFor();
    await eventually(async () =>
      assert.deepEqual(JSON.parse(await page.evaluate((path) => localStorage.getItem(`qvx.reviewNotes:${path}`), brief)), [
        { anchor: 'The plan is big.', text: 'Why bigger?' },
      ]),
    );
    await screenshot(page, 'review-diff');

    // Signed out: the accept's effect names the linked task; no send button.
    const accept = screen.getByTestId('review-accept');
    await screen.getByText(pl.review.effectAcceptLocal + ' Zadanie „Write the brief” przechodzi do Done.').waitFor();
    assert.equal(await screen.getByTestId('review-send').count(), 0);

    // The file changes under the reviewer: no decision, the new text shown.
    writeFileSync(brief, V2.replace('A new ending.', 'A newer ending.'));
    await accept.click();
    await screen.getByTestId('review-changed').filter({ hasText: pl.review.changedUnderneath }).waitFor();
    // Against the newest stored version now, which the current text differs from.
    await paras.locator('ins', { hasText: 'newer' }).waitFor();
    assert.match(readFileSync(brief, 'utf8'), /status: review/);
    assert.equal(readFileSync(join(host.workspace, 'Alpha', 'TASKS.md'), 'utf8'), TASKS);

    // Accept: status done, the linked task in Done.
    await accept.click();
    await screen.getByTestId('review-stamp').filter({ hasText: pl.review.stampAccept }).waitFor();
    await screen.getByTestId('review-outcome').filter({ hasText: 'brief.md ma status done. Zadanie „Write the brief” jest w Done.' }).waitFor();
    await screen.getByTestId('review-status').filter({ hasText: pl.status.file.done }).waitFor();
    await eventually(async () => assert.equal(await screen.getByTestId('review-changed').count(), 0));
    assert.match(readFileSync(brief, 'utf8'), /status: done/);
    assert.equal(readFileSync(join(host.workspace, 'Alpha', 'TASKS.md'), 'utf8'), '## To do\n\n## Done\n- [x] Kick-off\n- [x] Write the brief → [[deliverables/brief]]\n');
    await screenshot(page, 'review-accepted');

    // Undo: the previous status and the task where it was.
    await screen.getByTestId('review-undo').click();
    await screen.getByTestId('review-accept').waitFor();
    await until(() => /status: review/.test(readFileSync(brief, 'utf8')), 'the status back');
    await until(() => readFileSync(join(host.workspace, 'Alpha', 'TASKS.md'), 'utf8') === TASKS, 'the task back');
    // The note was not posted (signed out) and stays.
    await screen.getByTestId('review-notes-count').filter({ hasText: 'Twoje uwagi: 1' }).waitFor();

    assert.ok(!commands.includes('read_comments') && !commands.includes('add_comment'), commands.join(' '));
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('draws the document as Markdown', { timeout: 60_000 }, async () => {
    const rich = join(host.workspace, 'Alpha', 'deliverables', 'rich.md');
    writeFileSync(rich, RICH);
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByTestId('nav-today').waitFor();
    await page.evaluate((path) => history.replaceState({ qvxNav: { view: { kind: 'review', path }, depth: 0 } }, ''), rich);
    await page.reload();
    const paras = page.getByTestId('review-screen').getByTestId('review-paragraph');
    await eventually(async () => assert.equal(await paras.count(), 4));
    // The text under the heading is a paragraph of its own, not heading text.
    assert.equal(await paras.nth(0).locator('h2').innerText(), 'Plan');
    assert.equal(await paras.nth(0).locator('p').innerText(), 'Text under the heading.');
    assert.equal(await paras.nth(1).locator('table td').count(), 2);
    assert.equal(await paras.nth(2).locator('em').innerText(), 'ważne');
    assert.equal(await paras.nth(2).locator('.qvx-review-link').innerText(), 'the brief');
    assert.equal(await paras.nth(3).locator('pre code').innerText(), 'line one\n\nline two\n');
    await screenshot(page, 'review-markdown');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
