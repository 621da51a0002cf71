// Today and the Inbox in Chromium against the test host, on a workspace
// seeded through its files: the board's due dates and a pending digest
// proposal (journal, suggestions, session facts) as the digest run leaves
// it, and a note captured through the real command.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { eventually, repo, screenshot, until, watchPage, withHost } from './lib/host.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

const DAY = 86_400_000;
// Host and page both read the calendar in UTC, so "today" is the same day
// for the board, the back end and the test.
const iso = (ms) => new Date(ms).toISOString().slice(0, 10);
const today = iso(Date.now());
const yesterday = iso(Date.now() - DAY);
const inThreeDays = iso(Date.now() + 3 * DAY);

const BOARD = [
  '## Todo',
  `- [ ] Send the invoice \`due:${today}\``,
  `- [ ] Renew the domain \`due:${yesterday}\``,
  `- [ ] Call the printer \`due:${today}\``,
  `- [ ] Book the hall \`due:${today}\``,
  `- [ ] Plan the launch \`due:${inThreeDays}\``,
  '- [ ] Draft the newsletter',
  '## Done',
  `- [x] Finished long ago \`due:${yesterday}\``,
  '',
].join('\n');

const NOW_SECS = Math.floor(Date.now() / 1000);
const ID = `Alpha-d${Math.floor(NOW_SECS / 86_400)}`;
const JOURNAL = 'Settled the launch date and the budget.';
const FACTS = ['The launch is on the first of June.', 'The ad budget is 2000 zł.', 'The hall holds 80 people.'];

// A pending proposal as the digest run writes it: nothing decided yet.
function proposal() {
  return {
    id: ID,
    project: 'Alpha',
    date: `d${Math.floor(NOW_SECS / 86_400)}`,
    created_secs: NOW_SECS - 600,
    reply: {
      journal: JOURNAL,
      status_suggestions: [
        { kind: 'task_add', path: 'Order the banners', current: '', suggested: '', reason: 'agreed in the session' },
        { kind: 'task_done', path: 'Draft the newsletter', current: '', suggested: '', reason: 'sent yesterday' },
      ],
      facts: FACTS.map((statement) => ({ statement, kind: 'decision', importance: 0.8, quote: statement, sid: 's-1' })),
    },
    decisions: {
      facts: {}, journal: null, journal_entries: [], journal_at: null, suggestions: {}, suggestions_at: null, applied: {},
    },
  };
}

// The host and the browser must agree on what today is: both in UTC (the
// browser, started by this file's process, inherits its zone).
process.env.TZ = 'UTC';

