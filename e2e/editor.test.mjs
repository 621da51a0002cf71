// The card editor page in Chromium against the test host, over a `sync_dir`
// written to disk: the file panel lists it, a card opens with its badges,
// typing is saved after the pause with the front matter untouched, the
// version lands in `.editor/history/…` beside the card and shows in the
// history panel, and Undo / Redo work. Then the desktop program under Xvfb
// shows the same panel in its `editor` view.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { HOOK_MS, artifacts, eventually, repo, screenshot, until, watchPage, withHost } from './lib/host.mjs';
import { Program, bridge, environment, invoke, missing, writeSettings } from './lib/desktop.mjs';

const pl = JSON.parse(readFileSync(join(repo, 'ui', 'locales', 'pl.json'), 'utf8'));

const FRONT = '---\nid: "k-1"\ntype: "fact"\nimportance: 0.9\nconfidence: 0.80\nsection: "Ceny"\n---\n';
const CARD = `${FRONT}\n# Stawki godzinowe\n\nPierwszy akapit.\n\n- jeden\n- dwa\n`;

// A team with one collection: two cards, an index and a source file.
function writeSyncDir(root) {
  const collection = join(root, 'Zespół A', 'Cennik');
  mkdirSync(join(collection, 'sources'), { recursive: true });
  writeFileSync(join(collection, '.config'), '{"id":7,"name":"Cennik","callbackId":"cb-7"}');
  writeFileSync(join(collection, '_index.md'), '# Indeks\n');
  writeFileSync(join(collection, 'stawki.md'), CARD);
  writeFileSync(join(collection, 'rabaty.md'), '---\nid: "k-2"\n---\nBez tytułu.\n');
  writeFileSync(join(collection, 'sources', 'notes.md'), '# Notatki\n');
  return collection;
}

// The version folder's name (what storage.ts computes): djb2 over the
// name's UTF-16 code units.
function djb2(name) {
  let h = 5381;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 33) + name.charCodeAt(i)) >>> 0;
  return h.toString(16);
}


