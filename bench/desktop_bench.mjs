// The desktop program as a whole, started under Xvfb on generated
// workspaces (2,000 and 10,000 documents by default): the time from the
// program's start to the dashboard listing the workspace's projects, the
// proportional memory (PSS) of the program and of every process below it
// (WebKit's web and network processes, each also with its anonymous
// memory, the steadier figure) once it has sat idle, and the CPU
// they use while idle. Each figure is printed beside its goal and beside the
// same figure of a bare WebKit window (qvx_desktop_floor) measured in the
// same run, started the same way.
//
//   QVX_BUILD_DIR=build/bench node bench/desktop_bench.mjs [documents ...]
//
// The build needs the pages, the test build's control channel and the
// loopback portal: configure it with -DQVX_BUILD_BENCH=ON -DQVX_BUILD_TESTS=ON
// -DQVX_TEST_PORTAL=ON and build quorvance, qvx-invoke, qvx_gen_workspace and
// qvx_desktop_floor. QVX_BENCH_SETTLE_S (default 10) is the least time it
// idles before the memory is read, and how long the CPU is counted; the
// start-up work (the first index of the workspace) may stretch the wait, up
// to QVX_BENCH_SETTLE_MAX_S (default 180).
//
// Every process started here is killed at the end, also on failure or ^C:
// the program's process group, and each process found below it.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { buildDir } from '../e2e/lib/host.mjs';
import { Program, environment, missing, writeSettings } from '../e2e/lib/desktop.mjs';
import { TICK, descendants, findExe, mb, sleep, stat, ticksOf, tree } from './lib/procs.mjs';

const sizes = process.argv.slice(2).map(Number);
if (sizes.some((n) => !Number.isInteger(n) || n <= 0)) {
  console.error('usage: node bench/desktop_bench.mjs [documents ...]');
  process.exit(2);
}
const SETTLE_S = Number(process.env.QVX_BENCH_SETTLE_S ?? 10);
const SETTLE_MAX_S = Number(process.env.QVX_BENCH_SETTLE_MAX_S ?? 180);
// Goals against the bare window measured in the same run.
const GOAL_START_RATIO = 1.3;
const GOAL_PSS_RATIO = 1.1;
const GOAL_PSS_MB = 200;
const FILES_PER_PROJECT = 250; // as bench/gen_workspace.cpp lays them out
const gen = join(buildDir, 'qvx_gen_workspace');
const floorExe = join(buildDir, 'qvx_desktop_floor');

// Memory once the start-up work is over (at least SETTLE_S after the page
// showed, then until no helper program such as pandoc runs and the tree
// used under a tenth of a core for 2 s; at most SETTLE_MAX_S), then the CPU
// ticks over the next SETTLE_S.
async function settle(pid) {
  const began = Date.now();
  await sleep(SETTLE_S * 1000);
  for (;;) {
    const a = tree(pid);
    await sleep(2000);
    const b = tree(pid);
    const helpers = b.slice(1).filter((p) => !p.name.startsWith('WebKit'));
    const busy = (ticksOf(b) - ticksOf(a)) / TICK / 2 > 0.1;
    if ((!helpers.length && !busy) || Date.now() - began > SETTLE_MAX_S * 1000) break;
  }
  const settledS = (Date.now() - began) / 1000;
  const before = tree(pid);
  await sleep(SETTLE_S * 1000);
  const after = new Map(tree(pid).map((p) => [p.pid, p.ticks]));
  const cpuTicks = before.reduce((sum, p) => sum + Math.max(0, (after.get(p.pid) ?? p.ticks) - p.ticks), 0);
  return { procs: before, settledS, pssKb: before.reduce((s, p) => s + p.pss, 0), cpuPct: (cpuTicks / TICK / SETTLE_S) * 100 };
}

// ---- the floor: a bare WebKit window, one view, a page of a few bytes ----

async function measureFloor(root) {
  const env = environment(join(root, 'floor'), 'http://127.0.0.1:9');
  const child = spawn('dbus-run-session', ['--', 'xvfb-run', '-a', '-s', '-screen 0 1400x900x24', floorExe], {
    env,
    stdio: ['pipe', 'pipe', 'inherit'],
    detached: true,
  });
  const run = track(child);
  const started = run.pids;
  try {
    const loaded = new Promise((resolve, reject) => {
      let buf = '';
      child.stdout.on('data', (d) => {
        buf += d;
        const m = /^shown (\d+)$/m.exec(buf);
        if (m) resolve(Number(m[1]));
      });
      child.on('exit', (code) => reject(new Error(`the floor ended (${code})`)));
    });
    const pid = await findExe(child.pid, floorExe);
    started.push(pid);
    const shownAt = await loaded;
    const startMs = stat(pid).startMs;
    started.push(...descendants(pid));
    const idle = await settle(pid);
    return { startMs: shownAt - startMs, ...idle };
  } finally {
    stop(run);
  }
}

// What is running now, so an interrupt stops it too.
const live = new Set();

