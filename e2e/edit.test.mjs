// The Edit screen and its margin in Chromium against the test host, with the
// judging service on the fake portal: a finished sentence typed into a new
// paragraph is judged about 1.5 s later and its task goes onto the board,
// a fact is saved privately into the project's knowledge, and a paragraph
// that contradicts a project note shows that note's hint.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { eventually, openFile, repo, screenshot, until, watchPage, withHost } from './lib/host.mjs';
import { applyJudgingSettings, serveJudging } from './lib/judging.mjs';
import { IDENTITY, signIn, startPortal } from './lib/portal.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const FACT = 'The office opens at nine every weekday.';
const CLAIM = 'The budget for the pilot is fifty thousand zloty in total.';
const TASK = 'Send the signed contract to Anna.';

const portal = await startPortal();
after(() => portal.stop());
const judging = serveJudging(portal);
// When each paragraph was asked about, by its text.
const askedAt = new Map();
judging.script('sentence_kind', (input) => {
  askedAt.set(input.text, Date.now());
  if (input.text.startsWith('Send')) return { result: { kind: 'task' }, confidence: 0.9 };
  if (input.text.startsWith('The office')) return { result: { kind: 'fact' }, confidence: 0.85 };
  return { result: { kind: 'opinion' }, confidence: 0.8 };
});
judging.script('paragraph_check', (input) => {
  const note = (input.cards ?? []).find((c) => c.id === 'knowledge/budget.md');
  if (!note || !input.text.includes('budget')) return { result: { relations: [] }, confidence: 0.5 };
  return { result: { relations: [{ id: note.id, relation: 'contradicts', confidence: 0.92 }] }, confidence: 0.92 };
});

// A signed-in user without a team: the margin compares with project notes,
// never with organisation cards.
const FREE = { ...IDENTITY, teams: [] };

