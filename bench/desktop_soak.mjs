// The desktop program left running on a workspace that keeps changing:
// documents written and rewritten, a board edited, an agent transcript
// growing (the watcher and the index refresh behind each). Every sample
// interval it prints the proportional memory (PSS) of the program and of
// each process below it; at the end the slope of the total after the
// warm-up (least squares, MB per hour), the CPU used once the changes stop,
// and whether any process outlived the program's quit.
//
//   QVX_BUILD_DIR=build/bench node bench/desktop_soak.mjs [seconds] [documents]
//
// Defaults: 600 s on 2,000 documents. QVX_SOAK_SAMPLE_S (default 30) is the
// sample interval, QVX_SOAK_WARMUP_S (default 180) the time left out of the
// slope, QVX_SOAK_CHANGE_MS (default 2000) the time between two changes.
// The build is the one bench/desktop_bench.mjs describes.
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { buildDir } from '../e2e/lib/host.mjs';
import { Program, environment, missing, writeSettings } from '../e2e/lib/desktop.mjs';
import { TICK, alive, comm, descendants, findExe, mb, sleep, ticksOf, tree } from './lib/procs.mjs';

const SECONDS = Number(process.argv[2] ?? 600);
const DOCUMENTS = Number(process.argv[3] ?? 2000);
const SAMPLE_S = Number(process.env.QVX_SOAK_SAMPLE_S ?? 30);
const WARMUP_S = Number(process.env.QVX_SOAK_WARMUP_S ?? 180);
const CHANGE_MS = Number(process.env.QVX_SOAK_CHANGE_MS ?? 2000);
const IDLE_S = 20;
const GOAL_SLOPE_MB_H = 1;
const GOAL_IDLE_CPU = 1;
if (![SECONDS, DOCUMENTS, SAMPLE_S, CHANGE_MS].every((n) => Number.isFinite(n) && n > 0) || !(WARMUP_S >= 0)) {
  console.error('usage: node bench/desktop_soak.mjs [seconds] [documents]');
  process.exit(2);
}
const gen = join(buildDir, 'qvx_gen_workspace');

// One change to the workspace, chosen by a counter so a run is repeatable.
function changer(ws, home) {
  const project = join(ws, 'Project 000');
  const board = join(project, 'TASKS.md');
  const session = '5eed0000-0000-4000-8000-000000000001';
  const transcriptDir = join(home, '.claude', 'projects', project.replace(/[^A-Za-z0-9]/g, '-'));
  mkdirSync(transcriptDir, { recursive: true });
  const transcript = join(transcriptDir, `${session}.jsonl`);
  writeFileSync(board, '# Zadania\n\n## Do zrobienia\n\n## W toku\n\n## Zrobione\n');
  let n = 0;
  return () => {
    n += 1;
    const stamp = new Date().toISOString();
    switch (n % 4) {
      case 0: // a new note, then the same few rewritten: the index gains and replaces rows
        writeFileSync(join(project, 'notes', `soak-${n % 40}.md`), `# Notatka ${n}\n\nZażółć gęślą jaźń, wersja ${n}.\n`);
        break;
      case 1: {
        // a task added at the top of the board, the oldest dropped past 30
        const lines = readFileSync(board, 'utf8').split('\n');
        const at = lines.indexOf('## Do zrobienia') + 2;
        lines.splice(at, 0, `- [ ] Zadanie ${n}`);
        const tasks = lines.filter((l) => l.startsWith('- [ ] '));
        if (tasks.length > 30) lines.splice(lines.lastIndexOf(tasks[tasks.length - 1]), 1);
        writeFileSync(board, lines.join('\n'));
        break;
      }
      case 2: // the agent's transcript grows
        appendFileSync(
          transcript,
          `${JSON.stringify({ type: n % 8 === 2 ? 'user' : 'assistant', sessionId: session, cwd: project, timestamp: stamp, message: { role: n % 8 === 2 ? 'user' : 'assistant', content: `Krok ${n}: sprawdzam plik notes/soak-${n % 40}.md` } })}\n`,
        );
        break;
      default: // a document of the generated workspace rewritten
        writeFileSync(join(project, 'drafts', `document-${String((n * 7) % 240).padStart(5, '0')}.md`), `# Szkic ${n}\n\n${'tekst '.repeat(50 + (n % 200))}\n`);
    }
  };
}

// Least-squares slope of (seconds, kB) in MB per hour.
function slopeMbPerHour(points) {
  if (points.length < 2) return NaN;
  const n = points.length;
  const mx = points.reduce((s, p) => s + p.t, 0) / n;
  const my = points.reduce((s, p) => s + p.kb, 0) / n;
  const sxy = points.reduce((s, p) => s + (p.t - mx) * (p.kb - my), 0);
  const sxx = points.reduce((s, p) => s + (p.t - mx) ** 2, 0);
  return sxx > 0 ? ((sxy / sxx) * 3600) / 1024 : NaN;
}

