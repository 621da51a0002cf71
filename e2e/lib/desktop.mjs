// The real desktop program under Xvfb inside its own D-Bus session, for the
// smoke tests: a temporary HOME and XDG folders, the test build's control
// protocol (QVX_TEST_CONTROL=1) over standard input, and one process group
// per program, killed whole at the end whatever happens.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';

import { buildDir, within } from './host.mjs';

export { within };

export const exe = join(buildDir, 'quorvance');
export const invoke = join(buildDir, 'qvx-invoke');
const have = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
export const missing = [exe, invoke].filter((p) => !existsSync(p)).concat(['xvfb-run', 'Xvfb', 'dbus-run-session'].filter((t) => !have(t)));

export function environment(root, portal) {
  const home = join(root, 'home');
  const runtime = join(root, 'run');
  for (const d of [home, join(home, '.config'), join(home, '.local', 'share'), join(home, '.cache')]) mkdirSync(d, { recursive: true });
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
    LANG: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    QVX_TEST_CONTROL: '1',
    // The portal is a small server on loopback, never the real one.
    QVX_TEST_PORTAL_URL: portal,
  };
}

// Settings before the first start: the loopback portal and a workspace.
export function writeSettings(env, workspace) {
  const run = (name, args) => {
    const r = spawnSync(invoke, [name, JSON.stringify(args)], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  const config = run('get_config', {});
  run('save_config', { config: { ...config, dashboard_url: env.QVX_TEST_PORTAL_URL, workspace_root: workspace } });
}

// The running program: requests by sequence number, answers from stdout.
export class Program {
  constructor(env) {
    // A bus in `env` is the test's own, shared with its stand-ins; without
    // one the program gets a session bus of its own.
    const bus = env.DBUS_SESSION_BUS_ADDRESS ? [] : ['dbus-run-session', '--'];
    const [command, ...args] = [...bus, 'xvfb-run', '-a', '-s', '-screen 0 1400x900x24', exe];
    this.child = spawn(command, args, {
      env,
      stdio: ['pipe', 'pipe', 'pipe'],
      detached: true, // its own process group, killed whole at the end
    });
    this.stderr = '';
    this.waiting = new Map();
    this.seq = 0;
    this.exited = new Promise((resolve) =>
      this.child.on('exit', (code, signal) => {
        for (const w of this.waiting.values()) w.reject(new Error(`the program ended (${code ?? signal})`));
        this.waiting.clear();
        resolve({ code, signal });
      }),
    );
    let buf = '';
    this.child.stdout.on('data', (d) => {
      buf += d;
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        const m = /^(\d+) (ok|err) (.*)$/.exec(line);
        const w = m && this.waiting.get(m[1]);
        if (!w) continue;
        this.waiting.delete(m[1]);
        if (m[2] === 'ok') w.resolve(JSON.parse(m[3]));
        else w.reject(new Error(m[3]));
      }
    });
    this.child.stderr.on('data', (d) => (this.stderr += d));
  }

  request(line, ms = 30000) {
    const seq = String(++this.seq);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(seq);
        reject(new Error(`no answer to "${line}" in ${ms} ms\n${this.stderr}`));
      }, ms);
      this.waiting.set(seq, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.child.stdin.write(`${seq} ${line}\n`);
    });
  }

  call(view, body) {
    return this.request(`call ${view} ${body.replace(/\n/g, ' ')}`);
  }

  // Runs `body` in the page until `ok(value)` holds.
  async until(view, body, ok, ms = 60000) {
    const end = Date.now() + ms;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.call(view, body);
        if (ok(last)) return last;
      } catch (e) {
        last = e.message;
      }
      await new Promise((r) => setTimeout(r, 250));
    }
    throw new Error(`gave up waiting; last value ${JSON.stringify(last)}\n${this.stderr}`);
  }

  async visibleSoon(label, want) {
    for (let i = 0; i < 40; i++) {
      if ((await this.request(`visible ${label}`)) === want) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;
  }

  async logSoon(re) {
    for (let i = 0; i < 50 && !re.test(this.stderr); i++) await new Promise((r) => setTimeout(r, 100));
    return this.stderr;
  }

  // Closes its input (the control protocol's end), gives it 5 s to quit,
  // then kills whatever is left of its group: Xvfb, the session bus,
  // WebKit's processes.
  async shutdown() {
    this.child.stdin.end();
    await within(this.exited, 5000);
    this.kill();
  }

  kill() {
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

export const bridge = (name, args = {}) =>
  `return JSON.parse(await window.webkit.messageHandlers.qvx.postMessage(${JSON.stringify({ name, args })}))`;
