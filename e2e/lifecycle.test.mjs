// A test file that hangs or is killed never holds the run: its host and
// its browser end with it. The fixture stops its host outright (SIGSTOP),
// so only a kill can end it, then waits for ever on a request to it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { repo, within } from './lib/host.mjs';

const fixture = join(repo, 'e2e', 'fixtures', 'stuck-host.mjs');
const dir = mkdtempSync(join(tmpdir(), 'qvx-lifecycle-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether a process is still there (a zombie counts as gone).
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// Processes whose command line names `text` (the browser's profile folder).
function holding(text) {
  const pids = [];
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      if (readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(text) && alive(Number(p))) pids.push(Number(p));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

async function until(check, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (check()) return true;
  return check();
}

// The file limit of the second case counts from the file's start, so it
// leaves room for the fixture's set-up (a host and a browser) on a busy
// machine; the waits below are as long, so none of them ends before it.
const FILE_LIMIT_MS = 90_000;

const CASES = [
  { name: 'the test times out on its own limit', args: ['--test', '--test-force-exit'], env: { QVX_STUCK_OWN_LIMIT: '1' } },
  { name: 'the runner cancels the whole file', args: ['--test', '--test-force-exit', `--test-timeout=${FILE_LIMIT_MS}`], env: {} },
  { name: 'the file is killed outright', args: [], env: {}, kill: true },
];

describe('a stuck test file ends with everything it started', { concurrency: 1 }, () => {
  CASES.forEach((c, i) => {
    it(c.name, { timeout: 180_000 }, async () => {
      const out = join(dir, `stuck-${i}.json`);
      // A runner of its own: without the marker that says it runs inside one.
      const { NODE_TEST_CONTEXT, ...env } = process.env;
      const child = spawn(process.execPath, [...c.args, fixture], {
        env: { ...env, ...c.env, QVX_STUCK_OUT: out },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let log = '';
      child.stdout.on('data', (d) => (log += d));
      child.stderr.on('data', (d) => (log += d));
      const exited = new Promise((r) => child.once('exit', () => r(true)));
      assert.ok(await until(() => existsSync(out), FILE_LIMIT_MS), `the fixture never hung its host:\n${log}`);
      const { host, profile } = JSON.parse(readFileSync(out, 'utf8'));
      assert.ok(alive(host), 'the host runs while the test hangs');
      if (c.kill) child.kill('SIGKILL');
      assert.equal(await within(exited, FILE_LIMIT_MS), true, `the test file did not end:\n${log}`);
      assert.ok(await until(() => !alive(host), 10000), `host ${host} outlived the test file`);
      assert.ok(await until(() => holding(profile).length === 0, 10000), `the browser outlived the test file: ${holding(profile)}`);
    });
  });
});
