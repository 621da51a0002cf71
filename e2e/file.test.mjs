// The File screen in Chromium against the test host: a Markdown file with
// its history, restoring a version (the text it replaced is kept in the
// list), and an HTML preview whose scripts never run.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, openFile, repo, screenshot, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

// Stores the file's current content as a version, as the watcher would.
async function snapshot(host, path) {
  const res = await fetch(`${host.base}/test/snapshot`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Qvx-Token': host.token },
    body: JSON.stringify({ path }),
  });
  const body = await res.json();
  assert.equal(body.stored, true, JSON.stringify(body));
}

describe('file screen in the browser', () => {
  const { host, browser } = withHost({ workspace: true });

  it('restores a version, and the text it replaced appears in the history', { timeout: 60_000 }, async () => {
    const doc = join(host.workspace, 'Alpha', 'plan.md');
    writeFileSync(doc, '---\ntitle: The plan\n---\n# Plan\n\nfirst text\n');
    await snapshot(host, doc);
    writeFileSync(doc, '---\ntitle: The plan\n---\n# Plan\n\nsecond text\n');
    await snapshot(host, doc);
    // The current text, never stored as a version.
    writeFileSync(doc, '---\ntitle: The plan\n---\n# Plan\n\nthird text\n');

    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const screen = await openFile(page, host, 'Alpha/plan.md');
    await screen.getByTestId('file-title').filter({ hasText: 'The plan' }).waitFor();
    await screen.getByTestId('file-body').getByText('third text').waitFor();
    const rows = screen.getByTestId('file-version');
    await rows.nth(1).waitFor();
    await eventually(async () => assert.equal(await rows.count(), 2));

    // The oldest version: its whole text as added lines.
    await rows.nth(1).click();
    const diff = screen.getByTestId('file-diff');
    await diff.getByText(pl.file.diffDelta).waitFor();
    await eventually(async () => {
      const lines = await diff.getByTestId('file-diff-lines').locator('div').allTextContents();
      assert.ok(lines.length > 0 && lines.every((l) => l.startsWith('+')), lines.join('|'));
    });
    // Against the current text.
    await diff.getByTestId('file-diff-mode').click();
    await diff.getByText(pl.file.diffCurrent).waitFor();
    await diff.getByText('+ third text').waitFor();
    await diff.getByText('− first text').waitFor();
    await screenshot(page, 'file-diff-current');

    page.once('dialog', (d) => {
      assert.equal(d.message(), pl.file.restoreConfirm);
      void d.accept();
    });
    await rows.nth(1).getByTestId('file-restore').click();
    await screen.getByTestId('file-body').getByText('first text').waitFor();
    await eventually(async () => assert.equal(await screen.getByTestId('file-diff').count(), 0));
    await rows.nth(3).waitFor();
    await eventually(async () => assert.equal(await rows.count(), 4));
    await eventually(async () => assert.equal(await rows.nth(0).getByTestId('file-version-source').textContent(), pl.file.restored));
    assert.match(readFileSync(doc, 'utf8'), /first text/);

    // The replaced text is the version just below the restore.
    await rows.nth(1).click();
    await screen.getByTestId('file-diff').getByText('+ third text').waitFor();
    await screenshot(page, 'file-restored');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('previews an HTML file in a sandbox where none of its scripts run and nothing loads', { timeout: 60_000 }, async () => {
    // Whatever the file tries to load points at a server of its own, which
    // counts what reaches it (the browser's own request events do not see
    // every frame).
    const hits = [];
    const leak = createServer((req, res) => {
      hits.push(req.url);
      res.writeHead(204).end();
    });
    await new Promise((r) => leak.listen(0, '127.0.0.1', r));
    const leakBase = `http://127.0.0.1:${leak.address().port}`;
    leak.unref();
    const html = [
      '<!doctype html><html><head><title>Page</title></head><body>',
      '<p id="static">Static text</p>',
      '<script>document.body.setAttribute("data-ran", "1"); document.getElementById("static").textContent = "script ran"; try { parent.__qvxRan = 1 } catch (e) {}</script>',
      '<img src="x" onerror="document.body.setAttribute(\'data-ran\', \'onerror\')">',
      `<img src="${leakBase}/leak.png"><link rel="stylesheet" href="${leakBase}/leak.css"><video src="${leakBase}/leak.mp4"></video>`,
      // The page's own origin: only the preview's policy keeps these in (a load
      // that got out would show as a refused request of the host).
      `<img src="${host.base}/leak.png"><link rel="stylesheet" href="${host.base}/leak.css">`,
      `<div style="background: url(${leakBase}/leak-bg.png)">styled</div>`,
      `<form action="${leakBase}/form" method="post"><button id="go">go</button></form>`,
      '</body></html>',
    ].join('\n');
    mkdirSync(join(host.workspace, 'Alpha', 'site'), { recursive: true });
    writeFileSync(join(host.workspace, 'Alpha', 'site', 'page.html'), html);

    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const screen = await openFile(page, host, 'Alpha/site/page.html');
    const frame = screen.getByTestId('html-preview');
    await frame.waitFor();
    assert.equal(await frame.getAttribute('sandbox'), '');
    assert.equal(await frame.getAttribute('title'), pl.html.title);
    assert.match(await frame.getAttribute('srcdoc'), /^<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:;/);

    const inner = page.frameLocator('[data-testid="html-preview"]');
    await inner.locator('#static').filter({ hasText: 'Static text' }).waitFor();
    // A click on the form's button submits nothing.
    await inner.locator('#go').click();
    await page.waitForTimeout(300);
    assert.equal(await inner.locator('body').getAttribute('data-ran'), null);
    assert.equal(await inner.locator('#static').textContent(), 'Static text');
    assert.equal(await page.evaluate(() => window.__qvxRan), undefined);
    assert.deepEqual(hits, []);
    // The file is never read as text for the page, and no history appears for a file without one.
    await screen.getByTestId('file-history').getByText(pl.file.noHistory).waitFor();
    await screenshot(page, 'file-html-preview');

    // The browser reports the blocked script and policy refusals; nothing else may go wrong.
    const unexpected = problems.filter((p) => !/Blocked script execution|Content Security Policy|Blocked form submission|ERR_BLOCKED| csp$/i.test(p));
    assert.deepEqual(unexpected, []);
    await page.close();
    leak.close();
  });

  it('deletes a file after confirmation, goes back, and keeps its history', { timeout: 60_000 }, async () => {
    const doc = join(host.workspace, 'Alpha', 'gone.md');
    writeFileSync(doc, '# Gone\n');
    await snapshot(host, doc);
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const screen = await openFile(page, host, 'Alpha/gone.md');
    await screen.getByTestId('file-version').first().waitFor();
    const histories = readdirSync(join(host.workspace, '.quorvance', 'history')).length;

    page.once('dialog', (d) => void d.dismiss());
    await screen.getByTestId('file-delete').click();
    await page.waitForTimeout(200);
    assert.equal(existsSync(doc), true);

    page.once('dialog', (d) => {
      assert.equal(d.message(), pl.file.deleteConfirm.replace('{name}', 'gone.md'));
      void d.accept();
    });
    await screen.getByTestId('file-delete').click();
    await page.getByTestId('file-screen').waitFor({ state: 'detached' });
    assert.equal(existsSync(doc), false);
    assert.equal(readdirSync(join(host.workspace, '.quorvance', 'history')).length, histories);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a plain text file as Markdown and offers its statuses by the author rule', { timeout: 60_000 }, async () => {
    writeFileSync(join(host.workspace, 'Alpha', 'notes.txt'), 'just *plain* text\n');
    writeFileSync(join(host.workspace, 'Alpha', 'review.md'), '---\nstatus: review\nauthor: someone-else\n---\nBody <!-- hidden note -->\n');
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    let screen = await openFile(page, host, 'Alpha/notes.txt');
    await screen.getByTestId('file-body').locator('em').filter({ hasText: 'plain' }).waitFor();

    screen = await openFile(page, host, 'Alpha/review.md');
    const select = screen.getByTestId('file-status');
    await select.waitFor();
    await eventually(async () => assert.equal(await select.inputValue(), 'review'));
    await eventually(async () =>
      assert.deepEqual(await select.locator('option').evaluateAll((os) => os.map((o) => o.value)), ['new', 'draft', 'review', 'stale', 'archived']),
    );
    assert.doesNotMatch(await screen.getByTestId('file-body').textContent(), /hidden note/);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
