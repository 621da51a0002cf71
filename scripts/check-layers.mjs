#!/usr/bin/env node
// Fails when a back-end source includes a header of a higher layer.
//
//   node scripts/check-layers.mjs [root]
//
// Every file under src/ and cli/ belongs to one node: its folder (a few
// sub-folders are nodes of their own), or, loose at the root of src/, its
// module. Each node has a layer (LAYERS below, bottom first); a node may
// include its own layer's nodes and the ones below. An include that runs
// back up is an error, named by file and line and the two nodes, unless it
// is one of the KNOWN arrows that still await their cut; a known arrow that
// no longer exists is an error too, so that list only shrinks. The check
// also prints the largest include cycle between nodes and how many arrows
// still run back up.
//
// The build makes one library of each node, or of a few nodes, by one
// `qvx_component(<library> NODES ... DEPENDS ...)` call in a CMakeLists.txt
// under src/ (cmake/component.cmake). Against those calls it fails when a
// library depends on one of a higher layer, misses the dependency for an
// include it has, keeps one it includes nothing of, or closes a ring with
// another library; and when a node is in no library (the programs' own
// sources aside).
import { readdirSync, readFileSync, statSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve, basename, extname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// Bottom first. Arrows between the nodes of one layer are allowed; the
// cycle report shows where they close a ring.
export const LAYERS = [
  ['util'],                                            // the toolkit
  ['platform'],                                        // the Linux seam
  ['config', 'convention', 'i18n', 'events'],          // settings, the workspace grammar, texts, the bus
  ['app_state', 'command_args'],                       // the core state and the handler vocabulary
  ['workspace'],                                       // the workspace model
  ['agent', 'qvx_index', 'auth', 'ulvo', 'sync/client'], // coding agents, the index, portal access
  // The subsystems, in three steps: session memory and the knowledge sync;
  // curation, which proposes from them; and what builds on curation (the
  // friction scanner, notes, the margin, the team-project sync).
  ['memory', 'sync', 'knowledge', 'knowledge_news', 'knowledge_pages', 'comments'],
  ['curation'],
  ['friction', 'notes', 'margin', 'sync/vemble', 'desktop_project'],
  ['daily', 'background', 'session_context', 'export'], // overviews and export
  ['commands', 'shell_commands', 'windows', 'tray', 'startup', 'pages', 'platform/gui', 'main', 'cli'], // the shell
];

// Sub-folders that are nodes of their own; any other sub-folder belongs to
// its top folder's node.
export const SUBNODES = ['sync/client', 'sync/vemble', 'platform/gui'];

// Loose files at the root of src/ that belong to another root module.
export const ROOT_MODULES = { event_names: 'events', pages_policy: 'pages', portal_addresses: 'config' };

// Include arrows that run back up today, each group with the cut it awaits.
// Paths are relative to src/ (cli/ files as cli/...).
export const KNOWN = [
];

// Nodes that hold programs' sources (main(), the index tools): no library
// holds them, and their programs' link lines are the linker's to check.
export const PROGRAMS = ['main', 'cli'];

const SOURCE = /\.(h|hpp|cpp|cc|inc)$/;

function sourcesUnder(dir) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    if (name.startsWith('.')) continue;
    const full = join(dir, name);
    if (statSync(full).isDirectory()) out.push(...sourcesUnder(full));
    else if (SOURCE.test(name)) out.push(full);
  }
  return out;
}

// The file's name as the tables write it: relative to src/, or cli/...
function shortName(root, file) {
  const rel = relative(root, file).split('\\').join('/');
  return rel.startsWith('src/') ? rel.slice(4) : rel;
}

export function nodeOf(name, subnodes = SUBNODES, rootModules = ROOT_MODULES) {
  if (name.startsWith('cli/')) return 'cli';
  const parts = name.split('/');
  if (parts.length === 1) {
    const stem = basename(name, extname(name));
    return rootModules[stem] ?? stem;
  }
  for (const sub of subnodes) if (name.startsWith(sub + '/')) return sub;
  return parts[0];
}

