#!/usr/bin/env node
// Fails when a module of the dashboard uses a text that is not loaded by
// the time it runs. The dashboard's script carries only the texts of the
// first screen (the part "first" of locales/parts.json); each component
// fetched on first use through `deferred(load, ...parts)` brings the parts
// it names. So every key a module mentions must be in the first part or in
// a part named by every deferred load that reaches the module.
//
//   node scripts/check-text-parts.mjs
//
// A key is any string literal equal to a dictionary key, and the fixed head
// of a template literal (`report.status.${s}`) or a literal ending in "."
// that opens one; only the texts' namespaces are split, so the check works
// on namespaces and also names the key that brought each one in.
import { readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import ts from 'typescript';
import { compilerOptions } from './check-circles.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..');

export const FIRST = 'first';

// Every leaf key of a dictionary ("ns.key", "ns.group.key").
export function dictionaryKeys(dict, prefix = '', out = new Set()) {
  for (const [k, v] of Object.entries(dict)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.add(key);
    else if (v && typeof v === 'object') dictionaryKeys(v, key, out);
  }
  return out;
}

// Checks the part list against the dictionary's namespaces: each in
// exactly one part, a part "first", no unknown namespace.
export function partProblems(parts, namespaces) {
  const problems = [];
  if (!Array.isArray(parts[FIRST])) problems.push(`no part "${FIRST}"`);
  const owner = new Map();
  for (const [part, list] of Object.entries(parts)) {
    if (!Array.isArray(list)) {
      problems.push(`part ${part}: not a list of namespaces`);
      continue;
    }
    for (const ns of list) {
      if (!namespaces.includes(ns)) problems.push(`part ${part}: ${ns} is not a namespace of the dictionaries`);
      else if (owner.has(ns)) problems.push(`namespace ${ns} is in both ${owner.get(ns)} and ${part}`);
      else owner.set(ns, part);
    }
  }
  for (const ns of namespaces) if (!owner.has(ns)) problems.push(`namespace ${ns} is in no part`);
  return problems;
}

const isString = (n) => ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n);

// What one module holds: the keys it mentions (with the namespace each
// needs), the modules it loads with its own code, and its deferred loads
// with the parts each names.
export function scanModule(text, fileName, keys, namespaces) {
  const kind = fileName.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, kind);
  const nsSet = new Set(namespaces);
  const used = [];
  const imports = [];
  const deferredLoads = [];
  const mention = (s) => {
    const dot = s.indexOf('.');
    if (dot <= 0) return;
    const ns = s.slice(0, dot);
    if (!nsSet.has(ns)) return;
    if (keys.has(s) || s.endsWith('.')) used.push({ key: s, ns });
  };
  const dynamicTarget = (node) =>
    ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword && node.arguments[0] && isString(node.arguments[0]) ? node.arguments[0].text : null;
  const inDeferred = new Set();
  const visit = (node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      // A type-only import brings no code.
      if (!node.importClause?.isTypeOnly) imports.push(node.moduleSpecifier.text);
      return;
    }
    if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      if (!node.isTypeOnly) imports.push(node.moduleSpecifier.text);
      return;
    }
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === 'deferred') {
      const [load, ...rest] = node.arguments;
      const targets = [];
      const findImports = (n) => {
        const t = dynamicTarget(n);
        if (t) {
          targets.push(t);
          inDeferred.add(n);
        }
        ts.forEachChild(n, findImports);
      };
      if (load) findImports(load);
      const parts = rest.filter(isString).map((a) => a.text);
      for (const target of targets) deferredLoads.push({ target, parts, line: file.getLineAndCharacterOfPosition(node.getStart()).line + 1 });
      for (const a of rest) visit(a);
      if (load) ts.forEachChild(load, visit);
      return;
    }
    const target = dynamicTarget(node);
    // A module fetched later by code of this one finds this module's texts
    // already loaded.
    if (target && !inDeferred.has(node)) imports.push(target);
    if (isString(node)) mention(node.text);
    else if (ts.isTemplateExpression(node)) mention(node.head.text);
    ts.forEachChild(node, visit);
  };
  visit(file);
  return { used, imports, deferredLoads };
}

// Walks the page from its entry module. Each module is checked under every
// set of parts it can run with; the answer lists each text a module uses
// that some way of reaching it does not load.
export function checkTextParts({ entry, parts, dict, options = compilerOptions(), read = (f) => readFileSync(f, 'utf8') }) {
  const namespaces = Object.keys(dict);
  const keys = dictionaryKeys(dict);
  const problems = partProblems(parts, namespaces);
  const partOf = new Map();
  for (const [part, list] of Object.entries(parts)) if (Array.isArray(list)) for (const ns of list) partOf.set(ns, part);
  const host = ts.createCompilerHost(options);
  const scans = new Map();
  const resolveFrom = (name, from) => {
    const found = ts.resolveModuleName(name, from, options, host).resolvedModule;
    if (!found || found.isExternalLibraryImport) return null;
    const file = resolve(found.resolvedFileName);
    return /\.(ts|tsx)$/.test(file) && !file.endsWith('.d.ts') ? file : null;
  };
  const scan = (file) => {
    if (!scans.has(file)) scans.set(file, scanModule(read(file), file, keys, namespaces));
    return scans.get(file);
  };
  // (module, loaded parts) pairs already walked.
  const seen = new Set();
  const queue = [{ file: resolve(entry), loaded: [FIRST] }];
  const reported = new Set();
  let modules = 0;
  while (queue.length > 0) {
    const { file, loaded } = queue.shift();
    const id = `${file}\n${loaded.join(',')}`;
    if (seen.has(id)) continue;
    seen.add(id);
    modules += 1;
    const s = scan(file);
    const have = new Set(loaded);
    for (const { key, ns } of s.used) {
      const part = partOf.get(ns);
      if (!part || have.has(part)) continue;
      const msg = `${relative(resolve(ui, '..'), file)}: ${key} is in part ${part}, not loaded with ${loaded.join(' + ')}`;
      if (!reported.has(msg)) {
        reported.add(msg);
        problems.push(msg);
      }
    }
    for (const name of s.imports) {
      const to = resolveFrom(name, file);
      if (to) queue.push({ file: to, loaded });
    }
    for (const { target, parts: named, line } of s.deferredLoads) {
      for (const p of named) if (!(p in parts)) problems.push(`${relative(resolve(ui, '..'), file)}:${line}: deferred load names part ${p}, which does not exist`);
      const to = resolveFrom(target, file);
      if (to) queue.push({ file: to, loaded: [...new Set([...loaded, ...named])].sort() });
    }
  }
  return { problems, modules };
}

function main() {
  const dict = JSON.parse(readFileSync(join(ui, 'locales', 'pl.json'), 'utf8'));
  const parts = JSON.parse(readFileSync(join(ui, 'locales', 'parts.json'), 'utf8'));
  const { problems, modules } = checkTextParts({ entry: resolve(ui, '../src-dashboard/main.tsx'), parts, dict });
  if (problems.length === 0) {
    console.log(`check-text-parts: ${modules} module visits, every text in a loaded part`);
    return 0;
  }
  for (const p of problems) console.error(p);
  console.error(`check-text-parts: ${problems.length} problem(s)`);
  return 1;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) process.exit(main());
