// The Agent tab in Chromium against the test host, with the fake Claude
// Code CLI of tests/fakes/interactive first on PATH: the terminal, the chat
// built from the transcript the fake writes, and a permission prompt
// answered with a button.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, repo, screenshot, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const fakes = join(repo, 'tests', 'fakes', 'interactive');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('agent tab in the browser', () => {
  const { host, browser } = withHost({ env: { PATH: `${fakes}:${process.env.PATH ?? '/usr/bin:/bin'}` }, workspace: true });

  it('runs a session on a project: terminal output, a chat turn, a permission prompt answered by a button', { timeout: 150_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const alpha = join(host.workspace, 'Alpha');
    await page.goto(host.pageUrl('dashboard.html'));
    // A pinned tab on the project, as the frame restores it after a restart.
    await page.evaluate(
      ([key, cwd]) => localStorage.setItem(key, JSON.stringify([{ kind: 'agent', label: 'Alpha', cwd, tool: 'claude' }])),
      [`qvx.tabs:${host.workspace}`, alpha],
    );
    await page.reload();
    await page.locator('[data-testid^="tab-a"]').first().click();
    await page.getByTestId('resume-card').getByRole('button', { name: pl.agent.resume }).click();

    const tab = page.locator('[data-testid^="agent-a"]');
    await tab.getByTestId('agent-title').filter({ hasText: 'Claude Code · Alpha' }).waitFor();
    await tab.getByTestId('agent-status').filter({ hasText: pl.common.project }).waitFor();
    const chat = tab.getByTestId('agent-chat');
    await chat.getByText(pl.chat.ready).waitFor();

    // The terminal runs the fake, started in the project folder.
    await tab.getByText(pl.agent.terminal, { exact: true }).click();
    const terminal = tab.getByTestId('agent-terminal');
    await terminal.locator('.xterm-rows').filter({ hasText: 'Fake Claude Code' }).waitFor();
    await screenshot(page, 'agent-terminal');
    await tab.getByText(pl.agent.chat, { exact: true }).click();

    // A message: its turn comes from the transcript, the agent's Markdown rendered.
    const input = chat.getByTestId('chat-input');
    await input.fill('hello <a href="javascript:window.__owned=1">link</a>');
    await input.press('Enter');
    await chat.getByTestId('chat-user').filter({ hasText: 'hello <a href=' }).waitFor();
    await chat.getByTestId('chat-text').locator('strong').filter({ hasText: 'hello' }).waitFor();
    assert.equal(await chat.locator('a[href^="javascript"]').count(), 0);

    // The agent's own numbered list is no question.
    await input.fill('list');
    await input.press('Enter');
    await terminal.locator('.xterm-rows').filter({ hasText: '2. Write the notes' }).waitFor({ state: 'attached' });
    await sleep(1000);
    assert.equal(await chat.getByTestId('chat-decision').count(), 0);

    // A permission prompt: buttons, and no stray Enter chooses for the user.
    await input.fill('ask');
    await input.press('Enter');
    const decision = chat.getByTestId('chat-decision');
    await decision.getByText('Do you want to create notes.md?').waitFor();
    // The frame lists the tab as waiting for the user.
    await page.locator('.qvx-tab.is-waiting').waitFor();
    await sleep(2500);
    assert.equal(await decision.count(), 1);
    assert.equal(existsSync(join(alpha, 'deliverables', 'notes.md')), false);
    await screenshot(page, 'agent-decision');
    await eventually(async () => assert.equal(await decision.getByRole('button', { name: 'No, and tell Claude what to do' }).count(), 1));
    await decision.getByRole('button', { name: pl.chat.option.yes, exact: true }).click();

    // The answer: the fake writes the file, its turn shows the diff and the chip.
    await chat.getByTestId('chat-edit').filter({ hasText: 'fresh notes' }).waitFor();
    await chat.getByTestId('chat-file').filter({ hasText: 'notes.md' }).waitFor();
    await chat.getByTestId('chat-text').filter({ hasText: 'Wrote deliverables/notes.md' }).waitFor();
    await eventually(async () => assert.equal(await decision.count(), 0));
    await page.locator('.qvx-tab.is-waiting').waitFor({ state: 'detached' });
    assert.equal(readFileSync(join(alpha, 'deliverables', 'notes.md'), 'utf8'), 'fresh notes\n');
    await tab.getByText(pl.agent.terminal, { exact: true }).click();
    await terminal.locator('.xterm-rows').filter({ hasText: 'Created notes.md' }).waitFor();
    assert.equal(await terminal.locator('.xterm-rows').filter({ hasText: 'APPROVED BY ENTER' }).count(), 0);
    await screenshot(page, 'agent-answered');

    // Starting over: a new session, a new terminal and an empty chat; the
    // frame keeps the new session for the pinned tab.
    const stored = () => page.evaluate((key) => JSON.parse(localStorage.getItem(key))[0].sessionId, `qvx.tabs:${host.workspace}`);
    const before = await stored();
    assert.match(before, /^[0-9a-f-]{36}$/);
    await tab.getByTestId('agent-restart').click();
    await terminal.locator('.xterm-rows').filter({ hasText: 'Fake Claude Code' }).waitFor();
    // The old terminal said the same banner: the new one is told by the old
    // output gone.
    await eventually(async () => assert.equal(await terminal.locator('.xterm-rows').filter({ hasText: 'Created notes.md' }).count(), 0));
    await tab.getByText(pl.agent.chat, { exact: true }).click();
    await chat.getByText(pl.chat.ready).waitFor();
    await eventually(async () => assert.equal(await chat.getByTestId('chat-user').count(), 0));
    const after = await eventually(async () => {
      const id = await stored();
      assert.notEqual(id, before);
      assert.match(id, /^[0-9a-f-]{36}$/);
      return id;
    });
    await terminal.locator('.xterm-rows').filter({ hasText: after }).waitFor({ state: 'attached' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a Codex tab as its terminal only', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.evaluate(
      ([key, cwd]) => localStorage.setItem(key, JSON.stringify([{ kind: 'agent', label: 'Alpha', cwd, tool: 'codex' }])),
      [`qvx.tabs:${host.workspace}`, join(host.workspace, 'Alpha')],
    );
    await page.reload();
    await page.locator('[data-testid^="tab-a"]').first().click();
    await page.getByTestId('resume-card').getByRole('button', { name: pl.agent.resume }).click();
    const tab = page.locator('[data-testid^="agent-a"]');
    await tab.getByText(pl.agent.rawOnly).waitFor();
    const rows = tab.getByTestId('agent-terminal').locator('.xterm-rows');
    await rows.filter({ hasText: 'Fake Codex' }).waitFor();
    assert.equal(await tab.getByTestId('agent-chat').count(), 0);
    // Keystrokes typed into the terminal reach the agent (once the
    // terminal's input has the focus: a click alone can land before it).
    await tab.getByTestId('agent-terminal').click();
    const input = tab.getByTestId('agent-terminal').locator('.xterm-helper-textarea');
    await input.focus();
    await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
    await page.keyboard.type('ping', { delay: 20 });
    await page.keyboard.press('Enter');
    await rows.filter({ hasText: 'codex got: ping' }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('answers a file chat request through the one-shot run', { timeout: 30_000 }, async () => {
    const doc = join(host.workspace, 'Alpha', 'TASKS.md');
    const r = await host.invoke('agent_chat', { filePath: doc, message: 'Summarise it' });
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.equal(r.value.reply, 'Fake answer: Summarise it');
    const again = await host.invoke('agent_chat', { filePath: doc, message: 'More', sessionId: r.value.sessionId });
    assert.equal(again.value.sessionId, r.value.sessionId);
  });
});