// Every `#include "…"` of the file that names one of ours: resolved beside
// the including file first, then from src/.
export function includesOf(root, file) {
  const out = [];
  const lines = readFileSync(file, 'utf8').split('\n');
  lines.forEach((line, i) => {
    const m = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
    if (!m) return;
    for (const base of [dirname(file), join(root, 'src')]) {
      const target = resolve(base, m[1]);
      if (existsSync(target) && statSync(target).isFile()) {
        out.push({ line: i + 1, target });
        return;
      }
    }
  });
  return out;
}

// The qvx_component calls of every CMakeLists.txt under src/: Map(library ->
// { nodes, depends, where }).
export function componentsDeclared(root) {
  const libs = new Map();
  const lists = sourcesUnderNamed(join(root, 'src'), 'CMakeLists.txt');
  for (const file of lists) {
    const text = readFileSync(file, 'utf8').replace(/#.*$/gm, '');
    for (const m of text.matchAll(/\bqvx_component\s*\(([^)]*)\)/g)) {
      const [name, ...words] = m[1].split(/\s+/).filter(Boolean);
      const lib = { nodes: [], depends: [], where: relative(root, file) };
      let into = null;
      for (const w of words) {
        if (w === 'NODES') into = lib.nodes;
        else if (w === 'DEPENDS') into = lib.depends;
        else if (/^(SOURCES|LINK|LINK_PRIVATE)$/.test(w)) into = null;
        else if (into) into.push(w);
      }
      libs.set(name, lib);
    }
  }
  return libs;
}

function sourcesUnderNamed(dir, name) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).sort().flatMap((n) => {
    const full = join(dir, n);
    if (statSync(full).isDirectory()) return sourcesUnderNamed(full, name);
    return n === name ? [full] : [];
  });
}

// Strongly connected components of a graph given as Map(node -> Set(node)).
export function components(graph) {
  let index = 0;
  const idx = new Map(), low = new Map(), stack = [], on = new Set(), out = [];
  const visit = (v) => {
    idx.set(v, index); low.set(v, index); index++;
    stack.push(v); on.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!idx.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const c = [];
      let w;
      do { w = stack.pop(); on.delete(w); c.push(w); } while (w !== v);
      out.push(c.sort());
    }
  };
  for (const v of [...graph.keys()].sort()) if (!idx.has(v)) visit(v);
  return out;
}

export function check(root, { layers = LAYERS, known = KNOWN, subnodes = SUBNODES, rootModules = ROOT_MODULES,
  programs = PROGRAMS } = {}) {
  const layerOf = new Map();
  layers.forEach((nodes, i) => nodes.forEach((n) => layerOf.set(n, i + 1)));
  const errors = [];
  const graph = new Map();
  const backUp = [];  // { key, where, from, to }
  const firstInclude = new Map();  // 'from -> to' -> where
  const files = [...sourcesUnder(join(root, 'src')), ...sourcesUnder(join(root, 'cli'))];
  const unplaced = new Set();
  for (const file of files) {
    const name = shortName(root, file);
    const from = nodeOf(name, subnodes, rootModules);
    if (!layerOf.has(from)) { unplaced.add(from); continue; }
    if (!graph.has(from)) graph.set(from, new Set());
    for (const { line, target } of includesOf(root, file)) {
      const tname = shortName(root, target);
      const to = nodeOf(tname, subnodes, rootModules);
      if (to === from) continue;
      if (!layerOf.has(to)) { unplaced.add(to); continue; }
      graph.get(from).add(to);
      if (!firstInclude.has(`${from} -> ${to}`)) firstInclude.set(`${from} -> ${to}`, `${relative(root, file)}:${line}`);
      if (layerOf.get(to) > layerOf.get(from))
        backUp.push({ key: `${name} -> ${tname}`, where: `${relative(root, file)}:${line}`, from, to });
    }
  }
  for (const n of [...unplaced].sort()) errors.push(`node ${n} has no layer: add it to LAYERS`);
  const listed = new Map();
  for (const group of known) for (const arrow of group.arrows) listed.set(arrow, group);
  for (const a of backUp) {
    if (listed.has(a.key)) continue;
    errors.push(`${a.where}: ${a.from} (layer ${layerOf.get(a.from)}) includes ${a.to} (layer ${layerOf.get(a.to)}), a higher layer`);
  }
  const present = new Set(backUp.map((a) => a.key));
  for (const [arrow, group] of listed) {
    if (!present.has(arrow)) errors.push(`known arrow ${arrow} (${group.from} -> ${group.to}) no longer runs back up: drop it from KNOWN`);
  }
  errors.push(...checkLibraries(componentsDeclared(root), graph, firstInclude, layerOf, programs));
  const largest = components(graph).filter((c) => c.length > 1).reduce((best, c) => (c.length > best.length ? c : best), []);
  const pairs = new Set(backUp.map((a) => `${a.from} -> ${a.to}`));
  return { errors, backUp: backUp.length, backUpPairs: pairs.size, nodes: graph.size, largest, arrows: backUp };
}

