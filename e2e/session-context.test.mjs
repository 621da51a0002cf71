// The session-context panel of the Agent tab in Chromium against the test
// host, with the fake Claude Code CLI appending a knowledge read, a to-do
// and a tool-server card to its transcript; the agent's task goes to
// TASKS.md and comes back out.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { repo, screenshot, until, watchPage, withHost } from './lib/host.mjs';
import { signIn, startPortal } from './lib/portal.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const fakes = join(repo, 'tests', 'fakes', 'interactive');
const portal = await startPortal();
after(() => portal.stop());

async function openAgentTab(page, host, tool) {
  await page.goto(host.pageUrl('dashboard.html'));
  await page.evaluate(
    ([key, cwd, tool]) => localStorage.setItem(key, JSON.stringify([{ kind: 'agent', label: 'Alpha', cwd, tool }])),
    [`qvx.tabs:${host.workspace}`, join(host.workspace, 'Alpha'), tool],
  );
  await page.reload();
  await page.locator('[data-testid^="tab-a"]').first().click();
  await page.getByTestId('resume-card').getByRole('button', { name: pl.agent.resume }).click();
  return page.locator('[data-testid^="agent-a"]');
}

describe('session context panel in the browser', () => {
  const { host, browser } = withHost({
    env: { PATH: `${fakes}:${process.env.PATH ?? '/usr/bin:/bin'}`, QVX_TEST_PORTAL_URL: portal.url },
    workspace: true,
    prepare: async (h) => {
      const dir = join(h.workspace, 'Alpha', 'knowledge');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, 'launch.md'), '---\ntitle: <img src=x onerror="window.__owned=1">Launch rules\nauthor: Ola\n---\nWe launch in Q3.\n');
    },
    // In a team: the sections org, project, caught and task.
    ready: (h) => signIn(h, portal),
  });

  it('shows what the session read and moves its task to TASKS.md and back', { timeout: 150_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const tab = await openAgentTab(page, host, 'claude');
    const panel = tab.getByTestId('session-context');
    await panel.getByText(pl.sessionCtx.title).waitFor();
    await panel.getByTestId('ctx-after-first').waitFor();

    // The agent is up once its terminal greets; a message before that is lost.
    const chat = tab.getByTestId('agent-chat');
    await chat.getByText(pl.chat.ready).waitFor();
    const rows = tab.getByTestId('agent-terminal').locator('.xterm-rows');
    await rows.filter({ hasText: 'Fake Claude Code' }).waitFor({ state: 'attached' });
    const input = chat.getByTestId('chat-input');
    await input.fill('context');
    await input.press('Enter');
    await rows.filter({ hasText: 'I have what I need' }).waitFor({ state: 'attached' });

    // The knowledge file the agent read, its title as plain text.
    const row = panel.getByTestId('ctx-knowledge-row');
    await row.filter({ hasText: '<img src=x onerror="window.__owned=1">Launch rules' }).waitFor({ timeout: 30_000 });
    assert.equal(await row.getAttribute('title'), pl.sessionCtx.knowledgeRead.replace('{path}', 'knowledge/launch.md'));
    await row.getByText('Ola').waitFor();
    const card = panel.getByTestId('ctx-org-row');
    await card.filter({ hasText: 'Launch window is Q3' }).waitFor();
    await card.getByText('K-7').waitFor();
    await card.getByText(pl.sessionCtx.current).waitFor();
    const task = panel.getByTestId('ctx-task-row').filter({ hasText: 'Draft the launch FAQ' });
    await task.waitFor();
    assert.equal(await panel.locator('img').count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);

    const board = join(host.workspace, 'Alpha', 'TASKS.md');
    await task.getByTestId('ctx-task-add').click();
    await task.getByText(pl.sessionCtx.added).waitFor();
    assert.equal(readFileSync(board, 'utf8'), '## Todo\n- [ ] First task\n- [ ] Draft the launch FAQ\n');
    await screenshot(page, 'session-context');

    await task.getByTestId('ctx-task-undo').click();
    await task.getByTestId('ctx-task-add').waitFor();
    await until(() => readFileSync(board, 'utf8') === '## Todo\n- [ ] First task\n', 'the task taken back out');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('gives a Codex tab neither the toggle nor the panel', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const tab = await openAgentTab(page, host, 'codex');
    await tab.getByText(pl.agent.rawOnly).waitFor();
    await tab.getByTestId('agent-terminal').locator('.xterm-rows').filter({ hasText: 'Fake Codex' }).waitFor();
    assert.equal(await tab.getByTestId('agent-context-toggle').count(), 0);
    assert.equal(await tab.getByTestId('session-context').count(), 0);
    await page.close();
  });
});
