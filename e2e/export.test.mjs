// The File screen's export buttons in Chromium against the test host and
// the real back end: a Markdown document to PDF (typst) and DOCX (pandoc),
// the files written into deliverables/, handed to the opener, and the
// template chosen in Settings used by the next export.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { artifacts, eventually, openFile, repo, until, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

async function opened(host) {
  const res = await fetch(`${host.base}/test/opened`, { headers: { 'X-Qvx-Token': host.token } });
  return res.json();
}

const fonts = (pdf) => execFileSync('pdffonts', [pdf], { encoding: 'utf8' });

describe('export buttons in the browser', () => {
  const { host, browser } = withHost({ workspace: true });

  it('exports to PDF and DOCX, opens each file, and follows the template chosen in Settings', { timeout: 180_000 }, async () => {
    const folder = join(host.workspace, 'Alpha');
    mkdirSync(join(folder, 'deliverables'), { recursive: true });
    writeFileSync(join(folder, 'raport.md'), '---\ntitle: Raport kwartalny\n---\n# Wyniki\n\nZażółć gęślą jaźń.\n\n- pierwszy\n- drugi\n');
    const pdf = join(folder, 'deliverables', 'raport.pdf');
    const docx = join(folder, 'deliverables', 'raport.docx');

    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.evaluate(() => localStorage.removeItem('qvx.docTheme'));
    let screen = await openFile(page, host, 'Alpha/raport.md');
    const status = screen.getByTestId('export-status');

    await screen.getByTestId('export-pdf').click();
    await status.filter({ hasText: '✓ raport.pdf' }).waitFor({ timeout: 60_000 });
    assert.equal(await status.getAttribute('title'), pl.export.hint);
    assert.ok(statSync(pdf).size > 0);
    assert.match(fonts(pdf), /SourceSerif4/);
    await until(async () => (await opened(host)).includes(`path:${pdf}`), 'the PDF handed to the opener');
    const toolbar = screen.getByTestId('export-pdf').locator('..');
    mkdirSync(artifacts, { recursive: true });
    await toolbar.screenshot({ path: join(artifacts, 'export-toolbar.png') });

    await screen.getByTestId('export-docx').click();
    await status.filter({ hasText: '✓ raport.docx' }).waitFor({ timeout: 60_000 });
    assert.equal(readFileSync(docx).subarray(0, 2).toString(), 'PK');
    await until(async () => (await opened(host)).includes(`path:${docx}`), 'the DOCX handed to the opener');

    // Another template in Settings: the next PDF is set in Inter.
    await page.getByRole('button', { name: 'Ustawienia', exact: true }).first().click();
    const settings = page.getByTestId('settings-screen');
    await settings.getByRole('combobox', { name: pl.settings.docTemplate }).selectOption('modern-sans');
    await eventually(async () => assert.equal(await page.evaluate(() => localStorage.getItem('qvx.docTheme')), 'modern-sans'));
    screen = await openFile(page, host, 'Alpha/raport.md');
    await screen.getByTestId('export-pdf').click();
    await screen.getByTestId('export-status').filter({ hasText: '✓ raport.pdf' }).waitFor({ timeout: 60_000 });
    const after = fonts(pdf);
    assert.match(after, /Inter/);
    assert.doesNotMatch(after, /SourceSerif4/);
    assert.ok(!existsSync(join(folder, 'raport.pdf')), 'the export went into deliverables/, not beside the document');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