// The declared libraries against the include graph between nodes.
function checkLibraries(libs, graph, firstInclude, layerOf, programs) {
  if (libs.size === 0) return [];
  const errors = [];
  const libOf = new Map();
  for (const [name, lib] of libs) {
    for (const n of lib.nodes) {
      if (libOf.has(n)) errors.push(`${lib.where}: node ${n} is in both ${libOf.get(n)} and ${name}`);
      else libOf.set(n, name);
    }
  }
  for (const n of [...graph.keys()].sort()) {
    if (!libOf.has(n) && !programs.includes(n)) errors.push(`node ${n} is in no library: add it to a qvx_component call`);
  }
  const layerOfLib = (name) => Math.max(...libs.get(name).nodes.map((n) => layerOf.get(n) ?? 0));
  const libGraph = new Map();
  for (const [name, lib] of libs) {
    const wanted = new Map();  // library -> where its header is included
    for (const n of lib.nodes) {
      for (const to of graph.get(n) ?? []) {
        const other = libOf.get(to);
        if (other && other !== name && !wanted.has(other)) wanted.set(other, firstInclude.get(`${n} -> ${to}`));
      }
    }
    libGraph.set(name, new Set(lib.depends.filter((d) => libs.has(d))));
    for (const d of lib.depends) {
      if (!libs.has(d)) { errors.push(`${lib.where}: library ${name} depends on ${d}, which no qvx_component declares`); continue; }
      if (layerOfLib(d) > layerOfLib(name))
        errors.push(`${lib.where}: library ${name} (layer ${layerOfLib(name)}) depends on ${d} (layer ${layerOfLib(d)}), a higher layer`);
      if (!wanted.has(d)) errors.push(`${lib.where}: library ${name} depends on ${d} but includes none of its headers`);
    }
    for (const [other, where] of wanted) {
      if (!lib.depends.includes(other)) errors.push(`${where}: library ${name} does not depend on ${other}, whose header this includes`);
    }
  }
  for (const ring of components(libGraph).filter((c) => c.length > 1))
    errors.push(`libraries ${ring.join(' ')} depend on each other: make them one`);
  return errors;
}

function main() {
  const args = process.argv.slice(2);
  const given = args.filter((a) => !a.startsWith('--'));
  const root = resolve(given[0] ?? join(dirname(fileURLToPath(import.meta.url)), '..'));
  const r = check(root);
  for (const e of r.errors) console.error(e);
  const cycle = r.largest.length ? `${r.largest.length} of ${r.nodes} nodes: ${r.largest.join(' ')}` : 'none';
  console.log(`largest include cycle: ${cycle}`);
  console.log(`arrows that run back up: ${r.backUp} includes between ${r.backUpPairs} pairs of nodes`);
  if (args.includes('--list')) for (const a of r.arrows) console.log(`  '${a.key}',  // ${a.from} -> ${a.to}`);
  process.exit(r.errors.length ? 1 : 0);
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) main();
