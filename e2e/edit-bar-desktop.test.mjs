// The Edit screen's bar in the real desktop program under Xvfb: the primary
// button pressed on an empty part of the bar and moved drags the window; a
// press on the bar's controls does not, nor does a double click do more
// than a press. The pointer is real input (the control protocol's
// "pointer", through the X server's test extension), so the press goes
// through WebKit to the page and back to the window shell as a user's would.
// Under Xvfb there is no window manager: GTK moves the window itself.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { HOOK_MS } from './lib/host.mjs';
import { Program, environment, missing, writeSettings } from './lib/desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Moves the workspace tab to a view, as the frame's own history does.
const goTo = (view) =>
  `const depth = (history.state?.qvxNav?.depth ?? 0) + 1;
   history.pushState({ qvxNav: { view: ${JSON.stringify(view)}, depth } }, '');
   dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
   return true`;

// The centre of the first element matching `selector` (and holding `text`),
// in the page's coordinates.
const centre = (selector, text = '') =>
  `const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.includes(${JSON.stringify(text)}));
   if (!el) return null;
   const r = el.getBoundingClientRect();
   return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`;

describe('Edit screen bar in the desktop program', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let root;
  let app;
  let doc;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'qvx-editbar-'));
    const env = environment(root, 'http://127.0.0.1:9');
    const ws = join(root, 'workspace');
    mkdirSync(join(ws, 'Alpha'), { recursive: true });
    writeFileSync(join(ws, 'Alpha', '_project.md'), '---\nstatus: active\n---\n# Alpha\n');
    doc = join(ws, 'Alpha', 'raport.md');
    writeFileSync(doc, '# Wyniki\n\nZażółć gęślą jaźń.\n');
    writeSettings(env, ws);
    app = new Program(env);
    await app.until('dashboard', 'return typeof window.__qvxDeliver', (v) => v === 'function', 120_000);
    await app.call('dashboard', goTo({ kind: 'edit', path: doc }));
    await app.until('dashboard', centre('.qvx-edit-bar-space'), (v) => Array.isArray(v), 60_000);
    // Counts the page's answered requests to start a move, so a test moves
    // the pointer only once the shell has started it.
    await app.call(
      'dashboard',
      `const h = window.webkit.messageHandlers.qvx; const post = h.postMessage.bind(h); window.__drags = 0;
       h.postMessage = (m) => { const p = post(m); if (m && m.shell === 'start_window_drag') Promise.resolve(p).then(() => window.__drags++); return p; };
       return true`,
    );
  }, { timeout: 180_000 });

  after(async () => {
    await app?.shutdown();
    if (root) rmSync(root, { recursive: true, force: true });
  }, { timeout: HOOK_MS });

  // Presses the primary button at a page point, moves by (dx, dy) in steps
  // and releases; answers the window's place before and after.
  async function pressAndMove(at, dx, dy, { starts }) {
    const before = await app.request('position main');
    const [x, y] = [before[0] + at[0], before[1] + at[1]];
    const drags = await app.call('dashboard', 'return window.__drags');
    await app.request(`pointer ${x} ${y}`);
    await app.request(`pointer ${x} ${y} press`);
    // The page's request comes after the press, by way of the web process.
    if (starts) await app.until('dashboard', 'return window.__drags', (n) => n > drags, 15_000);
    else await sleep(400);
    for (let i = 1; i <= 5; i++) {
      await app.request(`pointer ${x + Math.round((dx * i) / 5)} ${y + Math.round((dy * i) / 5)}`);
      await sleep(60);
    }
    await sleep(200);
    await app.request(`pointer ${x + dx} ${y + dy} release`);
    await sleep(200);
    return [before, await app.request('position main')];
  }

  it('drags the window by an empty part of the bar', { timeout: 30_000 }, async () => {
    const at = await app.call('dashboard', centre('.qvx-edit-bar-space'));
    const [before, after] = await pressAndMove(at, 150, 90, { starts: true });
    assert.deepEqual(after, [before[0] + 150, before[1] + 90], app.stderr);
    // The page goes on taking clicks after the move.
    assert.equal(await app.call('dashboard', 'return Boolean(document.querySelector(\'[data-testid="view-edit"]\'))'), true);
  });

  it("does not drag by the bar's controls", { timeout: 30_000 }, async () => {
    // The layout switch's selected option: pressing it changes nothing else.
    const at = await app.call('dashboard', centre('.qvx-edit-bar label', 'Oba'));
    assert.ok(at, 'the split option is in the bar');
    const drags = await app.call('dashboard', 'return window.__drags');
    const [before, after] = await pressAndMove(at, 120, 60, { starts: false });
    assert.deepEqual(after, before);
    assert.equal(await app.call('dashboard', 'return window.__drags'), drags, 'no move was asked for');
  });

  it('does nothing more on a double click of the bar than on a press', { timeout: 30_000 }, async () => {
    const size = 'return [window.innerWidth, window.innerHeight]';
    const sizeBefore = await app.call('dashboard', size);
    const before = await app.request('position main');
    const at = await app.call('dashboard', centre('.qvx-edit-bar-space'));
    const [x, y] = [before[0] + at[0], before[1] + at[1]];
    await app.request(`pointer ${x} ${y}`);
    for (let i = 0; i < 2; i++) {
      await app.request(`pointer ${x} ${y} press`);
      await sleep(40);
      await app.request(`pointer ${x} ${y} release`);
      await sleep(40);
    }
    await sleep(500);
    assert.deepEqual(await app.request('position main'), before);
    assert.deepEqual(await app.call('dashboard', size), sizeBefore);
  });
});
