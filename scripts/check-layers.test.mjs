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

// The libraries the build declares, against a tree whose includes all run down.
const down = {
  'src/util/fs.h': '#pragma once\n',
  'src/app_state.h': '#pragma once\n#include "util/fs.h"\n',
  'src/workspace/tasks.h': '#pragma once\n#include "app_state.h"\n',
  'src/notes/notes.h': '#pragma once\n#include "app_state.h"\n',
  'src/commands.cpp': '#include "workspace/tasks.h"\n#include "util/fs.h"\n',
  'cli/tool.cpp': '#include "workspace/tasks.h"\n',
};
const calls = {
  util: 'qvx_component(qvx_util NODES util\n  LINK ${LIBS} m)',
  app_state: 'qvx_component(qvx_app_state NODES app_state SOURCES app_state.cpp DEPENDS qvx_util)',
  workspace: 'qvx_component(qvx_workspace NODES workspace DEPENDS qvx_app_state)',
  notes: 'qvx_component(qvx_notes NODES notes DEPENDS qvx_app_state)',
  shell: '# The shell.\nqvx_component(qvx_shell NODES commands SOURCES commands.cpp\n  DEPENDS qvx_workspace # the model\n  qvx_util)',
};
const withLibs = (changes, files = {}) =>
  tree({ ...down, ...files, 'src/CMakeLists.txt': Object.values({ ...calls, ...changes }).join('\n') + '\n' });

test('each library depends on exactly the lower libraries whose headers it includes', () => {
  const cases = [
    ['as declared', {}, []],
    ['a missing dependency', { shell: 'qvx_component(qvx_shell NODES commands DEPENDS qvx_workspace)' },
      ['src/commands.cpp:2: library qvx_shell does not depend on qvx_util, whose header this includes']],
    ['one on a higher layer', { notes: 'qvx_component(qvx_notes NODES notes DEPENDS qvx_app_state qvx_shell)' },
      ['src/CMakeLists.txt: library qvx_notes (layer 3) depends on qvx_shell (layer 4), a higher layer',
        'src/CMakeLists.txt: library qvx_notes depends on qvx_shell but includes none of its headers']],
    ['one it includes nothing of', { workspace: 'qvx_component(qvx_workspace NODES workspace DEPENDS qvx_app_state qvx_util)' },
      ['src/CMakeLists.txt: library qvx_workspace depends on qvx_util but includes none of its headers']],
    ['an unknown library', { notes: 'qvx_component(qvx_notes NODES notes DEPENDS qvx_app_state qvx_nope)' },
      ['src/CMakeLists.txt: library qvx_notes depends on qvx_nope, which no qvx_component declares']],
    ['a node in no library', { notes: '' }, ['node notes is in no library: add it to a qvx_component call']],
    ['a node in two', { notes: 'qvx_component(qvx_notes NODES notes workspace DEPENDS qvx_app_state)' },
      ['src/CMakeLists.txt: node workspace is in both qvx_workspace and qvx_notes']],
  ];
  for (const [name, changes, errors] of cases) assert.deepEqual(check(withLibs(changes), opts()).errors, errors, name);
});

test('two libraries of one layer that include each other are named as a ring', () => {
  const ring = { 'src/workspace/report.h': '#pragma once\n#include "notes/notes.h"\n', 'src/notes/notes.h': '#pragma once\n#include "workspace/tasks.h"\n' };
  const r = check(withLibs({
    workspace: 'qvx_component(qvx_workspace NODES workspace DEPENDS qvx_app_state qvx_notes)',
    notes: 'qvx_component(qvx_notes NODES notes DEPENDS qvx_workspace)',
  }, ring), opts());
  assert.deepEqual(r.errors, ['libraries qvx_notes qvx_workspace depend on each other: make them one']);
  // One library holding both is the cut.
  const one = check(withLibs({ workspace: 'qvx_component(qvx_workspace NODES workspace notes DEPENDS qvx_app_state)', notes: '' }, ring), opts());
  assert.deepEqual(one.errors, []);
});
