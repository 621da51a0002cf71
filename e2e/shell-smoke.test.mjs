// The real desktop program under Xvfb inside its own D-Bus session, with a
// temporary HOME: it starts, serves the dashboard from its own scheme under
// its content-security policy, a command goes through the page's bridge and
// back, an event reaches the page, closing hides the window and
// open_main_window shows it again, a second start hands over and exits,
// and the tray's quit entry ends it with status 0.
//
// The test build's control protocol (QVX_TEST_CONTROL=1) drives it over
// standard input; every process started here lives in one process group
// that is killed at the end, whatever happens.
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { HOOK_MS, artifacts, eventually } from './lib/host.mjs';
import { Program, bridge, environment, exe, missing, within, writeSettings } from './lib/desktop.mjs';

// A stand-in portal: its login page links to another origin; every
// requested path is kept.
function startPortal() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(`${req.headers.host}${req.url}`);
    if (req.url === '/api/status') {
      res.writeHead(404, { 'Content-Type': 'application/json' }).end('{}');
      return;
    }
    const port = server.address().port;
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><html><head><title>Portal</title></head><body><a id="away" href="http://localhost:${port}/elsewhere">away</a></body></html>`);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, seen, url: `http://127.0.0.1:${server.address().port}` })),
  );
}

describe('desktop program under Xvfb', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let root;
  let env;
  let app;
  let portal;

  before(async () => {
    portal = await startPortal();
    root = mkdtempSync(join(tmpdir(), 'qvx-shell-'));
    env = environment(root, portal.url);
    const ws = join(root, 'workspace');
    mkdirSync(join(ws, 'Alpha'), { recursive: true });
    writeFileSync(join(ws, 'Alpha', '_project.md'), '---\nstatus: active\n---\n# Alpha\n');
    // One overdue task and one note: what the tray's texts count.
    writeFileSync(join(ws, 'Alpha', 'TASKS.md'), '## To do\n- [ ] Send the report `due:2020-01-06`\n');
    mkdirSync(join(ws, '_inbox'));
    writeFileSync(join(ws, '_inbox', 'idea.md'), '---\ncaptured_at: 1700000000\n---\nAn idea\n');
    writeSettings(env, ws);
    app = new Program(env);
  }, { timeout: HOOK_MS });

  after(async () => {
    await app?.shutdown();
    if (root) rmSync(root, { recursive: true, force: true });
    portal?.server.closeAllConnections();
    portal?.server.close();
  }, { timeout: HOOK_MS });

  it('serves the dashboard from its own scheme under a strict policy', { timeout: 60_000 }, async () => {
    const [href, title] = await app.until(
      'dashboard',
      'return [location.href, document.title, document.readyState, !!document.querySelector("#root *")]',
      (v) => v[2] === 'complete' && v[3],
    );
    assert.equal(href, 'qvx://app/dashboard.html');
    assert.equal(title, 'Vemblespace');
    const csp = await app.call('dashboard', 'return document.querySelector(\'meta[http-equiv="Content-Security-Policy"]\')?.content');
    assert.match(csp, /object-src 'none'/);
    assert.doesNotMatch(csp, /script-src[^;]*'unsafe-inline'/);
    // An inline script injected into the page does not run.
    const ran = await app.call(
      'dashboard',
      'const s = document.createElement("script"); s.textContent = "window.__inlineRan = 1"; document.head.appendChild(s); await new Promise(r => setTimeout(r, 100)); return window.__inlineRan === 1',
    );
    assert.equal(ran, false);
    // The editor view is made the first time it is shown: until then there
    // is no page to run a script in, and it counts as hidden.
    await assert.rejects(app.call('editor', 'return 1'), /no web view editor/);
    assert.equal(await app.request('visible editor'), false);
    assert.equal(await app.request('visible dashboard'), true);
  });

  it('answers a command through the bridge and delivers events to the page', { timeout: 30_000 }, async () => {
    const config = await app.call('dashboard', bridge('get_config'));
    assert.equal(config.ok, true);
    assert.equal(typeof config.value.workspace_root, 'string');
    assert.deepEqual(await app.call('dashboard', bridge('no_such_command')), { ok: false, error: 'Command no_such_command not found' });
    assert.deepEqual(await app.call('dashboard', bridge('open_url', { url: 'file:///etc/passwd' })), {
      ok: false,
      error: 'open_url: scheme not allowed — only http, https, mailto are permitted (got: file:///etc/passwd)',
    });

    assert.equal(config.value.workspace_root, join(root, 'workspace'));
    assert.equal(config.value.dashboard_url, portal.url);
    // With a workspace the page's frame is mounted and listens through the bridge.
    await app.until('dashboard', 'return typeof window.__qvxDeliver', (v) => v === 'function');

    // A spy in front of the page's own delivery sees what arrives.
    const had = await app.call(
      'dashboard',
      'window.__smoke = []; const prev = window.__qvxDeliver; window.__qvxDeliver = (e) => { window.__smoke.push(e); if (prev) prev(e); }; return typeof prev',
    );
    assert.equal(had, 'function');
    await app.request('emit smoke-ping {"n":1}');
    const seen = await app.until('dashboard', 'return window.__smoke.filter(e => e.event === "smoke-ping")', (v) => v.length > 0);
    assert.deepEqual(seen[0].payload, { n: 1 });
    assert.equal(typeof seen[0].id, 'number');
  });

  it('switches between the two web views of the main window', { timeout: 30_000 }, async () => {
    // Hiding the editor before it was ever shown is no error.
    assert.deepEqual(await app.call('dashboard', bridge('switch_view', { view: 'home' })), { ok: true, value: null });
    assert.deepEqual(await app.call('dashboard', bridge('switch_view', { view: 'files' })), { ok: true, value: null });
    assert.deepEqual([await app.visibleSoon('editor', true), await app.visibleSoon('dashboard', false)], [true, true]);
    // Made now, it loads its own page, full size, with the bridge and events.
    const [href] = await app.until('editor', 'return [location.href, document.readyState, typeof window.__qvxDeliver]', (v) => v[1] === 'complete' && v[2] === 'function');
    assert.equal(href, 'qvx://app/editor.html');
    assert.deepEqual(await app.call('editor', 'return [window.innerWidth, window.innerHeight]'), [1280, 800]);
    assert.equal((await app.call('editor', bridge('get_config'))).ok, true);
    await app.call('editor', 'window.__smoke = []; const prev = window.__qvxDeliver; window.__qvxDeliver = (e) => { window.__smoke.push(e); prev(e); }; return 1');
    await app.request('emit smoke-ping {"n":2}');
    const seen = await app.until('editor', 'return window.__smoke.filter(e => e.event === "smoke-ping")', (v) => v.length > 0);
    assert.deepEqual(seen[0].payload, { n: 2 });
    assert.deepEqual(await app.call('dashboard', bridge('switch_view', { view: 'Home' })), { ok: false, error: 'Unknown view: Home' });
    assert.deepEqual(await app.call('dashboard', bridge('switch_view', { view: 'home' })), { ok: true, value: null });
    assert.deepEqual([await app.visibleSoon('editor', false), await app.visibleSoon('dashboard', true)], [true, true]);
  });

  it('keeps both web views covering the window when it is resized', { timeout: 30_000 }, async () => {
    await app.request('resize main 1000 700');
    const size = 'return [window.innerWidth, window.innerHeight]';
    await app.until('dashboard', size, (v) => v[0] === 1000 && v[1] === 700, 10000);
    // The hidden editor follows as well, so switching shows it at full size.
    await app.call('dashboard', bridge('switch_view', { view: 'files' }));
    await app.until('editor', size, (v) => v[0] === 1000 && v[1] === 700, 10000);
    await app.call('dashboard', bridge('switch_view', { view: 'home' }));
  });

  it('saves a screenshot of the window', { timeout: 30_000 }, async () => {
    mkdirSync(artifacts, { recursive: true });
    const file = join(artifacts, 'shell-smoke.png');
    rmSync(file, { force: true });
    await app.request(`snapshot dashboard ${file}`);
    assert.deepEqual([...readFileSync(file).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  });

  it('hides on close and comes back with open_main_window', { timeout: 30_000 }, async () => {
    await app.request('close main');
    assert.ok(await app.visibleSoon('main', false), 'closing hides the window');
    // The hidden page still runs: its command brings the same window back.
    assert.deepEqual(await app.call('dashboard', bridge('open_main_window')), { ok: true, value: null });
    assert.ok(await app.visibleSoon('main', true));
    assert.equal(await app.call('dashboard', 'return Array.isArray(window.__smoke)'), true, 'same page, state intact');
  });

  it('hands a second start over to the first', { timeout: 30_000 }, async () => {
    await app.request('close main');
    assert.ok(await app.visibleSoon('main', false));
    const second = spawnSync(exe, [], { env: { ...env, QVX_TEST_CONTROL: '0' }, timeout: 30000, encoding: 'utf8' });
    assert.equal(second.status, 0, second.stderr);
    assert.match(second.stderr, /already running: brought its window forward/);
    assert.ok(await app.visibleSoon('main', true), 'the first start raised its window');
    assert.match(await app.logSoon(/a second start asked/), /\[app\] a second start asked for the window/);
  });

  it('shows the counted texts in the real tray', { timeout: 30_000 }, async () => {
    // The refresher's first pass runs at start; wait until it has landed.
    await eventually(async () => {
      const shown = await app.request('tray');
      assert.equal(shown.items.st_projects, 'Projekty: 1 · teraz 1 sprawa, 1 po terminie');
      assert.equal(shown.items.st_pending, 'Do przejrzenia: 1');
      assert.equal(shown.items.open_inbox, 'Otwórz Inbox (1)');
      assert.equal(shown.items.open_today, 'Otwórz Dziś (1)');
      assert.equal(shown.items.quit, 'Zakończ Quorvance');
      assert.equal(shown.title, '1');
      assert.equal(shown.tooltip, 'Quorvance · kuruje wiedzę w tle · 1 do przejrzenia');
      assert.equal(Object.keys(shown.items).length, 10);
    });
  });

  it("opens the tray's Inbox entry in the page, showing the hidden window", { timeout: 30_000 }, async () => {
    const headings = 'return [...document.querySelectorAll("h1, h2, h3")].map((e) => e.textContent.trim())';
    // The dashboard starts on Today (its heading is the date).
    await app.until('dashboard', 'return Boolean(document.querySelector(\'[data-testid="view-today"]\'))', (v) => v === true);
    await app.request('close main');
    assert.ok(await app.visibleSoon('main', false));
    await app.request('menu open_inbox');
    assert.ok(await app.visibleSoon('main', true));
    await app.until('dashboard', headings, (v) => v.includes('Inbox'), 15000);
    // The page read the request: nothing is left for a later load.
    assert.deepEqual(await app.call('dashboard', bridge('take_pending_view')), { ok: true, value: null });
  });

  it('shows the portal in a login window with no bridge, kept on its origin', { timeout: 30_000 }, async () => {
    await app.request('login');
    const [href, , bridgeType, agent] = await app.until(
      'login',
      'return [location.href, document.readyState, typeof window.webkit?.messageHandlers?.qvx, navigator.userAgent]',
      (v) => v[0].startsWith(portal.url) && v[1] === 'complete',
    );
    assert.match(href, /\/(login|\?auth=login)$/);
    assert.equal(bridgeType, 'undefined');
    assert.equal(agent, 'Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) QuorvanceShell/2.0 Quorvance/0.1');

    await app.call('login', 'document.getElementById("away").click(); await new Promise(r => setTimeout(r, 500)); return 1');
    assert.equal(await app.call('login', 'return location.href'), href);
    assert.ok(!portal.seen.some((p) => p.includes('/elsewhere')), portal.seen.join(' '));
    assert.match(await app.logSoon(/navigation off the portal refused/), /refused: http:\/\/localhost:\d+\/elsewhere/);
  });

  it("clears the portal's cookies and keeps the pages' own storage", { timeout: 30_000 }, async () => {
    await app.call('login', 'document.cookie = "portal_session=1; path=/"; return 1');
    assert.match(await app.call('login', 'return document.cookie'), /portal_session=1/);
    // The page's cookie reaches the program's cookie store a moment later.
    await eventually(async () => assert.deepEqual((await app.request(`cookies ${portal.url}/`)).map((c) => [c.name, c.value]), [['portal_session', '1']]));
    await app.call('dashboard', 'localStorage.setItem("qvx.smoke", "keep"); return 1');
    await app.request('clear-portal');
    await app.until('login', 'return document.cookie', (v) => !/portal_session/.test(v), 10000);
    await eventually(async () => assert.deepEqual(await app.request(`cookies ${portal.url}/`), []));
    assert.equal(await app.call('dashboard', 'return localStorage.getItem("qvx.smoke")'), 'keep');
  });

  it('quits from the tray with status 0', { timeout: 30_000 }, async () => {
    app.request('menu quit').catch(() => {}); // it may end before answering
    const end = await within(app.exited, 30000);
    assert.ok(end, 'the program ended');
    assert.equal(end.code, 0, app.stderr);
  });
});
