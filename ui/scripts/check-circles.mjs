#!/usr/bin/env node
// Fails when the pages' modules import each other in a circle. A circle
// ties its modules into one piece that can only be read, tested and loaded
// together; type-only imports count too, since they tie the sources the
// same way even when the bundle drops them.
//
//   node scripts/check-circles.mjs [root ...]
//
// Without roots it checks the dashboard (../src-dashboard) and the pages'
// own sources (src). Each circle is printed as one path of imports that
// returns to its start, followed by the other modules caught in it.
import { readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import ts from 'typescript';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..');

const SOURCE = /\.(ts|tsx|mts|cts)$/;

function sourcesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name.startsWith('.')) continue;
    const full = join(dir, name);
    if (statSync(full).isDirectory()) out.push(...sourcesUnder(full));
    else if (SOURCE.test(name) && !name.endsWith('.d.ts')) out.push(full);
  }
  return out;
}

// Every module name a file imports or re-exports, including `import()` and
// `import type`; what the file merely mentions in a comment does not count.
export function importedNames(text, fileName) {
  const kind = fileName.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, kind);
  const names = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      names.push(node.moduleSpecifier.text);
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference) && ts.isStringLiteral(node.moduleReference.expression)) {
      names.push(node.moduleReference.expression.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0] && ts.isStringLiteral(node.arguments[0])) {
      names.push(node.arguments[0].text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      names.push(node.argument.literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return names;
}

// The import graph of the given files: file -> files it imports, keeping
// only imports that resolve to one of the files themselves (packages and
// assets are not part of any circle of ours).
export function importGraph(files, options = {}) {
  const known = new Set(files);
  const host = ts.createCompilerHost(options);
  const graph = new Map();
  for (const file of files) {
    const targets = new Set();
    for (const name of importedNames(ts.sys.readFile(file) ?? '', file)) {
      const found = ts.resolveModuleName(name, file, options, host).resolvedModule;
      const target = found && resolve(found.resolvedFileName);
      if (target && known.has(target) && target !== file) targets.add(target);
    }
    graph.set(file, [...targets].sort());
  }
  return graph;
}

// The strongly connected components with more than one module (Tarjan),
// each with one import path that runs around it and back to its start.
export function findCircles(graph) {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  const connect = (start) => {
    // Iterative, so a deep chain of imports cannot overflow the call stack.
    const work = [[start, 0]];
    index.set(start, counter);
    low.set(start, counter++);
    stack.push(start);
    onStack.add(start);
    while (work.length > 0) {
      const top = work[work.length - 1];
      const [node, at] = top;
      const next = graph.get(node) ?? [];
      if (at < next.length) {
        top[1] += 1;
        const to = next[at];
        if (!index.has(to)) {
          index.set(to, counter);
          low.set(to, counter++);
          stack.push(to);
          onStack.add(to);
          work.push([to, 0]);
        } else if (onStack.has(to)) {
          low.set(node, Math.min(low.get(node), index.get(to)));
        }
        continue;
      }
      work.pop();
      if (work.length > 0) {
        const parent = work[work.length - 1][0];
        low.set(parent, Math.min(low.get(parent), low.get(node)));
      }
      if (low.get(node) === index.get(node)) {
        const group = [];
        let member;
        do {
          member = stack.pop();
          onStack.delete(member);
          group.push(member);
        } while (member !== node);
        if (group.length > 1) groups.push(group.sort());
      }
    }
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) connect(node);
  return groups.map((members) => ({ members, path: cycleThrough(graph, new Set(members), members[0]) })).sort((a, b) => b.members.length - a.members.length || (a.members[0] < b.members[0] ? -1 : 1));
}

// The shortest import path from `start` back to itself inside one group.
function cycleThrough(graph, members, start) {
  const from = new Map();
  const queue = [start];
  for (let i = 0; i < queue.length; i++) {
    const node = queue[i];
    for (const to of graph.get(node) ?? []) {
      if (!members.has(to)) continue;
      if (to === start) {
        const path = [node];
        while (path[0] !== start) path.unshift(from.get(path[0]));
        return [...path, start];
      }
      if (!from.has(to)) {
        from.set(to, node);
        queue.push(to);
      }
    }
  }
  return [start];
}

export function compilerOptions() {
  const configPath = join(ui, 'tsconfig.json');
  const read = ts.readConfigFile(configPath, ts.sys.readFile);
  if (read.error) throw new Error(ts.flattenDiagnosticMessageText(read.error.messageText, '\n'));
  return ts.parseJsonConfigFileContent(read.config, ts.sys, ui).options;
}

export function describe(circles, base) {
  const name = (file) => relative(base, file);
  return circles.map(({ members, path }) => {
    const rest = members.filter((m) => !path.includes(m));
    const lines = [`import circle of ${members.length} modules: ${path.map(name).join(' -> ')}`];
    if (rest.length > 0) lines.push(`  also in it: ${rest.map(name).join(', ')}`);
    return lines.join('\n');
  });
}

function main(args) {
  const roots = args.length > 0 ? args.map((a) => resolve(a)) : [resolve(ui, '../src-dashboard'), resolve(ui, 'src')];
  const files = roots.flatMap(sourcesUnder).map((f) => resolve(f));
  const circles = findCircles(importGraph(files, compilerOptions()));
  // Names are shown from the project's root, or from the one root given.
  const base = args.length === 1 ? roots[0] : resolve(ui, '..');
  if (circles.length === 0) {
    console.log(`check-circles: ${files.length} modules, no import circle`);
    return 0;
  }
  for (const text of describe(circles, base)) console.error(text);
  console.error(`check-circles: ${circles.length} import circle(s)`);
  return 1;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) process.exit(main(process.argv.slice(2)));
