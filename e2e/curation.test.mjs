// Session curation in Chromium against the test host: the Settings
// background card (its overview from a fixture, every switch through the
// real back end), and a project's first curation from its past sessions
// with the fake one-shot `claude` first on the host's PATH.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { eventually, repo, screenshot, waitForConfig, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const PLACEHOLDER = '2–4 sentences: what and why, for whom, and what success looks like.';

describe('background card in the browser', () => {
  const { host, browser } = withHost({ workspace: true });

  // The overview the card reads is not built yet; the fixture follows the
  // real settings, so the card shows what the back end stored.
  async function routeOverview(page) {
    await page.route('**/invoke/background_overview', async (route) => {
      const c = (await host.invoke('get_config')).value;
      const now = Math.floor(Date.now() / 1000);
      const value = {
        status: {
          scan_enabled: true, last_scan_secs: now - 300, digest_enabled: c.curation_digest !== false, digest_nothing: false,
          last_digest_secs: now - 7200, digest_running: false, digest_failed: false, live_projects: 1, curated_projects: 1,
          work: 0, facts_open: 0, today_items: 0, overdue_items: 0,
        },
        next_digest_secs: now + 45 * 60,
        digest_hour: 18,
        digest_every_hours: c.digest_interval_hours === 3 ? 3 : null,
        projects: [{ name: 'Alpha', path: join(host.workspace, 'Alpha'), curation: true, failed: 'no_sessions', retry_secs: now - 60, nothing: false, last_digest_secs: null }],
        sources: [
          { name: 'Claude Code', path: '~/.claude/projects', supported: true, found: true },
          { name: 'Codex', path: '~/.codex/sessions', supported: true, found: false },
        ],
      };
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
    });
  }

  it('stores 3 hours from the rhythm switch and shows the reloaded rhythm', { timeout: 60_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await routeOverview(page);
    await page.goto(host.pageUrl('dashboard.html'));
    await page.getByRole('button', { name: 'Ustawienia', exact: true }).first().click();
    const card = page.getByTestId('settings-background');
    await card.waitFor();
    await card.getByText('raz dziennie o 18:00 robi podsumowanie', { exact: false }).waitFor();
    await eventually(async () => assert.match(await card.getByTestId('background-digest').textContent(), /następne za 45 min · ostatnie 2 godz\. temu/));
    await eventually(async () => assert.match(await card.getByTestId('background-projects').textContent(), /podsumowanie nieudane: .* · przy następnym przeglądzie/));
    await card.scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-background-daily');

    await card.getByTestId('background-rhythm').getByText('co 3 godziny', { exact: true }).click();
    await waitForConfig(host, (c) => c.digest_interval_hours === 3, 'digest_interval_hours after the switch');
    await card.getByText('co 3 godziny robi podsumowanie', { exact: false }).waitFor();
    await screenshot(page, 'settings-background-every-3-hours');

    await card.getByTestId('background-rhythm').getByText('raz dziennie, 18:00', { exact: true }).click();
    await waitForConfig(host, (c) => c.digest_interval_hours === 24, 'digest_interval_hours back to daily');
    await card.getByText('raz dziennie o 18:00 robi podsumowanie', { exact: false }).waitFor();

    assert.deepEqual(problems, []);
    await page.close();
  });
});

// ---- the first curation of a project ----

const SID = '0f1e2d3c-4b5a-4968-8777-000000000001';
const FACT = 'Kampania startuje 1 czerwca, budżet na reklamy to 2000 zł.';
const TASK = 'Nagrać trzy rolki na start kampanii';

// The one-shot CLI's answer: one batch reply with a fact and a task.
function agentAnswer() {
  const reply = {
    journal: 'Ustalono termin i budżet kampanii.',
    status_suggestions: [{ kind: 'task_add', path: TASK, current: '', suggested: '', reason: 'ustalone w sesji' }],
    facts: [{ statement: FACT, kind: 'decision', importance: 0.9, quote: 'budżet na reklamy to 2000 zł', sid: SID, corrects: [] }],
  };
  return JSON.stringify({ type: 'result', is_error: false, result: JSON.stringify(reply), session_id: 'x' });
}

// A Claude Code session that worked in the folder, about the project's topic.
function transcript(cwd) {
  const line = (type, role, content) => JSON.stringify({ type, cwd, sessionId: SID, message: { role, content } });
  return [
    line('user', 'user', 'Marketing gry: decyzja o kampanii. Ustalmy termin i budżet reklam, rolki na start, bo klient chce wiedzieć.'),
    line('assistant', 'assistant', [{ type: 'text', text: 'Proponuję start 1 czerwca; budżet na reklamy to 2000 zł, zamiast 3000 zł.' }]),
    line('user', 'user', 'Zgoda, ustalone: kampania startuje 1 czerwca, budżet na reklamy to 2000 zł, plan rolek na start.'),
  ].join('\n') + '\n';
}

const PROJECT = (title, extra = '') => `---\nstatus: active\ncuration: on\n---\n# ${title}\n\n${PLACEHOLDER}\n${extra}`;

