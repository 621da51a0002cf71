import { describe, expect, it } from 'vitest';
import { resolveLink } from '../project/model';
import { agentHints, closedRows, hasHint, isDoneColumn, openRows, undoTickPlan } from './model';
import type { ProjectTasks, Task, Tasks } from '../../api/records';

const task = (text: string, done = false, links: string[] = []): Task => ({ done, text, assignee: null, tags: [], priority: null, due: null, links });
const board = (project: string, columns: [string, Task[]][]): ProjectTasks => ({
  project,
  path: `/w/${project}/TASKS.md`,
  tasks: { columns: columns.map(([title, tasks]) => ({ title, tasks })) },
});

const alpha = board('Alpha', [
  ['To do', [task('a1'), task('a2', true)]],
  ['✅ Done', [task('a3', true), task('a4'), task('a5', true)]],
]);
const beta = board('Beta', [['Ideas', [task('b1'), task('b2', true)]]]);
const gamma = board('Gamma', [
  ['Done', [task('g1', true)]],
  ['Later', [task('g2')]],
]);

describe('done columns', () => {
  it.each([
    ['Done', true],
    ['  ✅ gotowe ', true],
    ['ZAKOŃCZONE', true],
    ['Done ✅', false],
    ['Not done', false],
    ['Completed tasks', false],
  ])('%s → %s', (title, want) => expect(isDoneColumn(title)).toBe(want));
});

describe('my task rows', () => {
  it('lists every unticked task in board order, done columns included, with the end of the first done column as target', () => {
    const rows = openRows([alpha, beta, gamma]);
    expect(rows.map((r) => [r.task.text, r.column, r.index, r.done ?? null])).toEqual([
      ['a1', 'To do', 0, { column: '✅ Done', index: 3 }],
      ['a4', '✅ Done', 1, { column: '✅ Done', index: 3 }],
      ['b1', 'Ideas', 0, null],
      ['g2', 'Later', 0, { column: 'Done', index: 1 }],
    ]);
    expect(rows[0].folder).toBe('/w/Alpha');
    expect(new Set(rows.map((r) => r.id)).size).toBe(rows.length);
  });

  it('lists ticked tasks of done columns first, then of open columns, from the bottom of the last board up', () => {
    const rows = closedRows([alpha, beta, gamma]);
    expect(rows.map((r) => [r.task.text, r.reopen ?? null])).toEqual([
      ['g1', { column: 'Later', index: 0 }],
      ['a5', { column: 'To do', index: 0 }],
      ['a3', { column: 'To do', index: 0 }],
      ['b2', null],
      ['a2', null],
    ]);
  });

  it('a done column without an open column beside it cannot be reopened into', () => {
    expect(closedRows([board('Solo', [['Done', [task('x', true)]]])])[0].reopen).toBeUndefined();
  });
});

describe('agent hints', () => {
  const cards = [
    {
      project: 'Alpha',
      suggestions: [
        { kind: 'task_done', path: '  a1 ', decision: null },
        { kind: 'task_done', path: 'a4', decision: 'accepted' },
        { kind: 'fact', path: 'a1' },
      ],
    },
    { project: 'Beta', suggestions: 'broken' },
  ];
  it('match by project and trimmed text, undecided task_done suggestions only', () => {
    const hints = agentHints(cards);
    const rows = openRows([alpha, beta]);
    expect(rows.filter((r) => hasHint(hints, r)).map((r) => r.task.text)).toEqual(['a1']);
  });
  it('a failed or foreign answer gives none', () => {
    expect(agentHints(null).size).toBe(0);
    expect(agentHints({ project: 'Alpha' }).size).toBe(0);
  });
});

describe('undo of the last tick', () => {
  const row = openRows([alpha])[0]; // a1, To do #0
  const last = { row, landed: { column: '✅ Done', index: 3 } };
  const after = (columns: [string, Task[]][]): Tasks => ({ columns: columns.map(([title, tasks]) => ({ title, tasks })) });

  it.each<[string, Tasks, unknown]>([
    ['the task where the tick put it', after([['To do', [task('a2', true)]], ['✅ Done', [task('a3', true), task('a4'), task('a5', true), task('a1', true)]]]), { from: { column: '✅ Done', index: 3 }, to: { column: 'To do', index: 0 } }],
    ['moved within the done column: found by text', after([['To do', []], ['✅ Done', [task('a1', true), task('a3', true)]]]), { from: { column: '✅ Done', index: 0 }, to: { column: 'To do', index: 0 } }],
    ['the task was edited', after([['To do', []], ['✅ Done', [task('a1 edited', true)]]]), { changed: true }],
    ['the done column was renamed', after([['To do', []], ['Done', [task('a1', true)]]]), { changed: true }],
    ['the former column is gone', after([['Doing', []], ['✅ Done', [task('a1', true)]]]), { changed: true }],
  ])('%s', (_name, now, want) => {
    expect(undoTickPlan(now, last)).toEqual(want);
  });

  it('goes back no further than the end of its former column', () => {
    const deep = { row: { ...row, index: 5 }, landed: { column: '✅ Done', index: 0 } };
    expect(undoTickPlan(after([['To do', [task('z')]], ['✅ Done', [task('a1', true)]]]), deep)).toEqual({ from: { column: '✅ Done', index: 0 }, to: { column: 'To do', index: 1 } });
  });
});

describe('task links', () => {
  const files = [
    { group: 'notes', name: 'Plan.md', path: '/w/A/notes/Plan.md' },
    { group: 'root', name: 'plan.md', path: '/w/A/plan.md' },
    { group: 'sources', name: 'plan.pdf', path: '/w/A/sources/plan.pdf' },
    { group: 'deliverables', name: 'report.md', path: '/w/A/deliverables/report.md' },
    { group: 'deliverables', name: 'b.md', path: '/w/A/deliverables/b.md' },
    { group: 'deliverables', name: 'a.md', path: '/w/A/deliverables/x/a.md' },
  ];
  it.each([
    ['a bare name prefers root over notes', 'plan', '/w/A/plan.md'],
    ['a bare name is case-insensitive', 'REPORT', '/w/A/deliverables/report.md'],
    ['a whole file name', 'plan.pdf', '/w/A/sources/plan.pdf'],
    ['a path ending', 'deliverables/report', '/w/A/deliverables/report.md'],
    ['a path ending with the extension', 'Notes/Plan.md', '/w/A/notes/Plan.md'],
    ['a group and a name when the path does not end so', 'deliverables/a', '/w/A/deliverables/x/a.md'],
    ['nothing', 'missing', null],
  ])('%s', (_name, link, want) => {
    expect(resolveLink(link, files)?.path ?? null).toBe(want);
  });
});