describe('card editor in the browser', () => {
  let collection;
  const { host, browser } = withHost({
    workspace: true,
    ready: async (h) => {
      const syncDir = join(h.root, 'sync');
      collection = writeSyncDir(syncDir);
      const config = (await h.invoke('get_config')).value;
      assert.deepEqual(await h.invoke('save_config', { config: { ...config, sync_dir: syncDir } }), { ok: true, value: null });
    },
  });

  it('lists the synced files, edits a card with autosave, keeps versions beside it, undoes, previews and restores', { timeout: 120_000 }, async () => {
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('editor.html'));
    const panel = page.getByTestId('file-panel');
    await panel.getByText('Zespół A').waitFor();
    await page.getByTestId('pick-file').filter({ hasText: pl.editor.pickFile }).waitFor();
    await eventually(async () => {
      const names = await panel.locator('[data-path]').allTextContents();
      assert.deepEqual([...names].slice(0, 2).sort(), ['Stawki godzinowe', 'rabaty']);
      assert.equal(names[2], 'notes.md');
    });
    await panel.getByText(pl.editor.sources).waitFor();
    await screenshot(page, 'editor-files');

    const cardPath = join(collection, 'stawki.md');
    await panel.locator(`[data-path="${cardPath}"]`).click();
    const doc = page.getByTestId('document');
    await doc.getByText('Pierwszy akapit.').waitFor();
    await eventually(async () =>
      assert.deepEqual(await doc.getByTestId('badges').locator('.mantine-Badge-root').allTextContents(), [
        '"fact"',
        'importance: 0.9',
        'confidence: 0.80',
        '"Ceny"',
      ]),
    );
    const undo = doc.getByRole('button', { name: pl.editor.undo });
    const redo = doc.getByRole('button', { name: pl.editor.redo });
    await eventually(async () => assert.equal(await undo.isDisabled(), true));
    // Opening writes nothing.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(readFileSync(cardPath, 'utf8'), CARD);
    await screenshot(page, 'editor-opened');

    await doc.getByText('Pierwszy akapit.').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Dopisane zdanie.');
    const saved = await until(() => {
      const t = readFileSync(cardPath, 'utf8');
      return t.includes('Dopisane zdanie.') && t;
    }, 'the autosave');
    assert.ok(saved.startsWith(FRONT), saved);
    assert.match(saved, /# Stawki godzinowe\n\nPierwszy akapit\. Dopisane zdanie\.\n/);
    await screenshot(page, 'editor-autosaved');

    const versions = join(collection, '.editor', 'history', djb2('stawki.md'));
    const entries = await until(() => existsSync(join(versions, 'entries.json')) && JSON.parse(readFileSync(join(versions, 'entries.json'), 'utf8')), 'entries.json');
    assert.equal(entries.resource, cardPath);
    assert.equal(entries.entries.length, 1);
    assert.equal(entries.entries[0].label, 'Auto-save');
    assert.equal(readFileSync(join(versions, entries.entries[0].id), 'utf8'), saved);
    // The collection's settings file is still a file, and the listing does
    // not show the editor's folder.
    assert.equal(readFileSync(join(collection, '.config'), 'utf8'), '{"id":7,"name":"Cennik","callbackId":"cb-7"}');
    assert.equal((await host.invoke('list_local_files')).value[0].collections[0].files.length, 3);

    await doc.getByRole('button', { name: pl.editor.historyButton }).click();
    const history = page.getByTestId('history-panel');
    await history.getByText(pl.editor.currentDraft).waitFor();
    await history.getByTestId('version').filter({ hasText: '💾 Auto-save' }).waitFor();
    await eventually(async () => assert.equal(await history.getByTestId('version').count(), 1));
    await screenshot(page, 'editor-history');

    await eventually(async () => assert.equal(await undo.isEnabled(), true));
    await undo.click();
    await until(async () => !(await doc.textContent()).includes('Dopisane'), 'the undo');
    await doc.getByText('Pierwszy akapit.', { exact: true }).waitFor();
    await eventually(async () => assert.equal(await redo.isEnabled(), true));
    await screenshot(page, 'editor-undone');
    await redo.click();
    await doc.getByText('Pierwszy akapit. Dopisane zdanie.').waitFor();
    await screenshot(page, 'editor-redone');
    // When the undo was saved before the redo came (a slow machine), the
    // redo is saved into the same version, which takes its time: let the
    // pause pass, then time the next version from the newest entry.
    await new Promise((r) => setTimeout(r, 1500));
    const latest = await eventually(() => {
      const [newest] = JSON.parse(readFileSync(join(versions, 'entries.json'), 'utf8')).entries;
      assert.equal(readFileSync(join(versions, newest.id), 'utf8'), saved);
      return newest;
    });

    // A save more than 10 s after the last is a version of its own.
    await new Promise((r) => setTimeout(r, Math.max(0, latest.timestamp + 10_500 - Date.now())));
    // A short line: End on a wrapped paragraph would stop at its first line.
    await doc.getByText('dwa', { exact: true }).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' trzy');
    const rows = history.getByTestId('version');
    await until(async () => (await rows.count()) === 2, 'the second version');
    const second = await eventually(() => {
      const text = readFileSync(cardPath, 'utf8');
      assert.match(text, /\n\* dwa trzy\n$/);
      return text;
    });

    // The older version against the document, read-only, then restored.
    await rows.nth(1).click();
    await doc.locator('ins[data-id]').filter({ hasText: 'dwa trzy' }).waitFor();
    await eventually(async () => assert.deepEqual(await doc.locator('del[data-id]').allTextContents(), ['dwa']));
    await eventually(async () => assert.equal(await doc.locator('[contenteditable]').first().getAttribute('contenteditable'), 'false'));
    await screenshot(page, 'editor-preview');
    await history.getByRole('button', { name: pl.editor.restore }).click();
    await history.waitFor({ state: 'detached' });
    await until(() => readFileSync(cardPath, 'utf8') === saved, 'the restored text');
    await doc.getByText('Pierwszy akapit. Dopisane zdanie.', { exact: true }).waitFor();
    const after = await until(() => {
      const e = JSON.parse(readFileSync(join(versions, 'entries.json'), 'utf8'));
      return e.entries.length === 3 && e;
    }, 'the restore versions');
    // The text before the restore was the newest version already, so the
    // "before restore" record added nothing.
    assert.deepEqual(after.entries.map((e) => [e.source, e.label]), [
      ['user.revert', pl.editor.snapshot.restored.replace('{label}', 'Auto-save')],
      ['user.save', 'Auto-save'],
      ['user.save', 'Auto-save'],
    ]);
    assert.equal(readFileSync(join(versions, after.entries[1].id), 'utf8'), second);
    await screenshot(page, 'editor-restored');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the empty state when nothing is synced, and the files once a pass completes', { timeout: 30_000 }, async () => {
    const config = (await host.invoke('get_config')).value;
    const later = join(host.root, 'not-yet');
    await host.invoke('save_config', { config: { ...config, sync_dir: later } });
    const page = await browser.context.newPage();
    const problems = watchPage(page);
    await page.goto(host.pageUrl('editor.html'));
    await page.getByTestId('no-files').filter({ hasText: pl.editor.noFiles }).waitFor();
    await screenshot(page, 'editor-no-files');

    writeSyncDir(later);
    const res = await fetch(`${host.base}/test/emit`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Qvx-Token': host.token },
      body: JSON.stringify({ event: 'sync-complete' }),
    });
    assert.equal(res.status, 200);
    await page.getByTestId('file-panel').getByText('Stawki godzinowe').waitFor();
    assert.equal(await page.getByTestId('no-files').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('card editor in the desktop program under Xvfb', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let root;
  let app;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'qvx-editor-'));
    const env = environment(root, 'http://127.0.0.1:9');
    const ws = join(root, 'workspace');
    mkdirSync(join(ws, 'Alpha'), { recursive: true });
    writeFileSync(join(ws, 'Alpha', '_project.md'), '---\nstatus: active\n---\n# Alpha\n');
    writeSettings(env, ws);
    const syncDir = join(root, 'sync');
    writeSyncDir(syncDir);
    const run = (name, args) => {
      const r = spawnSync(invoke, [name, JSON.stringify(args)], { env, encoding: 'utf8', timeout: 30000 });
      assert.equal(r.status, 0, r.stderr);
      return JSON.parse(r.stdout);
    };
    run('save_config', { config: { ...run('get_config', {}), sync_dir: syncDir } });
    app = new Program(env);
  }, { timeout: HOOK_MS });

  after(async () => {
    await app?.shutdown();
    if (root) rmSync(root, { recursive: true, force: true });
  }, { timeout: HOOK_MS });

  it('switch_view "files" shows the editor with the synced files', { timeout: 90_000 }, async () => {
    await app.until('dashboard', 'return document.readyState', (v) => v === 'complete');
    assert.deepEqual(await app.call('dashboard', bridge('switch_view', { view: 'files' })), { ok: true, value: null });
    assert.equal(await app.visibleSoon('editor', true), true);
    const names = await app.until(
      'editor',
      'return [...document.querySelectorAll("[data-testid=file-panel] [data-path]")].map((e) => e.textContent)',
      (v) => Array.isArray(v) && v.length === 3,
    );
    assert.deepEqual([...names].sort(), ['Stawki godzinowe', 'notes.md', 'rabaty']);
    mkdirSync(artifacts, { recursive: true });
    const file = join(artifacts, 'editor-desktop.png');
    await app.request(`snapshot editor ${file}`);
    assert.ok(existsSync(file));
  });
});
