import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../ui/src/bridge';
import { setActiveTranslator } from '../../ui/src/i18n';
import { fakeBackEnd } from '../../ui/src/testing';
import * as api from './commands';

afterEach(() => {
  setTransport(null);
  setActiveTranslator(null);
});

// Functions that run a command named elsewhere, not one of their own.
const HELPERS = new Set(['runActivityUndo']);

describe('command functions', () => {
  it('each calls a command of the back end table', async () => {
    const table = readFileSync(resolve(__dirname, '../../src/commands.cpp'), 'utf8');
    const known = new Set([...table.matchAll(/\{"([a-z_]+)", K::/g)].map((m) => m[1]));
    const be = fakeBackEnd(() => ({ ok: true, value: null }));
    const fns = Object.entries(api).filter(([k, v]) => typeof v === 'function' && !HELPERS.has(k));
    for (const [, fn] of fns) await (fn as (...a: unknown[]) => Promise<unknown>)({});
    const unknownNames = be.calls.map((c) => c.name).filter((n) => !known.has(n));
    expect(unknownNames).toEqual([]);
    expect(be.calls).toHaveLength(fns.length);
  });

  const item = { project: 'P', kind: 'fact', relPath: 'knowledge/a.md', at: '2024-05-01', reason: 'why', extra: 1 };
  it.each([
    ['readFile', ['/w/a.md'], 'read_local_file', { path: '/w/a.md' }],
    ['writeFile', ['/w/a.md', 'x'], 'write_local_file', { path: '/w/a.md', content: 'x' }],
    ['deleteFile', ['/w/a.md'], 'delete_local_file', { path: '/w/a.md' }],
    ['listDirAt', ['/w'], 'list_dir', { path: '/w' }],
    ['activityList', [], 'activity_list', { limit: null }],
    ['activityList', [5], 'activity_list', { limit: 5 }],
    ['frictionEntries', [], 'friction_entries', { days: null }],
    ['generateFrictionReport', [7], 'generate_friction_report', { days: 7 }],
    ['captureNote', ['t'], 'capture_note', { text: 't', url: null }],
    ['promoteFact', ['P', 'f.md'], 'promote_fact', { project: 'P', file: 'f.md', asName: null }],
    ['addComment', ['/w/a.md', 'hi'], 'add_comment', { filePath: '/w/a.md', text: 'hi', anchor: null }],
    ['moveTask', ['/w/P', 'Todo', 0, 'Done', 2], 'move_task', { path: '/w/P', fromColumn: 'Todo', fromIndex: 0, toColumn: 'Done', toIndex: 2 }],
    ['pageFeedback', [{ collectionId: 1, pageId: 2, version: 3, paragraphIndex: 0, anchor: 'a', kind: 'outdated' }], 'page_feedback',
      { collectionId: 1, pageId: 2, version: 3, paragraphIndex: 0, anchor: 'a', kind: 'outdated' }],
    ['dismissReturned', [item], 'dismiss_returned', { project: 'P', kind: 'fact', relPath: 'knowledge/a.md', at: '2024-05-01' }],
    ['keepReturnedPrivate', [item], 'keep_returned_private', { project: 'P', relPath: 'knowledge/a.md' }],
    ['taskFromReturned', [item], 'task_from_returned', { project: 'P', kind: 'fact', relPath: 'knowledge/a.md', at: '2024-05-01', reason: 'why' }],
    ['runActivityUndo', [{ cmd: 'undo_task_move', args: { path: 'p' } }], 'undo_task_move', { path: 'p' }],
    ['agentStart', ['t1', 'claude', 24, 80, null, 's1'], 'agent_start', { id: 't1', tool: 'claude', rows: 24, cols: 80, cwd: null, sessionId: 's1' }],
    ['agentResize', ['t1', 30, 100], 'agent_resize', { id: 't1', rows: 30, cols: 100 }],
    ['agentInput', ['t1', 'y'], 'agent_input', { id: 't1', data: 'y' }],
    ['agentChat', ['/w/a.md', 'hi', null], 'agent_chat', { filePath: '/w/a.md', message: 'hi', sessionId: null }],
    ['transcriptTail', ['t1', 's1'], 'transcript_tail', { id: 't1', sessionId: 's1' }],
    ['listSlashCommands', [null], 'list_slash_commands', { cwd: null }],
    ['setReportRecipient', [3, null], 'set_report_recipient', { groupId: 3, userId: null }],
    ['setUiLocale', ['en'], 'set_ui_locale', { locale: 'en' }],
  ] as const)('%s(%j) calls %s', async (fn, params, name, args) => {
    const be = fakeBackEnd();
    await (api[fn] as (...a: unknown[]) => Promise<unknown>)(...params);
    expect(be.calls).toEqual([{ name, args }]);
  });
});