describe('the Edit screen and its margin', () => {
  const { host, browser } = withHost({
    env: { QVX_TEST_PORTAL_URL: portal.url },
    workspace: true,
    prepare: (host) => {
      mkdirSync(join(host.workspace, 'Alpha', 'docs'), { recursive: true });
      mkdirSync(join(host.workspace, 'Alpha', 'knowledge'), { recursive: true });
      writeFileSync(join(host.workspace, 'Alpha', 'docs', 'plan.md'), `---\nstatus: draft\n---\n# Plan per [R-7](qvx:card/R-7)\n\n${FACT}\n\n${CLAIM}\n\n<!-- hidden reviewer note -->\n`);
      writeFileSync(
        join(host.workspace, 'Alpha', 'knowledge', 'budget.md'),
        '---\nauthor: Jan Kowalski\ncaptured: 2026-11-02\n---\n# Pilot budget\n\nThe budget for the pilot is thirty thousand zloty in total.\n',
      );
    },
    ready: async (host) => {
      await signIn(host, portal, { identity: FREE });
      await applyJudgingSettings(host, portal);
    },
  });
  let page;
  let problems;
  const margin = () => page.getByTestId('margin-panel');
  const row = (kind) => margin().locator(`[data-testid="margin-row"][data-kind="${kind}"]`);

  it('opens from the File screen with the margin judging the existing paragraphs', { timeout: 90_000 }, async () => {
    page = await browser.context.newPage();
    problems = watchPage(page);
    const screen = await openFile(page, host, 'Alpha/docs/plan.md');
    await screen.getByRole('button', { name: pl.file.edit }).click();
    await page.getByTestId('edit-source').locator('.cm-content').waitFor();
    await row('fact').waitFor({ timeout: 20_000 });
    // The front matter is no paragraph: the heading is ¶1, the fact ¶2.
    await eventually(async () => assert.equal(await row('fact').getAttribute('data-n'), '2'));
    await eventually(async () => assert.equal(await page.getByTestId('margin-chip').isVisible(), true));
    const preview = page.getByTestId('edit-preview');
    await eventually(async () => assert.equal(await preview.locator('[aria-label="Akapit 2 na marginesie"]').count(), 1));
    // Card citations are chips, and comments are not shown.
    assert.equal(await preview.locator('.qvx-card-chip').textContent(), 'R-7');
    assert.equal(await preview.locator('a[href^="qvx:"]').count(), 0);
    assert.ok(!(await preview.textContent()).includes('hidden reviewer note'));
    await screenshot(page, 'edit-screen');
  });

  it('shows the hint of a contradiction with a project note, with its author', { timeout: 60_000 }, async () => {
    const note = row('note');
    await note.waitFor({ timeout: 20_000 });
    await eventually(async () => assert.equal(await note.getAttribute('data-n'), '3'));
    const title = pl.margin.note.titleAuthor.replace('{author}', 'Jan Kowalski').replace('{source}', 'knowledge/budget.md');
    await eventually(async () => assert.equal(await note.locator('.qvx-margin-title').textContent(), title));
    await note.locator('.qvx-margin-row-head').click();
    const detail = note.getByTestId('margin-detail');
    await eventually(async () => assert.match(await detail.getByTestId('margin-candidate').textContent(), /Pilot budget/));
    await eventually(async () => assert.equal(await detail.getByTestId('margin-ask').count(), 1));
    const check = judging.asked('paragraph_check').find((a) => a.input.text === CLAIM);
    assert.ok(check, 'the contradicting paragraph was checked against its candidates');
    assert.ok(check.input.cards.some((c) => c.id === 'knowledge/budget.md'));
    await screenshot(page, 'edit-margin');
    await note.locator('.qvx-margin-row-head').click();
  });

  it('saves a fact privately into the project knowledge and takes it back', { timeout: 60_000 }, async () => {
    const fact = row('fact');
    await fact.locator('.qvx-margin-row-head').click();
    await fact.getByTestId('margin-keep-fact').click();
    await fact.getByTestId('margin-resolved').waitFor();
    const dir = join(host.workspace, 'Alpha', '.quorvance', 'knowledge');
    const cards = readdirSync(dir).filter((f) => f.endsWith('.md'));
    assert.equal(cards.length, 1);
    const card = readFileSync(join(dir, cards[0]), 'utf8');
    assert.match(card, /^---\nkind: fact\n/);
    assert.ok(card.includes(`\n${FACT}\n`), card);
    assert.ok(card.includes('> docs/plan.md, ¶2'), card);
    await fact.getByTestId('margin-undo').click();
    await until(() => !existsSync(join(dir, cards[0])), 'the kept fact removed by undo');
    await fact.getByTestId('margin-keep-fact').waitFor();
  });

  it('judges a finished sentence about 1.5 s after it, and adds its task to the board', { timeout: 90_000 }, async () => {
    const content = page.getByTestId('edit-source').locator('.cm-content');
    await content.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(`\n\n${TASK}`);
    const typed = Date.now();
    const task = row('task');
    await task.waitFor({ timeout: 15_000 });
    const waited = askedAt.get(TASK) - typed;
    assert.ok(waited >= 1300 && waited < 5000, `judged ${waited} ms after the full stop`);
    await eventually(async () => assert.equal(await task.getAttribute('data-n'), '5'));
    await task.locator('.qvx-margin-row-head').click();
    await task.getByTestId('margin-add-task').click();
    await task.getByTestId('margin-resolved').waitFor();
    const board = join(host.workspace, 'Alpha', 'TASKS.md');
    const lines = readFileSync(board, 'utf8').split('\n');
    const line = lines.indexOf('- [ ] Send the signed contract to Anna') + 1;
    assert.ok(line > 0, lines.join('\n'));
    await eventually(async () => assert.equal(await task.getByTestId('margin-resolved').locator('p').first().textContent(), pl.margin.resolution.added.replace('{line}', String(line))));
    await eventually(async () => assert.equal(await page.getByTestId('edit-unsaved').count(), 1));
    await screenshot(page, 'edit-task-added');

    await task.getByTestId('margin-undo').click();
    await until(() => !readFileSync(board, 'utf8').includes('Send the signed contract'), 'the task removed by undo');
  });

  it('saves only after asking when the file changed on disk', { timeout: 60_000 }, async () => {
    const doc = join(host.workspace, 'Alpha', 'docs', 'plan.md');
    writeFileSync(doc, 'Changed elsewhere.\n');
    const asked = [];
    const answer = (accept) => (d) => {
      asked.push(d.message());
      return accept ? d.accept() : d.dismiss();
    };
    page.once('dialog', answer(false));
    await page.getByTestId('edit-save').click();
    await until(() => asked.length === 1, 'the overwrite question');
    assert.equal(asked[0], pl.editView.overwrite);
    assert.equal(readFileSync(doc, 'utf8'), 'Changed elsewhere.\n');
    page.once('dialog', answer(true));
    await page.getByTestId('edit-save').click();
    await until(() => readFileSync(doc, 'utf8').includes(TASK), 'the text saved over the change');
    await page.getByTestId('edit-unsaved').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  });
});
