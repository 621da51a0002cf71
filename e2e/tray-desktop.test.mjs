// The tray icon of the real desktop program under Xvfb, seen from a
// StatusNotifier host: on a private session bus the test's host
// (qvx-sni-host) is the watcher a panel provides; it receives the item's
// registration, reads the menu the item exports, left-clicks the icon
// (Activate) and clicks menu entries, as a panel does. Without a watcher
// the program keeps the AppIndicator icon.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { HOOK_MS, buildDir } from './lib/host.mjs';
import { Program, environment, missing as programMissing, within, writeSettings } from './lib/desktop.mjs';

const hostExe = join(buildDir, 'qvx-sni-host');
const missing = programMissing.concat(existsSync(hostExe) ? [] : [hostExe]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Lines of a child's standard output, one callback each.
function onLines(stream, fn) {
  let buf = '';
  stream.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      fn(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
    }
  });
}

// A session bus of the test's own, in its own process group.
function startBus() {
  const child = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let said = '';
  child.stderr.on('data', (d) => (said += d));
  return new Promise((resolve, reject) => {
    onLines(child.stdout, (line) => resolve({ child, address: line.trim() }));
    child.on('exit', (code) => reject(new Error(`dbus-daemon ended (${code}): ${said}`)));
  });
}

// The stand-in panel: requests by sequence number, like the program's.
class Host {
  constructor(address) {
    this.child = spawn(hostExe, [], {
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin', DBUS_SESSION_BUS_ADDRESS: address },
      stdio: ['pipe', 'pipe', 'inherit'],
      detached: true,
    });
    this.registered = [];
    this.waiting = new Map();
    this.seq = 0;
    this.ready = new Promise((resolve) => (this.markReady = resolve));
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    onLines(this.child.stdout, (line) => {
      if (line === 'ready') return this.markReady();
      if (line.startsWith('registered ')) return this.registered.push(JSON.parse(line.slice(11)));
      const m = /^(\d+) (ok|err) (.*)$/.exec(line);
      const w = m && this.waiting.get(m[1]);
      if (!w) return;
      this.waiting.delete(m[1]);
      if (m[2] === 'ok') w.resolve(JSON.parse(m[3]));
      else w.reject(new Error(m[3]));
    });
  }

  request(line) {
    const seq = String(++this.seq);
    return new Promise((resolve, reject) => {
      this.waiting.set(seq, { resolve, reject });
      this.child.stdin.write(`${seq} ${line}\n`);
    });
  }

  async registration(count = 1, ms = 30_000) {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (this.registered.length >= count) return this.registered.at(-1);
    throw new Error(`no registration ${count} in ${ms} ms`);
  }

  async stop() {
    this.child.stdin.end();
    if (!(await within(this.exited, 5000))) this.kill();
  }