function track(child) {
  const run = { child, pids: [] };
  live.add(run);
  return run;
}

function stop(run) {
  live.delete(run);
  stopAll(run.child, run.pids);
}

function stopAll(child, pids) {
  try {
    child.stdin.end();
  } catch {
    // closed
  }
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // gone
  }
  for (const p of pids) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // gone
    }
  }
}

// ---- the program ----

// Runs in the dashboard: waits until its project list holds `projects`
// rows and answers the wall-clock time it first saw them.
const shownScript = (projects) => `
  const rows = () => document.querySelectorAll('[data-testid="nav-projects"] > *:not([data-testid="nav-no-projects"])').length;
  const end = Date.now() + 120000;
  while (rows() < ${projects}) {
    if (Date.now() > end) return -rows();
    await new Promise((r) => setTimeout(r, 5));
  }
  return performance.timeOrigin + performance.now();`;

async function measureProgram(root, documents) {
  const dir = join(root, `ws-${documents}`);
  const ws = join(dir, 'workspace');
  const g = spawnSync(gen, [ws, String(documents)], { encoding: 'utf8' });
  if (g.status !== 0) throw new Error(`generating the workspace failed: ${g.stderr}`);
  const projects = Math.ceil(documents / FILES_PER_PROJECT);
  const env = environment(dir, 'http://127.0.0.1:9');
  writeSettings(env, ws);
  const app = new Program(env);
  const run = track(app.child);
  const started = run.pids;
  try {
    const pid = await findExe(app.child.pid, join(buildDir, 'quorvance'));
    started.push(pid);
    const startMs = stat(pid).startMs;
    // The call answers once the page is there and lists the projects.
    let shownAt;
    for (const end = Date.now() + 60000; shownAt === undefined; ) {
      try {
        shownAt = await app.request(`call dashboard ${shownScript(projects).replace(/\n/g, ' ')}`, 130000);
      } catch (e) {
        if (Date.now() > end) throw e;
        await sleep(10);
      }
    }
    if (shownAt < 0) throw new Error(`the dashboard listed ${-shownAt} of ${projects} projects`);
    started.push(...descendants(pid));
    const idle = await settle(pid);
    started.push(...descendants(pid));
    return { projects, startMs: shownAt - startMs, ...idle };
  } catch (e) {
    throw new Error(`${e.message}\n${app.stderr.slice(-4000)}`);
  } finally {
    stop(run);
    await Promise.race([app.exited, sleep(5000)]);
  }
}

// ---- report ----

const row = (label, value, floor, goal) => console.log(`  ${label.padEnd(34)} ${value.padStart(9)}   floor ${floor.padStart(9)}   goal ${goal}`);

function details(procs) {
  for (const p of procs.filter((p) => p.pss > 0)) console.log(`      ${p.name.padEnd(20)} pid ${String(p.pid).padEnd(8)} ${mb(p.pss).padStart(7)} MB   anonymous ${mb(p.anon).padStart(6)} MB`);
}

async function main() {
  const lacking = missing.concat([gen, floorExe].filter((p) => !existsSync(p)));
  if (lacking.length) {
    console.error(`missing: ${lacking.join(', ')}`);
    process.exit(2);
  }
  const root = mkdtempSync(join(tmpdir(), 'qvx-desktop-bench-'));
  const cleanup = () => rmSync(root, { recursive: true, force: true });
  for (const signal of ['SIGINT', 'SIGTERM'])
    process.on(signal, () => {
      for (const run of [...live]) stop(run);
      cleanup();
      process.exit(128 + (signal === 'SIGINT' ? 2 : 15));
    });
  try {
    console.log(`idle: at least ${SETTLE_S} s and the start-up work done; CPU counted over the next ${SETTLE_S} s`);
    const floor = await measureFloor(root);
    console.log(`floor: a bare WebKit window showing a small page`);
    details(floor.procs);
    for (const documents of sizes.length ? sizes : [2000, 10000]) {
      const r = await measureProgram(root, documents);
      console.log(`\nworkspace of ${documents} documents (${r.projects} projects)`);
      const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}×` : '—');
      row('start to the projects listed', `${r.startMs.toFixed(0)} ms`, `${floor.startMs.toFixed(0)} ms`,
          `<= ${GOAL_START_RATIO}× floor (now ${ratio(r.startMs, floor.startMs)})`);
      row(`PSS idle (settled ${r.settledS.toFixed(0)} s), all`, `${mb(r.pssKb)} MB`, `${mb(floor.pssKb)} MB`,
          `<= ${GOAL_PSS_MB} MB and <= ${GOAL_PSS_RATIO}× floor (now ${ratio(r.pssKb, floor.pssKb)})`);
      row('idle CPU, all processes', `${r.cpuPct.toFixed(2)} %`, `${floor.cpuPct.toFixed(2)} %`, 'of one core');
      details(r.procs);
    }
  } finally {
    cleanup();
  }
}

main().catch((e) => {
  console.error(e.stack ?? String(e));
  process.exit(1);
});
