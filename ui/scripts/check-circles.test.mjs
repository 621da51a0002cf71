// The circle check on small trees: each way one module can reach another
// closes a circle, what is no import does not, and the report names the
// path around it.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const checker = join(dirname(fileURLToPath(import.meta.url)), 'check-circles.mjs');

const made = [];
after(() => made.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

function tree(files) {
  const root = mkdtempSync(join(tmpdir(), 'qvx-circles-'));
  made.push(root);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return root;
}

function check(root) {
  const run = spawnSync(process.execPath, [checker, root], { encoding: 'utf8' });
  return { code: run.status, out: run.stdout + run.stderr };
}

test('each kind of import closes a circle', () => {
  const closers = {
    'a plain import': "import { b } from './b/b';",
    'a type-only import': "import type { B } from './b/b';",
    're-export': "export * from './b/b';",
    'a dynamic import': "export const load = () => import('./b/b');",
    'an import type in a type': "export type B = import('./b/b').B;",
  };
  for (const [kind, line] of Object.entries(closers)) {
    const root = tree({
      'a/a.tsx': "import { c } from '../c';\nexport const a = c;\n",
      'c.ts': `${line}\nexport const c = 1;\n`,
      'b/b.ts': "import { a } from '../a/a';\nexport type B = number;\nexport const b = a;\n",
      'b/index.ts': "export const free = 1;\n",
    });
    const { code, out } = check(root);
    assert.equal(code, 1, kind);
    assert.match(out, /import circle of 3 modules: /, kind);
    // The path runs around the circle and back to where it started.
    const path = out.match(/modules: (.*)/)[1].split(' -> ');
    assert.equal(path.length, 4, kind);
    assert.equal(path[0], path[3], kind);
    assert.deepEqual(path.slice(0, 3).sort(), ['a/a.tsx', 'b/b.ts', 'c.ts'], kind);
  }
});

test('what is not an import between our modules closes none', () => {
  const root = tree({
    'a.ts': "// import { b } from './b';\nexport const s = \"import { b } from './b'\";\nimport React from 'react';\nimport './style.css';\nexport const a = 1;\n",
    'b.ts': "import { a } from './a';\nexport const b = a;\n",
  });
  const { code, out } = check(root);
  assert.equal(code, 0, out);
  assert.match(out, /2 modules, no import circle/);
});

test('two circles are both named, the larger first', () => {
  const root = tree({
    'x.ts': "import './y';\n",
    'y.ts': "import './x';\n",
    'p.ts': "import './q';\n",
    'q.ts': "import './r';\n",
    'r.ts': "import './p';\n",
  });
  const { code, out } = check(root);
  assert.equal(code, 1);
  const lines = out.split('\n').filter((l) => l.startsWith('import circle'));
  assert.equal(lines.length, 2);
  assert.match(lines[0], /of 3 modules: p\.ts -> q\.ts -> r\.ts -> p\.ts$/);
  assert.match(lines[1], /of 2 modules: x\.ts -> y\.ts -> x\.ts$/);
});

test("the dashboard's and the pages' modules hold no circle", () => {
  const run = spawnSync(process.execPath, [checker], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});