  kill() {
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

// A workspace with one overdue task and one note: what the texts count.
function workspace(root) {
  const ws = join(root, 'workspace');
  mkdirSync(join(ws, 'Alpha'), { recursive: true });
  writeFileSync(join(ws, 'Alpha', '_project.md'), '---\nstatus: active\n---\n# Alpha\n');
  writeFileSync(join(ws, 'Alpha', 'TASKS.md'), '## To do\n- [ ] Send the report `due:2020-01-06`\n');
  mkdirSync(join(ws, '_inbox'));
  writeFileSync(join(ws, '_inbox', 'idea.md'), '---\ncaptured_at: 1700000000\n---\nAn idea\n');
  return ws;
}

const IDS = ['st_scan', 'st_curation', 'st_analysis', 'st_projects', 'st_pending', 'open_today', 'open_inbox', 'open_app', 'scan_now', 'quit'];

describe('tray icon under a StatusNotifier host', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let root;
  let bus;
  let host;
  let app;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'qvx-tray-'));
    bus = await startBus();
    host = new Host(bus.address);
    await within(host.ready, 10_000);
    const env = { ...environment(root, 'http://127.0.0.1:9'), DBUS_SESSION_BUS_ADDRESS: bus.address };
    writeSettings(env, workspace(root));
    app = new Program(env);
    await app.until('dashboard', 'return document.readyState', (v) => v === 'complete');
  }, { timeout: HOOK_MS });

  after(async () => {
    await app?.shutdown();
    await host?.stop();
    try {
      process.kill(-bus.child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    if (root) rmSync(root, { recursive: true, force: true });
  }, { timeout: HOOK_MS });

  // The menu as the host reads it, once the refresher's texts have landed.
  async function menu() {
    for (let i = 0; i < 60; i++) {
      const m = await host.request('menu');
      if (m.children.some((c) => c.label === 'Do przejrzenia: 1')) return m;
      await sleep(250);
    }
    throw new Error('the counted texts never reached the exported menu');
  }

  it('registers with the watcher as an item that is not only a menu', { timeout: 30_000 }, async () => {
    const reg = await host.registration();
    assert.match(reg.service, /^org\.kde\.StatusNotifierItem-\d+-1$/);
    assert.equal(reg.path, '/StatusNotifierItem');
    const props = await host.request('props');
    assert.equal(props.Id, 'quorvance-main');
    assert.equal(props.Category, 'ApplicationStatus');
    assert.equal(props.Status, 'Active');
    // What tells the host that a left click is the item's own, not the menu's.
    assert.equal(props.ItemIsMenu, false);
    assert.equal(props.Menu, '/MenuBar');
    assert.deepEqual(props.IconPixmap, [[44, 44, { bytes: 44 * 44 * 4 }]]);
    assert.equal((await app.request('tray')).via, 'status-notifier');
  });

  it('exports the twelve entries with the texts the tray shows', { timeout: 30_000 }, async () => {
    const m = await menu();
    const shown = await app.request('tray');
    const entry = (id) => ({ type: 'standard', label: shown.items[id], enabled: !id.startsWith('st_') });
    const sep = { type: 'separator', label: '', enabled: true };
    assert.deepEqual(
      m.children.map(({ type, label, enabled }) => ({ type, label, enabled })),
      [...['st_scan', 'st_curation', 'st_analysis', 'st_projects', 'st_pending'].map(entry), sep,
        ...['open_app', 'open_today', 'open_inbox', 'scan_now'].map(entry), sep, entry('quit')],
    );
    assert.ok(m.children.every((c) => c.visible && c.children.length === 0));
    // The texts are the tray's own, unchanged.
    assert.deepEqual(Object.keys(shown.items).sort(), [...IDS].sort());
    assert.equal(shown.items.st_projects, 'Projekty: 1 · teraz 1 sprawa, 1 po terminie');
    assert.equal(shown.items.open_inbox, 'Otwórz Inbox (1)');
    assert.equal(shown.items.open_today, 'Otwórz Dziś (1)');
    assert.equal(shown.items.open_app, 'Otwórz Quorvance');
    assert.equal(shown.items.scan_now, 'Przejrzyj sesje teraz');
    assert.equal(shown.items.quit, 'Zakończ Quorvance');
    // The title beside the icon and the text on hover.
    const props = await host.request('props');
    assert.equal(props.XAyatanaLabel, '1');
    assert.equal(props.Title, 'Quorvance · kuruje wiedzę w tle · 1 do przejrzenia');
    assert.deepEqual(props.ToolTip, ['', [], 'Quorvance · kuruje wiedzę w tle · 1 do przejrzenia', '']);
  });

  it('shows the hidden main window on a left click', { timeout: 30_000 }, async () => {
    await app.request('close main');
    assert.ok(await app.visibleSoon('main', false), 'closing hides the window');
    await host.request('activate');
    assert.ok(await app.visibleSoon('main', true), 'Activate shows it again');
  });

  it("runs a menu entry clicked in the host's menu", { timeout: 30_000 }, async () => {
    await app.request('close main');
    assert.ok(await app.visibleSoon('main', false));
    const inbox = (await menu()).children.find((c) => c.label === 'Otwórz Inbox (1)');
    await host.request(`click ${inbox.id}`);
    assert.ok(await app.visibleSoon('main', true));
    const headings = 'return [...document.querySelectorAll("h1, h2, h3")].map((e) => e.textContent.trim())';
    await app.until('dashboard', headings, (v) => v.includes('Inbox'), 15_000);
  });

  it('registers again with a watcher that comes back, and quits from its menu', { timeout: 60_000 }, async () => {
    await host.stop();
    host = new Host(bus.address);
    await within(host.ready, 10_000);
    await host.registration(1);
    const quit = (await menu()).children.find((c) => c.label === 'Zakończ Quorvance');
    host.request(`click ${quit.id}`).catch(() => {});
    const end = await within(app.exited, 30_000);
    assert.ok(end, 'the program ended');
    assert.equal(end.code, 0, app.stderr);
  });
});

describe('tray icon without a StatusNotifier watcher', { skip: programMissing.length ? `missing: ${programMissing.join(', ')}` : false }, () => {
  let root;
  let app;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'qvx-tray-'));
    const env = environment(root, 'http://127.0.0.1:9');
    writeSettings(env, workspace(root));
    app = new Program(env);
  }, { timeout: HOOK_MS });

  after(async () => {
    await app?.shutdown();
    if (root) rmSync(root, { recursive: true, force: true });
  }, { timeout: HOOK_MS });

  it('keeps the AppIndicator icon with the same texts', { timeout: 60_000 }, async () => {
    let shown;
    for (let i = 0; i < 120 && shown?.items.st_pending !== 'Do przejrzenia: 1'; i++) {
      shown = await app.request('tray').catch(() => null);
      await sleep(250);
    }
    assert.equal(shown.via, 'indicator');
    assert.equal(shown.items.open_inbox, 'Otwórz Inbox (1)');
    assert.equal(shown.title, '1');
  });
});
