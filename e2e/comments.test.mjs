// The comments panel of the File screen in Chromium against the test host's
// comment commands: a selection in the rendered document becomes the quoted
// passage of a new comment, which is found again in the text, resolved and
// deleted by its author; a passage no longer in the text says so, and
// another member's comment offers no deletion.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { eventually, openFile, repo, screenshot as shot, until, watchPage, withHost } from './lib/host.mjs';
import { IDENTITY, signIn, startPortal } from './lib/portal.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const quote = (text) => pl.common.quote.replace('{text}', text);
const PASSAGE = 'The launch moves to the second week of May.';

const portal = await startPortal();
after(() => portal.stop());

// A picture once the panel has stopped moving.
async function screenshot(page, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await shot(page, name);
}

// The comment files of the document, by file name.
function commentFiles(host) {
  const root = join(host.workspace, 'Alpha', 'comments');
  if (!existsSync(root)) return {};
  const out = {};
  for (const dir of readdirSync(root)) {
    for (const f of readdirSync(join(root, dir))) out[f] = { dir: join(root, dir), record: JSON.parse(readFileSync(join(root, dir, f), 'utf8')) };
  }
  return out;
}

describe('comments on the File screen', () => {
  const { host, browser } = withHost({
    env: { QVX_TEST_PORTAL_URL: portal.url },
    workspace: true,
    prepare: (host) => {
      writeFileSync(join(host.workspace, 'Alpha', 'plan.md'), `# Plan\n\nIntro line.\n\n${PASSAGE}\n\nClosing line.\n`);
    },
    ready: (host) => signIn(host, portal),
  });

  it('comments on a selection, finds it again, resolves it and deletes it', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const screen = await openFile(page, host, 'Alpha/plan.md');
    const button = screen.getByTestId('file-comments');
    await button.filter({ hasText: pl.file.comments }).waitFor();

    // Drag across the passage with the mouse, as a reader would.
    const para = screen.getByTestId('file-body').getByText(PASSAGE);
    const box = await para.boundingBox();
    await page.mouse.move(box.x + 1, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 1, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    const floating = page.locator('[data-comment-selection]');
    await floating.waitFor();
    assert.equal(await floating.textContent(), pl.file.commentSelection);
    // Placed under the selection once it is laid out.
    await eventually(async () => {
      const fb = await floating.boundingBox();
      assert.ok(Math.abs(fb.x - box.x) < 3 && fb.y >= box.y + box.height, JSON.stringify({ fb, box }));
    });
    await floating.click();
    await floating.waitFor({ state: 'detached' });
    await eventually(async () => assert.equal(await page.evaluate(() => window.getSelection().toString()), ''));

    const panel = screen.getByTestId('comments-panel');
    await panel.getByTestId('comments-empty').waitFor();
    const chip = panel.getByTestId('comment-pending');
    assert.equal(await chip.getAttribute('title'), PASSAGE);
    assert.equal((await chip.textContent()).replace('×', ''), pl.comments.anchor.replace('{quote}', quote(PASSAGE.slice(0, 60))));
    const input = panel.getByTestId('comment-input');
    await eventually(async () => assert.equal(await input.getAttribute('placeholder'), pl.comments.anchorPlaceholder));
    await input.fill('  Is May certain?  ');
    await panel.getByTestId('comment-add').click();

    const item = panel.getByTestId('comment');
    await item.getByText('Is May certain?').waitFor();
    await chip.waitFor({ state: 'detached' });
    await eventually(async () => assert.equal(await input.inputValue(), ''));
    await eventually(async () => assert.equal(await input.getAttribute('placeholder'), pl.comments.placeholder));
    await button.filter({ hasText: pl.file.commentsCount.replace('{count}', '1') }).waitFor();
    const files = Object.values(commentFiles(host));
    assert.equal(files.length, 1);
    assert.deepEqual(
      { ...files[0].record, id: undefined, created_at: undefined, updated_at: undefined },
      { id: undefined, author_id: IDENTITY.id, author_name: 'Ann', text: 'Is May certain?', status: 'active', created_at: undefined, updated_at: undefined, anchor: PASSAGE, resolved_by: null, md_rel_path: 'plan.md' },
    );

    // Found again: exactly the passage is selected.
    const anchor = item.getByTestId('comment-anchor');
    assert.equal(await anchor.getAttribute('title'), pl.comments.locate);
    assert.equal(await anchor.textContent(), quote(PASSAGE));
    await anchor.click();
    await eventually(async () => assert.equal(await page.evaluate(() => window.getSelection().toString()), PASSAGE));
    await screenshot(page, 'comments-panel');

    await item.getByTestId('comment-toggle').filter({ hasText: pl.comments.resolve }).click();
    await panel.getByTestId('comments-resolved').filter({ hasText: pl.comments.resolved.replace('{count}', '1') }).waitFor();
    await item.getByTestId('comment-resolved-by').filter({ hasText: 'Ann' }).waitFor();
    await button.filter({ hasText: new RegExp(`^${pl.file.comments}$`) }).waitFor();
    assert.equal(Object.values(commentFiles(host))[0].record.status, 'resolved');
    await screenshot(page, 'comments-resolved');

    const asked = [];
    page.once('dialog', (d) => {
      asked.push(d.message());
      void d.accept();
    });
    await item.getByTestId('comment-delete').click();
    await panel.getByTestId('comments-empty').waitFor();
    assert.deepEqual(asked, [pl.comments.deleteConfirm]);
    assert.deepEqual(commentFiles(host), {});
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("offers no deletion of another member's comment and says when its passage is gone", { timeout: 60_000 }, async () => {
    // A first comment through the back end makes the document's folder; a
    // colleague's comment lands beside it, as the synchronisation would.
    const mine = await host.invoke('add_comment', { filePath: join(host.workspace, 'Alpha', 'plan.md'), text: 'Mine', anchor: null });
    assert.equal(mine.ok, true, JSON.stringify(mine));
    const { dir } = Object.values(commentFiles(host))[0];
    const theirs = { ...mine.value, id: '1-9-0-theirs', author_id: 9, author_name: 'Bo', text: 'Theirs', created_at: mine.value.created_at + 1, anchor: 'A passage since rewritten' };
    writeFileSync(join(dir, `${theirs.id}.json`), JSON.stringify(theirs, null, 2));

    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const screen = await openFile(page, host, 'Alpha/plan.md');
    await screen.getByTestId('file-comments').filter({ hasText: pl.file.commentsCount.replace('{count}', '2') }).click();
    const items = screen.getByTestId('comments-panel').getByTestId('comment');
    await items.nth(1).getByText('Theirs').waitFor();
    // Who the user is may come after the list: their own comment offers
    // deletion once it has.
    await eventually(async () => assert.equal(await items.nth(0).getByTestId('comment-delete').count(), 1));
    assert.equal(await items.nth(1).getByTestId('comment-delete').count(), 0);

    const asked = [];
    page.once('dialog', (d) => {
      asked.push(d.message());
      void d.accept();
    });
    await items.nth(1).getByTestId('comment-anchor').click();
    await until(() => asked.length === 1, 'the alert');
    assert.deepEqual(asked, [pl.file.notFound]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