describe('first curation panel in the browser', () => {
  const fixtures = mkdtempSync(join(tmpdir(), 'qvx-e2e-agent-'));
  const answer = join(fixtures, 'answer.json');
  writeFileSync(answer, agentAnswer());
  after(() => rmSync(fixtures, { recursive: true, force: true }));

  const { host, browser } = withHost({
    env: {
      PATH: `${join(repo, 'tests', 'fakes', 'oneshot')}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      FAKE_CLAUDE_STDOUT: answer,
      // Long enough to see the progress, and to reopen the page meanwhile.
      FAKE_CLAUDE_SLEEP: '4',
      FAKE_CLAUDE_RECORD: join(fixtures, 'record'),
    },
    workspace: true,
    prepare: (h) => {
      const put = (rel, text) => {
        mkdirSync(join(h.workspace, rel, '..'), { recursive: true });
        writeFileSync(join(h.workspace, rel), text);
      };
      put('Fresh/_project.md', PROJECT('Fresh'));
      put('Fresh/TASKS.md', '## To do\n');
      put('Busy/_project.md', PROJECT('Busy'));
      put('Busy/TASKS.md', '## To do\n- [ ] Something already\n');
      const cwd = join(h.workspace, 'Fresh');
      const dir = join(h.home, '.claude', 'projects', cwd.replace(/[^A-Za-z0-9]/g, '-'));
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, `${SID}.jsonl`), transcript(cwd));
    },
  });

  const panelOf = (page) => page.getByTestId('bootstrap-panel');

  // The dashboard in a new page, with the arguments of every
  // bootstrap_project it sends.
  async function openPage() {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    const sent = [];
    page.on('request', (r) => {
      if (r.url().includes('/invoke/bootstrap_project')) sent.push(JSON.parse(r.postData() ?? '{}'));
    });
    await page.goto(host.pageUrl('dashboard.html'));
    return { page, problems, sent };
  }

  it('generates from a hint on an empty project: progress, Done, Open the Inbox, the hint in _project.md', { timeout: 120_000 }, async () => {
    const { page, problems, sent } = await openPage();
    await page.getByTestId('nav-project-Fresh').click();
    const panel = panelOf(page);
    await panel.getByText(pl.bootstrap.title).waitFor();
    await panel.getByText(pl.bootstrap.hintNote).waitFor();
    await panel.getByRole('textbox', { name: pl.bootstrap.hintLabel }).fill('  Marketing gry:   rolki, reklamy  ');
    await screenshot(page, 'bootstrap-full-form');
    await panel.getByRole('button', { name: pl.bootstrap.run }).click();

    const summarising = pl.bootstrap.summarising.replace('{done}', '1').replace('{total}', '1');
    await panel.getByText(summarising).waitFor({ timeout: 15_000 });
    await eventually(async () => assert.equal(await panel.getByRole('button', { name: pl.bootstrap.run }).isDisabled(), true));
    await screenshot(page, 'bootstrap-progress');
    assert.deepEqual(sent, [{ path: join(host.workspace, 'Fresh'), hint: 'Marketing gry:   rolki, reklamy' }]);
    // The hint is in the brief before any session is read.
    const brief = readFileSync(join(host.workspace, 'Fresh', '_project.md'), 'utf8');
    assert.ok(brief.includes('\nMarketing gry: rolki, reklamy\n') && !brief.includes(PLACEHOLDER), brief);

    // A page opened while it runs asks how far it is, then hears its end.
    await page.reload();
    await page.getByTestId('nav-project-Fresh').click();
    await panelOf(page).getByText(summarising).waitFor({ timeout: 5_000 });
    const done = 'Gotowe: 1 fakt i 1 zadanie z 1 sesji czeka w Inboxie.';
    await panelOf(page).getByText(done).waitFor({ timeout: 30_000 });
    await screenshot(page, 'bootstrap-done');

    // The proposal waits in the Inbox.
    await panelOf(page).getByRole('button', { name: pl.bootstrap.openInbox }).click();
    await page.getByTestId('project-screen').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('the short form goes through the sessions with no hint', { timeout: 60_000 }, async () => {
    const before = readFileSync(join(host.workspace, 'Busy', '_project.md'), 'utf8');
    const { page, problems, sent } = await openPage();
    await page.getByTestId('nav-project-Busy').click();
    const short = page.getByTestId('bootstrap-short');
    await short.waitFor();
    assert.equal(await panelOf(page).count(), 0);
    await short.getByRole('button', { name: pl.bootstrap.again }).click();
    // No session worked in this folder: the command's error is the status.
    await short.getByText(pl.errors.no_sessions).waitFor({ timeout: 15_000 });
    assert.deepEqual(sent, [{ path: join(host.workspace, 'Busy') }]);
    assert.equal(readFileSync(join(host.workspace, 'Busy', '_project.md'), 'utf8'), before);
    await screenshot(page, 'bootstrap-short-form');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