async function main() {
  const lacking = missing.concat([gen].filter((p) => !existsSync(p)));
  if (lacking.length) {
    console.error(`missing: ${lacking.join(', ')}`);
    process.exit(2);
  }
  const root = mkdtempSync(join(tmpdir(), 'qvx-desktop-soak-'));
  const ws = join(root, 'workspace');
  const g = spawnSync(gen, [ws, String(DOCUMENTS)], { encoding: 'utf8' });
  if (g.status !== 0) throw new Error(`generating the workspace failed: ${g.stderr}`);
  const env = environment(root, 'http://127.0.0.1:9');
  env.LANG = 'pl_PL.UTF-8';
  writeSettings(env, ws);
  const app = new Program(env);
  const seen = new Set();
  let exitedCleanly = false;
  try {
    const pid = await findExe(app.child.pid, join(buildDir, 'quorvance'));
    await app.until('dashboard', 'return document.querySelectorAll(\'[data-testid="nav-projects"] > *\').length', (n) => n > 0, 120000);
    const change = changer(ws, env.HOME);
    const began = Date.now();
    const points = [];
    console.log(`soak: ${SECONDS} s on ${DOCUMENTS} documents, a change every ${CHANGE_MS} ms, a sample every ${SAMPLE_S} s`);
    console.log('     s    total MB   per process (the slope counts the program and WebKit\'s processes)');
    let nextSample = 0;
    let nextChange = 0;
    while (Date.now() - began < SECONDS * 1000) {
      const t = (Date.now() - began) / 1000;
      if (t >= nextChange) {
        change();
        nextChange = t + CHANGE_MS / 1000;
      }
      if (t >= nextSample) {
        const procs = tree(pid);
        for (const p of procs) seen.add(p.pid);
        const kb = procs.reduce((s, p) => s + p.pss, 0);
        // The slope follows what stays: the program and WebKit's processes,
        // not the extraction tools it starts and waits for.
        const own = procs.filter((p, i) => i === 0 || p.name.startsWith('WebKit'));
        points.push({ t, kb: own.reduce((s, p) => s + p.pss, 0) });
        const parts = procs.filter((p) => p.pss > 0).map((p) => `${p.name} ${mb(p.pss)}`);
        console.log(`${t.toFixed(0).padStart(6)}  ${mb(kb).padStart(10)}   ${parts.join(', ')}`);
        nextSample = t + SAMPLE_S;
      }
      await sleep(100);
    }
    // The changes stop; what the program still uses once they are handled.
    await sleep(IDLE_S * 1000);
    const before = tree(pid);
    await sleep(IDLE_S * 1000);
    const after = new Map(tree(pid).map((p) => [p.pid, p.ticks]));
    const cpuTicks = before.reduce((s, p) => s + Math.max(0, (after.get(p.pid) ?? p.ticks) - p.ticks), 0);
    const idleCpu = (cpuTicks / TICK / IDLE_S) * 100;
    const kept = points.filter((p) => p.t >= WARMUP_S);
    const slope = slopeMbPerHour(kept);
    console.log(`\nPSS slope after ${WARMUP_S} s (${kept.length} samples): ${Number.isNaN(slope) ? '—' : slope.toFixed(2)} MB/h   goal <= ${GOAL_SLOPE_MB_H} MB/h`);
    console.log(`idle CPU after the changes stop (${IDLE_S} s): ${idleCpu.toFixed(2)} % of one core   goal <= ${GOAL_IDLE_CPU} %`);
    for (const p of descendants(pid)) seen.add(p);
    // Quit as the tray's entry does (the control channel's end), then look
    // for anything of the program still alive.
    app.child.stdin.end();
    const ended = await Promise.race([app.exited.then(() => true), sleep(15000).then(() => false)]);
    exitedCleanly = ended;
    // WebKit's processes end when their connection to the program closes:
    // give them a few seconds before anything left counts as an orphan.
    let orphans = [];
    for (let i = 0; i < 50; i++) {
      orphans = [...seen].filter((p) => alive(p));
      if (!orphans.length) break;
      await sleep(100);
    }
    const named = orphans.map((p) => `${comm(p)} (${p})`);
    console.log(`quit: ${ended ? 'ended' : 'did not end within 15 s'}; processes left: ${named.length ? named.join(', ') : 'none'}   goal none`);
  } finally {
    if (!exitedCleanly) app.kill();
    for (const p of seen)
      try {
        process.kill(p, 'SIGKILL');
      } catch {
        // gone
      }
    rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e.stack ?? String(e));
  process.exit(1);
});
