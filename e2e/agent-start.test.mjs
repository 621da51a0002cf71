// A first start on a machine without the Claude Code CLI: this build pins
// no copy to download and there is no `claude` on PATH. The Agent tab must
// say so in Polish, with what to do, and keep what the user typed; the
// terminal's line is Polish too.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { repo, screenshot, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
// PATH: an empty folder first, then only the system's own folders.
const empty = mkdtempSync(join(tmpdir(), 'qvx-no-claude-'));
after(() => rmSync(empty, { recursive: true, force: true }));

describe('agent tab without the Claude Code CLI', () => {
  const { host, browser } = withHost({ env: { PATH: `${empty}:/usr/bin:/bin`, QVX_CLAUDE_SHA256: '' }, workspace: true });

  it('says why the agent did not start and keeps the message', { timeout: 90_000 }, async (t) => {
    const status = await host.invoke('claude_runtime_status');
    if (status.value?.path) return t.skip(`claude is installed here (${status.value.path})`);

    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.evaluate(
      ([key, cwd]) => localStorage.setItem(key, JSON.stringify([{ kind: 'agent', label: 'Alpha', cwd, tool: 'claude' }])),
      [`qvx.tabs:${host.workspace}`, join(host.workspace, 'Alpha')],
    );
    await page.reload();
    await page.locator('[data-testid^="tab-a"]').first().click();
    await page.getByTestId('resume-card').getByRole('button', { name: pl.agent.resume }).click();

    const tab = page.locator('[data-testid^="agent-a"]');
    const chat = tab.getByTestId('agent-chat');
    const failed = chat.getByTestId('chat-start-failed');
    await failed.filter({ hasText: pl.chat.startFailed }).waitFor();
    await failed.getByTestId('chat-start-reason').filter({ hasText: 'Nie udało się pobrać przypiętej wersji claude (ta wersja programu nie ma przypiętej kopii claude dla linux-' }).waitFor();
    await failed.filter({ hasText: 'npm i -g @anthropic-ai/claude-code' }).filter({ hasText: 'PATH powłoki logowania' }).waitFor();
    await chat.getByText(pl.chat.ready).waitFor({ state: 'detached' });

    // A message typed anyway stays in the field, and no bubble claims it went out.
    const input = chat.getByTestId('chat-input');
    const message = 'Cześć, przygotuj plan';
    await input.fill(message);
    await input.press('Enter');
    const holds = (text) => page.waitForFunction((want) => document.querySelector('[data-testid="chat-input"]')?.value === want, text, { timeout: 5000 });
    await holds(message);
    await chat.getByTestId('chat-user').waitFor({ state: 'detached' });
    await screenshot(page, 'agent-start-failed-pl');

    // The terminal says it in Polish as well.
    await tab.getByText(pl.agent.terminal, { exact: true }).click();
    await tab.getByTestId('agent-terminal').locator('.xterm-rows').filter({ hasText: '[błąd startu: Nie udało się pobrać przypiętej wersji claude (ta wersja programu' }).waitFor();
    await tab.getByText(pl.agent.chat, { exact: true }).click();

    // Starting over fails the same way and still keeps the message.
    await tab.getByTestId('agent-restart').click();
    await failed.filter({ hasText: pl.chat.startFailed }).waitFor();
    await holds(message);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
