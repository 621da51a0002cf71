// The dashboard's screens in the real desktop program under Xvfb, not only
// in Chromium: "+ Drop" writes a note into _inbox/, the File screen's
// export buttons write a PDF and a DOCX into deliverables/ and hand each to
// the desktop's default application, the Edit screen shows the
// document's source and saves a change to disk, and an Agent tab running
// the fake Claude Code CLI shows what the session read and moves its to-do
// onto the board and back.
//
// The page is driven from inside through the control protocol's "call":
// clicks are the elements' own click(), text goes in through the input
// events the page's editors listen to. The default application for PDF and
// DOCX is a small recorder registered in the temporary XDG folders, so what
// GIO launched is visible to the test.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { HOOK_MS, repo, until } from './lib/host.mjs';
import { Program, environment, invoke, missing, writeSettings } from './lib/desktop.mjs';
import { IDENTITY, startPortal } from './lib/portal.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const DOC = '---\ntitle: Raport kwartalny\n---\n# Wyniki\n\nZażółć gęślą jaźń.\n\n- pierwszy\n- drugi\n';
const PDF_TYPE = 'application/pdf';
const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
const fakes = join(repo, 'tests', 'fakes', 'interactive');
const BOARD = '## To do\n- [ ] First task\n';

// A default application for both types that only writes down its argument.
function registerRecorder(env, root) {
  const log = join(root, 'opened.log');
  const script = join(root, 'record-open');
  writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`);
  chmodSync(script, 0o755);
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'qvx-record.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %f\nMimeType=${PDF_TYPE};${DOCX_TYPE};\nNoDisplay=true\n`,
  );
  writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'), `[Default Applications]\n${PDF_TYPE}=qvx-record.desktop\n${DOCX_TYPE}=qvx-record.desktop\n`);
  return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

// Page-side helpers, prepended to each script: find by test id, click,
// and type into a controlled field the way a keyboard's input event does.
const HELPERS = `
  const $ = (id, from = document) => from.querySelector('[data-testid="' + id + '"]');
  const setField = (el, text) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
`;

// Moves the workspace tab to a view, as the frame's own history does.
const goTo = (view) =>
  `const depth = (history.state?.qvxNav?.depth ?? 0) + 1;
   history.pushState({ qvxNav: { view: ${JSON.stringify(view)}, depth } }, '');
   dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
   return true`;

