// What the desktop benchmarks read of a process tree in /proc: each
// process's name, parent, CPU ticks, start time and proportional memory.
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { spawnSync } from 'node:child_process';

export const TICK = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;
const BOOT_MS = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Fields of /proc/PID/stat after the command name (which may hold spaces).
export function stat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { state: f[0], ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]), startMs: BOOT_MS + (Number(f[19]) / TICK) * 1000 };
  } catch {
    return null; // gone
  }
}

export function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

export function pssKb(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

// The process's anonymous memory (heaps, the script engine's, caches): the
// part of its PSS that no other process shares, and the steadier figure to
// compare on a loaded machine.
export function anonKb(pid) {
  try {
    return Number(/^Anonymous:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

// Every living process below `root`, by parent pid.
export function descendants(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(name);
    if (!s) continue;
    if (!children.has(s.ppid)) children.set(s.ppid, []);
    children.get(s.ppid).push(Number(name));
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c);
      walk(c);
    }
  };
  walk(root);
  return out;
}

// The process below `root` running `exe`, once it is there.
export async function findExe(root, exe, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    for (const pid of descendants(root)) {
      try {
        if (readlinkSync(`/proc/${pid}/exe`) === exe) return pid;
      } catch {
        // not ours to read, or gone
      }
    }
    await sleep(5);
  }
  throw new Error(`${exe} did not start`);
}

// The process and everything below it: pid, name, PSS (kB), CPU ticks.
export const tree = (pid) => [pid, ...descendants(pid)].map((p) => ({ pid: p, name: comm(p), pss: pssKb(p), anon: anonKb(p), ticks: stat(p)?.ticks ?? 0 }));

export const ticksOf = (procs) => procs.reduce((sum, p) => sum + p.ticks, 0);

// A zombie has ended; only its parent has not collected its status yet.
export const alive = (pid) => {
  const s = stat(pid);
  return s !== null && s.state !== 'Z';
};

export const mb = (kb) => (kb / 1024).toFixed(1);
