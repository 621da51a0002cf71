// The layer check on small trees: an include down passes, one back up fails
// with its file, line and nodes, a known arrow passes only while it exists,
// and the largest cycle is the ring the includes close.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { check, nodeOf } from './check-layers.mjs';

const made = [];
after(() => made.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

function tree(files) {
  const root = mkdtempSync(join(tmpdir(), 'qvx-layers-'));
  made.push(root);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return root;
}

const layers = [['util'], ['app_state'], ['workspace', 'notes'], ['commands', 'cli']];
const subnodes = ['sync/client'];
const rootModules = { event_names: 'events' };
const opts = (known = []) => ({ layers: [...layers, ['sync', 'sync/client', 'events']], known, subnodes, rootModules });

// util <- app_state <- workspace <- commands, plus one include back up from
// workspace to commands.
const base = {
  'src/util/fs.h': '#pragma once\n',
  'src/app_state.h': '#pragma once\n#include "util/fs.h"\n',
  'src/workspace/tasks.h': '#pragma once\n#include "app_state.h"\n#include <vector>\n',
  'src/workspace/tasks.cpp': '#include "workspace/tasks.h"\n// #include "commands.h" in a comment\n\n#include "commands.h"\n',
  'src/commands.h': '#pragma once\n#include "workspace/tasks.h"\n#include "util/fs.h"\n',
  'src/commands.cpp': '#include "commands.h"\n',
  'cli/tool.cpp': '#include "commands.h"\n',
};

test('files map to their folder, a listed sub-folder, or their root module', () => {
  const cases = {
    'workspace/tasks.cpp': 'workspace',
    'qvx_index/tokenizer/trie.cpp': 'qvx_index',
    'sync/client/client.h': 'sync/client',
    'sync/records.h': 'sync',
    'app_state.cpp': 'app_state',
    'event_names.h': 'events',
    'cli/qvx_search.cpp': 'cli',
  };
  for (const [file, node] of Object.entries(cases)) assert.equal(nodeOf(file, subnodes, rootModules), node, file);
});

test('an include back up fails with its file, line and the two nodes', () => {
  const r = check(tree(base), opts());
  assert.deepEqual(r.errors, ['src/workspace/tasks.cpp:4: workspace (layer 3) includes commands (layer 4), a higher layer']);
  assert.equal(r.backUp, 1);
});

test('a known arrow passes while it exists, and fails once it is gone', () => {
  const known = [{ from: 'workspace', to: 'commands', cut: 'split', arrows: ['workspace/tasks.cpp -> commands.h'] }];
  assert.deepEqual(check(tree(base), opts(known)).errors, []);

  const cut = { ...base, 'src/workspace/tasks.cpp': '#include "workspace/tasks.h"\n' };
  const r = check(tree(cut), opts(known));
  assert.equal(r.errors.length, 1);
  assert.match(r.errors[0], /known arrow workspace\/tasks\.cpp -> commands\.h .* no longer runs back up/);

  // Another file taking the same pair of nodes is a new arrow, not the listed one.
  const more = { ...base, 'src/workspace/list.cpp': '#include "commands.h"\n' };
  assert.deepEqual(check(tree(more), opts(known)).errors,
    ['src/workspace/list.cpp:1: workspace (layer 3) includes commands (layer 4), a higher layer']);
});

test('includes resolve beside the file first, and outside headers are no arrow', () => {
  const r = check(tree({
    'src/util/fs.h': '#pragma once\n',
    'src/notes/notes.cpp': '#include "notes.h"\n#include "sqlite3.h"\n',
    'src/notes/notes.h': '#pragma once\n',
    'src/workspace/notes.h': '#pragma once\n',
  }), opts());
  assert.deepEqual(r.errors, []);
  assert.equal(r.largest.length, 0);
});

test('a node without a layer is named', () => {
  const r = check(tree({ ...base, 'src/margin/terms.h': '#pragma once\n' }), opts());
  assert.deepEqual(r.errors.filter((e) => e.includes('margin')), ['node margin has no layer: add it to LAYERS']);
});

test('the largest cycle is the ring the includes close, sideways arrows included', () => {
  const ring = {
    ...base,
    'src/notes/notes.h': '#pragma once\n#include "workspace/tasks.h"\n',
    'src/workspace/report.h': '#pragma once\n#include "notes/notes.h"\n',
    'src/sync/client/client.h': '#pragma once\n#include "sync/knowledge.h"\n',
    'src/sync/knowledge.h': '#pragma once\n#include "sync/client/client.h"\n',
  };
  const known = [{ from: 'workspace', to: 'commands', cut: 'split', arrows: ['workspace/tasks.cpp -> commands.h'] }];
  const r = check(tree(ring), opts(known));
  assert.deepEqual(r.errors, []);
  assert.deepEqual(r.largest, ['commands', 'notes', 'workspace']);
});