describe('dashboard screens in the desktop program', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let root;
  let ws;
  let doc;
  let app;
  let opened;
  let portal;
  const run = (body) => app.call('dashboard', HELPERS + body);
  const waitFor = (body, ok, ms = 60_000) => app.until('dashboard', HELPERS + body, ok, ms);

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'qvx-screens-'));
    portal = await startPortal();
    const env = environment(root, portal.url);
    env.PATH = `${fakes}:${env.PATH}`;
    opened = registerRecorder(env, root);
    ws = join(root, 'workspace');
    mkdirSync(join(ws, 'Alpha', 'deliverables'), { recursive: true });
    writeFileSync(join(ws, 'Alpha', '_project.md'), '---\nstatus: active\n---\n# Alpha\n');
    writeFileSync(join(ws, 'Alpha', 'TASKS.md'), BOARD);
    // What the fake agent reads when told "context".
    mkdirSync(join(ws, 'Alpha', 'knowledge'), { recursive: true });
    writeFileSync(join(ws, 'Alpha', 'knowledge', 'launch.md'), '---\ntitle: Launch rules\nauthor: Ola\n---\nWe launch in Q3.\n');
    doc = join(ws, 'Alpha', 'raport.md');
    writeFileSync(doc, DOC);
    writeSettings(env, ws);
    // Signed in, in a team, before the start: the agent's panel then has
    // its organisation and project sections.
    const stored = spawnSync(invoke, ['store_token', JSON.stringify({ token: 'e2e-token' })], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(stored.status, 0, stored.stderr);
    const config = join(env.XDG_CONFIG_HOME, 'app.quorvance.desktop');
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, 'identity.json'), JSON.stringify(IDENTITY));
    app = new Program(env);
    // The frame is mounted once it listens for the program's events.
    await app.until('dashboard', 'return typeof window.__qvxDeliver', (v) => v === 'function', 120_000);
    await app.until('dashboard', 'return Boolean(document.querySelector(\'[data-testid="tab-capture"]\'))', (v) => v === true, 60_000);
  }, { timeout: 180_000 });

  after(async () => {
    await app?.shutdown();
    if (root) rmSync(root, { recursive: true, force: true });
    await portal?.stop();
  }, { timeout: HOOK_MS });

  it('"+ Drop" saves a typed note as a file in _inbox/', { timeout: 90_000 }, async () => {
    const inbox = join(ws, '_inbox');
    await run('$("tab-capture").click(); return true');
    const disabled = await waitFor('const b = $("capture-submit"); return b ? b.disabled : null', (v) => v !== null);
    assert.equal(disabled, true, 'nothing to save before any text');
    await run('setField($("capture-text"), "  Call the printer service\\nabout the toner  "); return true');
    await waitFor('return $("capture-submit").disabled', (v) => v === false, 10_000);
    await run('$("capture-submit").click(); return true');
    // The dialog closes once the note is written.
    await waitFor('return Boolean($("capture-dialog"))', (v) => v === false, 30_000);
    const [name] = await until(() => {
      try {
        const names = readdirSync(inbox);
        return names.length === 1 && names;
      } catch {
        return false;
      }
    }, 'the note file', 30_000);
    assert.match(name, /^\d+-call-the-printer-service\.md$/);
    assert.match(readFileSync(join(inbox, name), 'utf8'), /^---\nstate: captured\ncaptured_at: \d+\n---\nCall the printer service\nabout the toner$/);
  });

  it('exports the document to PDF and DOCX and opens each in its default application', { timeout: 240_000 }, async () => {
    const pdf = join(ws, 'Alpha', 'deliverables', 'raport.pdf');
    const docx = join(ws, 'Alpha', 'deliverables', 'raport.docx');
    await run(goTo({ kind: 'file', path: doc }));
    await waitFor('return Boolean($("export-pdf"))', (v) => v === true);
    // A failed export says so in an alert; keep its text instead of blocking.
    await run('window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m)); return true');

    const cases = [
      { button: 'export-pdf', file: pdf, type: PDF_TYPE, magic: '%PDF' },
      { button: 'export-docx', file: docx, type: DOCX_TYPE, magic: 'PK' },
    ];
    for (const c of cases) {
      await run(`$("${c.button}").click(); return true`);
      const [status, alerts] = await waitFor(
        'return [$("export-status")?.textContent ?? "", window.__alerts, $("export-pdf").disabled]',
        (v) => v[1].length > 0 || (v[0].startsWith('✓') && !v[2]),
        180_000,
      );
      assert.deepEqual(alerts, [], `the ${c.button} export failed`);
      assert.equal(status, `✓ ${c.file.split('/').pop()}`);
      assert.ok(statSync(c.file).size > 0, `${c.file} is empty`);
      assert.equal(readFileSync(c.file).subarray(0, c.magic.length).toString(), c.magic);
      await until(() => opened().includes(c.file), `${c.file} handed to its default application`, 30_000);
    }
    assert.ok(!existsSync(join(ws, 'Alpha', 'raport.pdf')), 'the export went into deliverables/, not beside the document');
    assert.equal(readFileSync(doc, 'utf8'), DOC, 'exporting leaves the document alone');
  });

  it('shows the source in the Edit screen and saves a change to disk', { timeout: 120_000 }, async () => {
    await run(goTo({ kind: 'edit', path: doc }));
    const source = await waitFor('return $("view-edit")?.querySelector(".cm-content")?.innerText ?? null', (v) => typeof v === 'string' && v.includes('Zażółć'));
    for (const line of ['title: Raport kwartalny', '# Wyniki', 'Zażółć gęślą jaźń.', '- drugi']) assert.ok(source.includes(line), source);
    assert.equal(await run('return Boolean($("edit-unsaved"))'), false, 'nothing unsaved before typing');
    await waitFor('return $("edit-save").disabled', (v) => v === true, 15_000);

    // Typed at the end of the text, through the editor's input handling.
    await run(`
      const content = $("view-edit").querySelector(".cm-content");
      content.focus();
      const sel = getSelection();
      sel.selectAllChildren(content);
      sel.collapseToEnd();
      document.execCommand("insertText", false, "Nowy akapit z biurka.");
      return true`);
    await waitFor('return [Boolean($("edit-unsaved")), $("edit-save").disabled]', (v) => v[0] && !v[1], 15_000);
    assert.equal(readFileSync(doc, 'utf8'), DOC, 'typing alone does not write the file');
    await run('$("edit-save").click(); return true');
    const saved = await until(() => {
      const text = readFileSync(doc, 'utf8');
      return text !== DOC && text;
    }, 'the saved document', 30_000);
    assert.ok(saved.startsWith(DOC.trimEnd()), saved);
    assert.ok(saved.includes('Nowy akapit z biurka.'), saved);
    await waitFor('return Boolean($("edit-unsaved"))', (v) => v === false, 15_000);
  });

  it("shows what an agent session read and moves its to-do onto the board and back", { timeout: 180_000 }, async () => {
    const board = join(ws, 'Alpha', 'TASKS.md');
    // The Edit screen covers the tab bar; the reload keeps the current view.
    await run(goTo({ kind: 'today' }));
    // A remembered Agent tab, as a restart leaves it; the page reads its tabs at load.
    await run(`localStorage.setItem(${JSON.stringify(`qvx.tabs:${ws}`)}, ${JSON.stringify(JSON.stringify([{ kind: 'agent', label: 'Alpha', cwd: join(ws, 'Alpha'), tool: 'claude' }]))}); setTimeout(() => location.reload(), 50); return true`);
    await waitFor('return Boolean(document.querySelector(\'[data-testid^="tab-a"]\'))', (v) => v === true, 60_000);
    await run('document.querySelector(\'[data-testid^="tab-a"]\').click(); return true');
    const resume = JSON.stringify(pl.agent.resume);
    await waitFor(`const b = [...($("resume-card")?.querySelectorAll("button") ?? [])].find((e) => e.textContent.trim() === ${resume}); if (b) b.click(); return Boolean(b)`, (v) => v === true, 30_000);
    const tab = 'const tab = document.querySelector(\'[data-testid^="agent-a"]\');';

    // The agent is up once its terminal greets; a message before that is lost.
    await waitFor(`${tab} return tab?.querySelector(".xterm-rows")?.textContent ?? ""`, (v) => v.includes('Fake Claude Code'), 60_000);
    await run(`${tab} setField($("chat-input", tab), "context"); return true`);
    await waitFor(`${tab} return $("chat-input", tab).value`, (v) => v === 'context', 10_000);
    await run(`${tab} $("chat-send", tab).click(); return true`);
    await waitFor(`${tab} return tab.querySelector(".xterm-rows").textContent`, (v) => v.includes('I have what I need'), 60_000);

    const rows = await waitFor(
      `${tab} const p = $("session-context", tab); const text = (id) => [...p.querySelectorAll('[data-testid="' + id + '"]')].map((e) => [e.textContent, e.getAttribute("title")]);
       return { knowledge: text("ctx-knowledge-row"), org: text("ctx-org-row"), tasks: text("ctx-task-row"), images: p.querySelectorAll("img").length }`,
      (v) => v.knowledge.length > 0 && v.org.length > 0 && v.tasks.some(([t]) => t.includes('Draft the launch FAQ')),
      60_000,
    );
    assert.equal(rows.knowledge.length, 1, JSON.stringify(rows));
    assert.match(rows.knowledge[0][0], /Launch rules/);
    assert.match(rows.knowledge[0][0], /Ola/);
    assert.equal(rows.knowledge[0][1], pl.sessionCtx.knowledgeRead.replace('{path}', 'knowledge/launch.md'));
    // The card the team's tool server gave the agent, with its short id.
    assert.equal(rows.org.length, 1, JSON.stringify(rows));
    assert.match(rows.org[0][0], /^K-7Launch window is Q3/);
    assert.equal(rows.images, 0);

    const task = `${tab} const task = [...$("session-context", tab).querySelectorAll('[data-testid="ctx-task-row"]')].find((e) => e.textContent.includes("Draft the launch FAQ"));`;
    await run(`${task} $("ctx-task-add", task).click(); return true`);
    await until(() => readFileSync(board, 'utf8') === `${BOARD}- [ ] Draft the launch FAQ\n`, 'the to-do on the board', 30_000);
    await waitFor(`${task} return task.textContent`, (v) => v.includes(pl.sessionCtx.added), 15_000);
    await waitFor(`${task} const b = $("ctx-task-undo", task); if (b) b.click(); return Boolean(b)`, (v) => v === true, 15_000);
    await until(() => readFileSync(board, 'utf8') === BOARD, 'the to-do taken back off the board', 30_000);
    await waitFor(`${task} return Boolean($("ctx-task-add", task))`, (v) => v === true, 15_000);
  });
});
