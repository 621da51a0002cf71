// Files into the Agent tab's message field, in Chromium against the test
// host: the attach button answered by the open-file dialog's stand-in, and
// the window shell's "file-drop" event taken only while the chat shows.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { repo, screenshot, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const fakes = join(repo, 'tests', 'fakes', 'interactive');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('files into the agent chat', () => {
  const post = async (route, body) => {
    const res = await fetch(`${host.base}${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Qvx-Token': host.token },
      body: JSON.stringify(body),
    });
    assert.equal(res.status, 200, await res.text());
  };
  const { host, browser } = withHost({ env: { PATH: `${fakes}:${process.env.PATH ?? '/usr/bin:/bin'}` }, workspace: true });

  it('answers the shell call from the dialog and refuses what is not one', { timeout: 30_000 }, async () => {
    const call = (name) =>
      fetch(`${host.base}/shell/${name}`, { method: 'POST', headers: { 'X-Qvx-Token': host.token }, body: '{}' }).then((r) => r.json());
    await post('/test/files', { paths: ['/w/a.md', '/w/b c.md'] });
    assert.deepEqual(await call('open_files'), { ok: true, value: ['/w/a.md', '/w/b c.md'] });
    assert.deepEqual(await call('pick_folder'), { ok: false, error: 'Shell call pick_folder not found' });
    // The dialog is no command.
    assert.deepEqual(await host.invoke('open_files'), { ok: false, error: 'Command open_files not found' });
    const bad = await fetch(`${host.base}/test/files`, { method: 'POST', headers: { 'X-Qvx-Token': host.token }, body: '{"paths":[1]}' });
    assert.equal(bad.status, 400);
    const stranger = await fetch(`${host.base}/shell/open_files`, { method: 'POST', body: '{}' });
    assert.equal(stranger.status, 403);
  });

  it('puts chosen and dropped files into the message field', { timeout: 90_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const alpha = join(host.workspace, 'Alpha');
    await page.goto(host.pageUrl('dashboard.html'));
    await page.evaluate(
      ([key, cwd]) => localStorage.setItem(key, JSON.stringify([{ kind: 'agent', label: 'Alpha', cwd, tool: 'claude' }])),
      [`qvx.tabs:${host.workspace}`, alpha],
    );
    await page.reload();
    await page.locator('[data-testid^="tab-a"]').first().click();
    await page.getByTestId('resume-card').getByRole('button', { name: pl.agent.resume }).click();
    const tab = page.locator('[data-testid^="agent-a"]');
    const chat = tab.getByTestId('agent-chat');
    await chat.getByText(pl.chat.ready).waitFor();
    const input = chat.getByTestId('chat-input');
    const attach = chat.getByRole('button', { name: pl.chat.attach });

    // The dialog's choice joins what is typed; a cancel changes nothing.
    await input.fill('compare');
    await post('/test/files', { paths: [join(alpha, 'TASKS.md'), '/tmp/q3 report.pdf'] });
    await attach.click();
    const first = `compare ${join(alpha, 'TASKS.md')} "/tmp/q3 report.pdf"`;
    await page.waitForFunction(([el, want]) => document.querySelector(el)?.value === want, ['[data-testid="chat-input"]', first]);
    await post('/test/files', { paths: [] });
    await attach.click();
    await sleep(300);
    assert.equal(await input.inputValue(), first);

    // A file dragged over the chat shows where to drop it.
    const files = await page.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'a.txt', { type: 'text/plain' }));
      return dt;
    });
    await chat.dispatchEvent('dragenter', { dataTransfer: files });
    await chat.getByTestId('chat-drop').filter({ hasText: pl.chat.dropHere }).waitFor();
    await screenshot(page, 'agent-drop-target');
    await chat.dispatchEvent('drop', { dataTransfer: files });
    await chat.getByTestId('chat-drop').waitFor({ state: 'detached' });

    // The shell's drop event: ignored behind the terminal, taken in the chat.
    await tab.getByText(pl.agent.terminal, { exact: true }).click();
    await post('/test/emit', { event: 'file-drop', payload: { paths: ['/tmp/unseen.md'] } });
    await sleep(500);
    await tab.getByText(pl.agent.chat, { exact: true }).click();
    assert.equal(await input.inputValue(), first);
    await post('/test/emit', { event: 'file-drop', payload: { paths: ['/tmp/dropped.csv', '/tmp/my notes.md'] } });
    const second = `${first} /tmp/dropped.csv "/tmp/my notes.md"`;
    await page.waitForFunction(([el, want]) => document.querySelector(el)?.value === want, ['[data-testid="chat-input"]', second]);
    await screenshot(page, 'agent-attached');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
