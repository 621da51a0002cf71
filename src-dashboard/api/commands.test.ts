import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../ui/src/bridge';
import { setActiveTranslator } from '../../ui/src/i18n';
import { fakeBackEnd, useLocale } from '../../ui/src/testing';
import * as api from './commands';

afterEach(() => {
  setTransport(null);
  setActiveTranslator(null);
});

const HELPERS = new Set([
  'parseFrontmatter', 'relativeTime', 'relativeTimeMs', 'daysUntil', 'fileStatusLabel', 'worded', 'localizeDayItem',
  'isConfident', 'ulvoErrorCode', 'vembleKeys', 'vembleSyncAll', 'runActivityUndo',
]);

describe('command functions', () => {
  it('each calls a command of the back end table', async () => {
    const table = readFileSync(resolve(__dirname, '../../src/commands.cpp'), 'utf8');
    const known = new Set([...table.matchAll(/\{"([a-z_]+)", K::/g)].map((m) => m[1]));
    const be = fakeBackEnd((name) => ({
      ok: true,
      value: name === 'daily_overview' ? { now: [], waiting_on: [], week: [], since: [] } : null,
    }));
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
  ] as const)('%s(%j) calls %s', async (fn, params, name, args) => {
    const be = fakeBackEnd();
    await (api[fn] as (...a: unknown[]) => Promise<unknown>)(...params);
    expect(be.calls).toEqual([{ name, args }]);
  });

  it('words the daily overview in the page language', async () => {
    useLocale('en');
    const it1 = { title: 'raw', meta: 'm', title_msg: { key: 'day.deadline', args: { project: 'Alpha' } }, meta_msg: null };
    const it2 = { title: 'kept', meta: 'kept too', title_msg: { key: 'day.noSuchKey' } };
    fakeBackEnd(() => ({ ok: true, value: { now: [it1], waiting_on: [], week: [it2], since: [], today: '2024-05-01' } }));
    const o = await api.dailyOverview(100);
    expect(o.now[0]).toMatchObject({ title: 'Deadline of Alpha', meta: 'm' });
    expect(o.week[0]).toMatchObject({ title: 'kept', meta: 'kept too' });
    expect(o.today).toBe('2024-05-01');
    expect('beyond' in o).toBe(false);
    // The one item ahead is a record of its own, not a list.
    fakeBackEnd(() => ({ ok: true, value: { now: [], waiting_on: [], week: [], since: [], beyond: it1 } }));
    expect((await api.dailyOverview(0)).beyond).toMatchObject({ title: 'Deadline of Alpha' });
  });
});

describe('helpers', () => {
  const now = 1_700_000_000_000;
  it.each([
    [null, ''],
    [0, ''],
    [now / 1000 + 30, 'just now'],
    [now / 1000 - 59, 'just now'],
    [now / 1000 - 90, '1 min ago'],
    [now / 1000 - 7200, '2 h ago'],
    [now / 1000 - 36 * 3600, 'yesterday'],
    [now / 1000 - 50 * 3600, '2 days ago'],
  ])('relativeTime(%s)', (t, text) => {
    useLocale('en');
    expect(api.relativeTime(t, now)).toBe(text);
  });

  it('relativeTimeMs counts whole seconds and treats a missing time as none', () => {
    useLocale('pl');
    expect(api.relativeTimeMs(now - 90_500, now)).toBe('1 min temu');
    expect(api.relativeTimeMs(undefined, now)).toBe('');
  });

  it('daysUntil rounds up and rejects what does not parse', () => {
    const at = Date.parse('2024-05-01T12:00:00Z');
    expect(api.daysUntil('2024-05-03', at)).toBe(2);
    expect(api.daysUntil('2024-05-01T13:00:00Z', at)).toBe(1);
    expect(api.daysUntil('2024-04-30', at)).toBe(-1);
    expect(api.daysUntil('soon', at)).toBeNull();
    expect(api.daysUntil(null, at)).toBeNull();
  });

  it.each([
    ['---\ntitle: "Plan"\nstatus: draft\n---\nBody', { title: 'Plan', status: 'draft' }, 'Body'],
    ['---\n- item: x\n  nested: y\n:odd\nempty:\nurl: http://a:b\nk: one\nk: two\n---\n', { url: 'http://a:b', k: 'two' }, ''],
    ["---\nq: 'it'\n---", { q: 'it' }, ''],
    ['no front matter', {}, 'no front matter'],
    ['---\nunclosed: yes\n', {}, '---\nunclosed: yes\n'],
  ])('parseFrontmatter %#', (text, fm, body) => {
    expect(api.parseFrontmatter(text)).toEqual({ fm, body });
  });

  it('worded falls back when the dictionary cannot word the message', () => {
    useLocale('en');
    expect(api.worded({ key: 'day.milestone', args: { label: 'Beta' } }, 'fb')).toBe('Milestone: Beta');
    expect(api.worded(null, 'fb')).toBe('fb');
    expect(api.worded({ key: 'day.nothing' }, 'fb')).toBe('fb');
    expect(api.worded({ key: 'day' }, 'fb')).toBe('fb');
  });

  it('labels, confidence, judging-service codes and storage keys', () => {
    expect(api.fileStatusLabel('review')).toBe('status.file.review');
    expect(api.fileStatusLabel('weird')).toBe('weird');
    expect(api.fileStatusLabel(undefined)).toBe('status.file.none');
    expect([0.69, 0.7, 1].map((c) => api.isConfident({ confidence: c }))).toEqual([false, true, true]);
    expect(api.isConfident({})).toBe(false);
    expect(api.ulvoErrorCode('rate_limited')).toBe('rate_limited');
    expect(api.ulvoErrorCode('outside_workspace')).toBeNull();
    expect(api.vembleKeys()).toEqual({ lastSync: 'qvx.vembleLastSync', conflicts: 'qvx.vembleConflicts' });
    expect(api.vembleKeys('/w')).toEqual({ lastSync: 'qvx.vembleLastSync:/w', conflicts: 'qvx.vembleConflicts:/w' });
  });

  it('vembleSyncAll syncs every live project and lists failures by project', async () => {
    useLocale('en');
    const folders = [
      { name: 'A', path: '/w/A', isProject: true, status: 'active' },
      { name: 'notes', path: '/w/notes', isProject: false, status: null },
      { name: 'B', path: '/w/B', isProject: true, status: 'done' },
      { name: 'Old', path: '/w/Old', isProject: true, status: 'archived' },
      { name: 'C', path: '/w/C', isProject: true, status: null },
    ];
    const be = fakeBackEnd((name, args) => {
      if (name === 'workspace_folders') return { ok: true, value: folders };
      if (args.project === '/w/B') return { ok: false, error: 'not_signed_in' };
      const errors = args.project === '/w/C' ? ['x.md: upload failed'] : [];
      return { ok: true, value: { uploaded: 1, downloaded: 2, deleted: 0, conflicts: 1, errors } };
    });
    const { report, errors } = await api.vembleSyncAll();
    expect(be.calls.map((c) => c.args.project ?? c.name)).toEqual(['workspace_folders', '/w/A', '/w/B', '/w/C']);
    expect(report).toEqual({
      uploaded: 2, downloaded: 4, deleted: 0, conflicts: 2,
      errors: ['B: No connected account — connect it in Settings.', 'C/x.md: upload failed'],
    });
    expect(errors).toEqual(report.errors);
  });
});
