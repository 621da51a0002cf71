// Starts the test host (qvx-webhost) with a temporary HOME and XDG folders
// and a small workspace, and Debian's Chromium through playwright-core.
// Nothing is downloaded: playwright-core comes from ui/node_modules and the
// browser is /usr/bin/chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = resolve(repo, process.env.QVX_BUILD_DIR ?? 'build/test');
export const artifacts = resolve(process.env.QVX_E2E_ARTIFACTS ?? join(buildDir, 'e2e-artifacts'));

// A test file whose runner is gone (killed, or timed out on a file limit)
// ends too, and with it the hosts and browsers it started.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(1);
}, 500).unref();

const { chromium } = createRequire(join(repo, 'ui', 'package.json'))('playwright-core');

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// A temporary home with config and data folders and a workspace holding one
// project. Removed by the returned host's stop().
function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'qvx-e2e-'));
  const home = join(root, 'home');
  const workspace = join(root, 'workspace');
  for (const d of [home, join(home, '.config'), join(home, '.local', 'share'), join(workspace, 'Alpha')]) mkdirSync(d, { recursive: true });
  writeFileSync(join(workspace, 'Alpha', '_project.md'), '---\nstatus: active\n---\n# Alpha\n');
  writeFileSync(join(workspace, 'Alpha', 'TASKS.md'), '## Todo\n- [ ] First task\n');
  return { root, home, workspace };
}

// `opts.env`: more variables for the host (a test puts its fake agent CLIs
// first on PATH this way).
export async function startHost(opts = {}) {
  const dirs = makeHome();
  const exe = join(buildDir, 'qvx-webhost');
  const child = spawn(exe, ['--exit-on-stdin-close'], {
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: dirs.home,
      XDG_CONFIG_HOME: join(dirs.home, '.config'),
      XDG_DATA_HOME: join(dirs.home, '.local', 'share'),
      LANG: 'C.UTF-8',
      ...(opts.env ?? {}),
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((resolveUrl, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`qvx-webhost did not start: ${stderr}`)), 15000);
    child.on('error', (e) => reject(new Error(`cannot run ${exe}: ${e.message}`)));
    child.on('exit', (code) => reject(new Error(`qvx-webhost exited with ${code}: ${stderr}`)));
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolveUrl(new URL(line));
      }
    });
  });
  const base = url.origin;
  const token = url.searchParams.get('token');
  return {
    ...dirs,
    url: url.href,
    base,
    token,
    pageUrl: (page) => `${base}/${page}?token=${token}`,
    stderr: () => stderr,
    // A command through the host, as the page would send it; a host that is
    // gone says so, with what it logged.
    async invoke(name, args = {}) {
      const res = await fetch(`${base}/invoke/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Qvx-Token': token },
        body: JSON.stringify(args),
      }).catch((e) => {
        throw new Error(`${name}: ${e.cause?.message ?? e.message} (host ${child.exitCode ?? child.signalCode ?? 'running'})\n${stderr}`);
      });
      if (res.status !== 200) throw new Error(`HTTP ${res.status}`);
      return res.json();
    },
    pid: child.pid,
    // Asks the host to stop, and kills it if it has not gone in a few
    // seconds: a stuck host never holds the test.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.stdin.end();
        child.kill('SIGTERM');
        if ((await within(exited, STOP_GRACE_MS)) === null) {
          child.kill('SIGKILL');
          await exited;
        }
      }
      rmSync(dirs.root, { recursive: true, force: true });
    },
  };
}

const STOP_GRACE_MS = 8000;

// `promise`'s value, or null after `ms`; the timer never outlives the wait.
export function within(promise, ms) {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r(null), ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// A browser with a fresh profile; stop() closes it and removes the profile.
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'qvx-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1100, height: 700 },
  });
  return {
    context,
    profile,
    // A browser that does not close in time is left to playwright, which
    // kills it when the test file's process ends.
    async stop() {
      await within(context.close().then(() => true), STOP_GRACE_MS);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Time limits of the set-up and clean-up of a test file. A test's own limit
// is given where it is written (`it(name, { timeout }, fn)`), as it fits the
// test.
export const HOOK_MS = 60000;

// One host and one browser for the tests of a `describe` block: started
// before its first test, stopped after its last, whatever happened between.
// The returned records are filled in by the set-up, so a test reads
// `host.invoke(...)` and `browser.context` as usual.
//   opts.env        more variables for the host
//   opts.prepare    async (host) => …: runs before the workspace is set
//   opts.workspace  true: the host's workspace is set before the browser starts
//   opts.ready      async (host) => …: runs after that, before the browser starts
export function withHost(opts = {}) {
  const host = {};
  const browser = {};
  before(async () => {
    Object.assign(host, await startHost(opts));
    await opts.prepare?.(host);
    if (opts.workspace) assert.deepEqual(await host.invoke('set_workspace', { path: host.workspace }), { ok: true, value: null });
    await opts.ready?.(host);
    Object.assign(browser, await startBrowser());
  }, { timeout: HOOK_MS });
  after(async () => {
    await browser.stop?.();
    await host.stop?.();
  }, { timeout: HOOK_MS });
  return { host, browser };
}

// Collects what a page reports as broken: uncaught errors, console errors
// (policy violations among them) and failed requests.
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('requestfailed', (r) => {
    // A reload or a closed page aborts the open event stream; that is fine.
    const why = r.failure()?.errorText ?? '';
    if (!why.includes('ERR_ABORTED')) problems.push(`request failed: ${r.url()} ${why}`);
  });
  return problems;
}

export async function screenshot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });
}

// Opens a workspace file on the File screen through a pin of the context
// panel; the screen's locator once its title is shown.
export async function openFile(page, host, rel) {
  const root = (await host.invoke('get_workspace')).value;
  await page.goto(host.pageUrl('dashboard.html'));
  await page.evaluate(
    ({ root, rel }) => {
      localStorage.setItem(`qvx.pinned:${root}`, JSON.stringify([rel]));
      localStorage.setItem('qvx.ctxOpen', '1');
    },
    { root, rel },
  );
  await page.reload();
  await page.getByTestId('pinned-file').first().click();
  const screen = page.getByTestId('file-screen');
  await screen.getByTestId('file-title').waitFor();
  return screen;
}

// How long a test waits for a state by default: long enough for a page on a
// busy machine, short enough that a state that never comes fails the test
// well within its own time limit.
export const WAIT_MS = 15_000;

// Runs `check` (it may be async) every 100 ms until it returns without
// throwing, and gives back what it returned; after `ms` its last failure
// fails the test. For a state that comes a moment later than what a test
// waited for, asserted as it would be at once:
//   await eventually(async () => assert.equal(await box.isChecked(), true));
export async function eventually(check, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Polls `check` until it gives a truthy value, which it returns.
export function until(check, what, ms = WAIT_MS) {
  return eventually(async () => {
    const v = await check();
    if (!v) assert.fail(`timed out waiting for ${what}`);
    return v;
  }, ms);
}

// Polls the back end until `check` accepts the settings record.
export function waitForConfig(host, check, what) {
  return eventually(async () => {
    const config = (await host.invoke('get_config')).value;
    if (!check(config)) assert.fail(`${what}: settings record stayed ${JSON.stringify(config)}`);
    return config;
  });
}
