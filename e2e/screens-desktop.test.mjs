// The dashboard's screens in the real desktop program under Xvfb, not only
// in Chromium: "+ Drop" writes a note into _inbox/, the File screen's
// export buttons write a PDF and a DOCX into deliverables/ and hand each to
// the desktop's default application, and the Edit screen shows the
// document's source and saves a change to disk.
//
// The page is driven from inside through the control protocol's "call":
// clicks are the elements' own click(), text goes in through the input
// events the page's editors listen to. The default application for PDF and
// DOCX is a small recorder registered in the temporary XDG folders, so what
// GIO launched is visible to the test.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, chmodSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { HOOK_MS, repo, until } from './lib/host.mjs';
import { Program, environment, missing, writeSettings } from './lib/desktop.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));
const DOC = '---\ntitle: Raport kwartalny\n---\n# Wyniki\n\nZażółć gęślą jaźń.\n\n- pierwszy\n- drugi\n';
const PDF_TYPE = 'application/pdf';
const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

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
  const run = (body) => app.call('dashboard', HELPERS + body);
  const waitFor = (body, ok, ms = 60_000) => app.until('dashboard', HELPERS + body, ok, ms);

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'qvx-screens-'));
    // No portal is needed: the address only has to be a closed loopback port.
    const env = environment(root, 'http://127.0.0.1:9');
    opened = registerRecorder(env, root);
    ws = join(root, 'workspace');
    mkdirSync(join(ws, 'Alpha', 'deliverables'), { recursive: true });
    writeFileSync(join(ws, 'Alpha', '_project.md'), '---\nstatus: active\n---\n# Alpha\n');
    writeFileSync(join(ws, 'Alpha', 'TASKS.md'), '## To do\n- [ ] First task\n');
    doc = join(ws, 'Alpha', 'raport.md');
    writeFileSync(doc, DOC);
    writeSettings(env, ws);
    app = new Program(env);
    // The frame is mounted once it listens for the program's events.
    await app.until('dashboard', 'return typeof window.__qvxDeliver', (v) => v === 'function', 120_000);
    await app.until('dashboard', 'return Boolean(document.querySelector(\'[data-testid="tab-capture"]\'))', (v) => v === true, 60_000);
  }, { timeout: 180_000 });

  after(async () => {
    await app?.shutdown();
    if (root) rmSync(root, { recursive: true, force: true });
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
    assert.equal(await run('return $("edit-save").disabled'), true);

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
});