describe('today and inbox in the browser', () => {
  let pendingFile;
  const { host, browser } = withHost({
    env: { TZ: 'UTC' },
    workspace: true,
    prepare: (h) => {
      writeFileSync(join(h.workspace, 'Alpha', 'TASKS.md'), BOARD);
      const dir = join(h.workspace, '.quorvance', 'memory', 'pending-digest');
      mkdirSync(dir, { recursive: true });
      pendingFile = join(dir, `${ID}.json`);
      writeFileSync(pendingFile, JSON.stringify(proposal(), null, 2));
    },
  });
  const stored = () => JSON.parse(readFileSync(pendingFile, 'utf8'));

  async function openPage() {
    const page = await browser.context.newPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const problems = watchPage(page);
    await page.goto(host.pageUrl('dashboard.html'));
    return { page, problems };
  }

  it('Today: the now list with more, the week, the since list and the pill', { timeout: 60_000 }, async () => {
    const { page, problems } = await openPage();
    await page.getByTestId('nav-today').click();
    const screen = page.getByTestId('today-screen');
    await screen.waitFor();
    const now = screen.getByTestId('today-now');
    const titles = async () => now.getByTestId('today-now-item').locator('.qvx-today-title').allTextContents();

    // Four due by today: three shown, the overdue one first, and "more".
    await now.getByTestId('today-now-item').first().waitFor();
    await eventually(async () => {
      const shown = await titles();
      assert.equal(shown.length, 3, shown.join(' | '));
      assert.equal(shown[0], 'Renew the domain', shown.join(' | '));
    });
    const more = now.getByTestId('today-more');
    await eventually(async () => assert.equal(await more.textContent(), 'Pokaż jeszcze 1 sprawę'));
    await more.click();
    await now.getByTestId('today-less').waitFor();
    await eventually(async () =>
      assert.deepEqual([...(await titles())].sort(), ['Book the hall', 'Call the printer', 'Renew the domain', 'Send the invoice']),
    );
    await now.getByTestId('today-less').click();
    await until(async () => (await titles()).length === 3, 'the list folded back to 3');

    // The week holds the task three days away and nothing done or undated.
    const week = await eventually(async () => {
      const items = await screen.getByTestId('today-week-item').allTextContents();
      assert.ok(items.some((w) => w.includes('Plan the launch')), items.join(' | '));
      return items;
    });
    assert.ok(!week.some((w) => w.includes('Finished long ago') || w.includes('Draft the newsletter')), week.join(' | '));

    // The agent's open "done" proposal is in the since list.
    const since = screen.getByTestId('today-since-item');
    await since.first().waitFor();
    await eventually(async () => assert.ok((await since.allTextContents()).some((s) => s.includes('Draft the newsletter'))));

    // The pill counts what waits: the journal, two suggestions and the facts.
    const counts = (await host.invoke('inbox_counts')).value;
    assert.deepEqual([counts.work, counts.digest_work, counts.facts_open], [3, 3, 3], JSON.stringify(counts));
    const pill = page.getByTestId('status-pill');
    await until(async () => (await pill.textContent())?.startsWith('3 do przejrzenia · '), 'the pill with 3');

    await screenshot(page, 'today-seeded');
    assert.deepEqual(problems, []);
    await page.close();
  });
  it('Inbox: a captured note, the journal accepted and undone, a suggestion, facts by keys', { timeout: 90_000 }, async () => {
    const board = join(host.workspace, 'Alpha', 'TASKS.md');
    const boardBefore = readFileSync(board, 'utf8');
    const captured = await host.invoke('capture_note', { text: 'Ask about the projector' });
    assert.equal(captured.ok, true, JSON.stringify(captured));
    const { page, problems } = await openPage();
    await page.getByTestId('nav-inbox').click();
    const inbox = page.getByTestId('view-inbox');
    await inbox.getByTestId('inbox-notes').getByTestId('note-title').getByText('Ask about the projector').waitFor();

    // The journal: the edited text goes into journal.md, Undo takes it out
    // and gives back the open card.
    const journalFile = join(host.workspace, 'journal.md');
    const journalText = () => (existsSync(journalFile) ? readFileSync(journalFile, 'utf8') : '');
    const journal = inbox.getByTestId('journal-card');
    const body = journal.getByTestId('journal-body');
    await body.waitFor();
    await eventually(async () => assert.equal(await body.inputValue(), JOURNAL));
    await body.fill(`${JOURNAL} Edited.`);
    await journal.getByTestId('journal-accept').click();
    await journal.getByTestId('journal-undo').waitFor();
    await journal.getByText(pl.journal.accepted).waitFor();
    const entry = `## ${iso((NOW_SECS - 600) * 1000)} — digest: Alpha\n\n${JOURNAL} Edited.\n`;
    assert.equal(stored().decisions.journal, 'accepted');
    assert.deepEqual(stored().decisions.journal_entries, [entry]);
    assert.ok(journalText().includes(entry), journalText());
    await journal.getByTestId('journal-undo').click();
    await journal.getByTestId('journal-accept').waitFor();
    assert.equal(stored().decisions.journal, null);
    assert.ok(!journalText().includes('Edited.'), journalText());

    // A new task: accepting puts it on the board, Undo takes exactly it away.
    const add = inbox.getByTestId('suggestion-card').filter({ hasText: 'Order the banners' });
    await add.getByTestId('suggestion-accept').click();
    await add.getByTestId('suggestion-undo').waitFor();
    assert.equal(stored().decisions.suggestions['0'], 'accepted');
    const board1 = readFileSync(board, 'utf8');
    assert.ok(board1.includes('- [ ] Order the banners\n'), board1);
    await add.getByTestId('suggestion-undo').click();
    await add.getByTestId('suggestion-accept').waitFor();
    assert.equal(readFileSync(board, 'utf8'), boardBefore);
    assert.equal(stored().decisions.suggestions['0'], undefined);

    // Session facts by keys: j and k move the focus, a shares, z keeps.
    const review = inbox.getByTestId('fact-review');
    const rows = review.getByTestId('fact-row');
    await until(async () => (await rows.count()) === FACTS.length, 'the three fact rows');
    await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    const focused = async () => (await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-focused')))).indexOf('1');
    await until(async () => (await focused()) === 0, 'the first fact focused');
    await page.keyboard.press('j');
    await until(async () => (await focused()) === 1, 'j to the second fact');
    await page.keyboard.press('j');
    await until(async () => (await focused()) === 2, 'j to the third fact');
    await page.keyboard.press('k');
    await until(async () => (await focused()) === 1, 'k back to the second fact');
    await page.keyboard.press('a');
    await rows.nth(1).getByTestId('fact-undo').waitFor();
    await until(async () => (await focused()) === 2, 'the focus past the shared fact');
    await page.keyboard.press('z');
    await rows.nth(2).getByTestId('fact-undo').waitFor();
    const facts = stored().decisions.facts;
    const byDecision = Object.fromEntries(Object.entries(facts).map(([k, v]) => [v.decision, k]));
    assert.deepEqual(Object.keys(byDecision).sort(), ['keep', 'share'], JSON.stringify(facts));
    assert.ok((await rows.nth(1).getAttribute('data-key')).includes(byDecision.share));
    assert.ok((await rows.nth(2).getAttribute('data-key')).includes(byDecision.keep));
    assert.equal(await rows.nth(0).getByTestId('fact-undo').count(), 0);

    await screenshot(page, 'inbox-seeded');
    assert.deepEqual(problems, []);
    await page.close();
  });
  it('Inbox: a returned fact kept private, and its Undo marks the History entry undone', { timeout: 60_000 }, async () => {
    const alpha = join(host.workspace, 'Alpha');
    const rel = 'knowledge/hall-size.md';
    const card = join(alpha, rel);
    mkdirSync(join(alpha, 'knowledge'), { recursive: true });
    writeFileSync(card, '---\nvisibility: team\nshared_at: 2026-12-01\n---\nThe hall holds 80 people.\n');
    mkdirSync(join(alpha, '.quorvance'), { recursive: true });
    writeFileSync(join(alpha, '.quorvance', 'shared-by-me.json'), JSON.stringify([rel]));
    const entry = { kind: 'fact', relPath: rel, reason: 'Too local for the team.', at: '2026-12-16T10:00:00Z', by: 'Curator', statement: 'The hall holds 80 people.', card: null };
    writeFileSync(join(alpha, '.quorvance', 'curation-returned.json'), JSON.stringify([entry], null, 2));

    const { page, problems } = await openPage();
    await page.getByTestId('nav-inbox').click();
    const returned = page.getByTestId('inbox-returned');
    const row = returned.getByTestId('returned-fact').filter({ hasText: 'Too local for the team.' });
    await row.getByTestId('returned-keep').click();
    const kept = returned.getByTestId('kept-fact');
    await kept.getByText('The hall holds 80 people.', { exact: false }).waitFor();
    // The Inbox reloads after the keep; the return is answered and goes.
    await returned.getByTestId('returned-fact').waitFor({ state: 'detached' });
    assert.equal(existsSync(card), false, 'the team card moved out');

    const keepEntry = async () => {
      const list = (await host.invoke('activity_list', {})).value;
      return list.find((e) => e.kind === 'returned_keep');
    };
    const logged = await keepEntry();
    assert.ok(logged, 'the keep is in History');
    assert.equal(logged.undone_at ?? null, null);

    await kept.getByTestId('kept-undo').click();
    await kept.waitFor({ state: 'detached' });
    assert.ok(existsSync(card), 'the card is back under its team name');
    assert.match(readFileSync(card, 'utf8'), /visibility: team/);
    const after = await until(async () => {
      const e = await keepEntry();
      return e?.undone_at ? e : null;
    }, 'the History entry marked undone');
    assert.equal(after.id, logged.id);

    await screenshot(page, 'inbox-kept-undone');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
