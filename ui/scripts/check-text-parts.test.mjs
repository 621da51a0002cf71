// The text-part check on small pages: a text is found wherever a module
// can run without its part, through plain and deferred loads, and the
// dashboard itself has every text it uses in a part it loads.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkTextParts } from './check-text-parts.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');

const made = [];
after(() => made.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

function tree(files) {
  const root = mkdtempSync(join(tmpdir(), 'qvx-parts-'));
  made.push(root);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return root;
}

const dict = {
  common: { ok: 'OK' },
  tasks: { title: 'Tasks', state: { open: 'open', done: 'done' } },
  board: { title: 'Board' },
};
const parts = { first: ['common'], tasks: ['tasks'], board: ['board'] };
const options = { module: 99, moduleResolution: 100, jsx: 4 };

// A page whose entry defers the tasks screen with the parts given; the
// screen shows `body`.
function page(named, body, extra = {}) {
  const args = named.map((p) => `, '${p}'`).join('');
  return tree({
    'main.ts': `import { deferred } from './deferred';\nexport const Tasks = deferred(() => import('./tasks/Screen').then((m) => m.Screen)${args});\nexport const ok = t('common.ok');\n`,
    'deferred.ts': 'export function deferred(load: unknown, ...parts: string[]) { return [load, parts]; }\n',
    'tasks/Screen.ts': `import { label } from './model';\nexport function Screen() { return label + ${body}; }\n`,
    'tasks/model.ts': "export const label = 'x';\n",
    ...extra,
  });
}

function problems(root) {
  return checkTextParts({ entry: join(root, 'main.ts'), parts, dict, options }).problems;
}

test('a text is found missing wherever its part is not loaded', () => {
  const cases = [
    { why: 'the load names the part', named: ['tasks'], body: "t('tasks.title')", missing: [] },
    { why: 'the load names no part', named: [], body: "t('tasks.title')", missing: ['tasks.title'] },
    { why: 'another part is named', named: ['board'], body: "t('tasks.title')", missing: ['tasks.title'] },
    { why: 'the head of a template', named: [], body: 't(`tasks.state.${s}`)', missing: ['tasks.state.'] },
    { why: 'a key handed over as data', named: [], body: "({ key: 'tasks.state.open' }).key", missing: ['tasks.state.open'] },
    { why: 'a first-part text', named: [], body: "t('common.ok')", missing: [] },
    { why: 'a string that is no key', named: [], body: "'tasks.md' + 'board'", missing: [] },
  ];
  for (const c of cases) {
    const found = problems(page(c.named, c.body));
    assert.deepEqual(
      found.map((p) => p.match(/: (\S+) is in part/)?.[1]),
      c.missing,
      `${c.why}: ${found.join('; ')}`,
    );
  }
});

test('a module of the first screen may use only the first part', () => {
  const root = page(['tasks'], "t('tasks.title')", { 'tasks/model.ts': "export const label = 'x';\nexport const head = 'board.title';\n" });
  const found = problems(root);
  assert.equal(found.length, 1, found.join('; '));
  assert.match(found[0], /tasks[/\\]model\.ts: board\.title is in part board, not loaded with first \+ tasks/);
  // The same module imported by the entry runs with the first part only.
  const shared = page(['tasks', 'board'], "t('tasks.title')", {
    'main.ts': "import { head } from './tasks/model';\nexport const x = head;\n",
    'tasks/model.ts': "export const label = 'x';\nexport const head = t('board.title');\n",
  });
  assert.match(problems(shared).join('\n'), /board\.title is in part board, not loaded with first$/m);
});

test('a deferred load inside a deferred screen keeps the parts already loaded', () => {
  const files = {
    'tasks/Screen.ts': "import { deferred } from '../deferred';\nexport const Board = deferred(() => import('./Board'), 'board');\nexport function Screen() { return t('tasks.title'); }\n",
    'tasks/Board.ts': "export const b = [t('board.title'), t('tasks.title')];\n",
  };
  assert.deepEqual(problems(page(['tasks'], '', files)), []);
  // Loaded on its own, the board would miss the tasks' texts.
  const alone = page([], '', {
    ...files,
    'main.ts': "import { deferred } from './deferred';\nexport const Board = deferred(() => import('./tasks/Board'), 'board');\n",
  });
  assert.deepEqual(problems(alone).map((p) => p.match(/: (\S+) is in part/)?.[1]), ['tasks.title']);
});

test('the part list covers each namespace once and a load names real parts', () => {
  const root = page(['task'], "t('tasks.title')");
  const bad = { first: ['common', 'board'], tasks: ['tasks', 'board'], extra: ['nothing'] };
  const found = checkTextParts({ entry: join(root, 'main.ts'), parts: bad, dict, options }).problems.join('\n');
  assert.match(found, /namespace board is in both first and tasks/);
  assert.match(found, /part extra: nothing is not a namespace/);
  assert.match(found, /deferred load names part task, which does not exist/);
  const none = checkTextParts({ entry: join(root, 'main.ts'), parts: { first: ['common'], tasks: ['tasks'] }, dict, options }).problems.join('\n');
  assert.match(none, /namespace board is in no part/);
});

test('every text the dashboard uses is in a part loaded with it, in both languages', () => {
  const partsJson = JSON.parse(readFileSync(join(ui, 'locales', 'parts.json'), 'utf8'));
  for (const lang of ['pl', 'en']) {
    const d = JSON.parse(readFileSync(join(ui, 'locales', `${lang}.json`), 'utf8'));
    const { problems: found, modules } = checkTextParts({ entry: join(ui, '..', 'src-dashboard', 'main.tsx'), parts: partsJson, dict: d });
    assert.deepEqual(found, [], lang);
    assert.ok(modules > 100, `${lang}: only ${modules} modules reached from the entry`);
  }
});
