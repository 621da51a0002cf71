import { describe, expect, it } from 'vitest';
import {
  cardId,
  curatorDecisions,
  decidedSecs,
  factState,
  feedStatement,
  handedLine,
  deleteArgs,
  deleteOptions,
  dragBoard,
  dragOver,
  dropToMove,
  groupByStatus,
  filterFiles,
  inlineParts,
  isEmptyProject,
  orphanLink,
  projectFolder,
  resolveLink,
  sharingMode,
  taskStats,
  typeTag,
} from './model';
import { useLocale } from '../../../ui/src/testing';
import type { FolderFile, ProjectFacts, SharedFact, TaskColumn } from '../../api/records';

const task = (text: string, done = false) => ({ done, text, assignee: null, tags: [], priority: null, due: null, links: [] });
const COLUMNS: TaskColumn[] = [
  { title: 'To do', tasks: [task('a'), task('b'), task('c')] },
  { title: 'W trakcie', tasks: [task('d')] },
  { title: 'Done', tasks: [task('e', true)] },
];
const id = cardId;

describe('drop to move_task arguments', () => {
  const board = dragBoard(COLUMNS);
  it.each([
    ['same place', board, id('To do', 1), id('To do', 1), null],
    ['on its own column, already last', board, id('To do', 2), 'To do', null],
    ['down within the column', board, id('To do', 0), id('To do', 2), { fromColumn: 'To do', fromIndex: 0, toColumn: 'To do', toIndex: 2 }],
    ['up within the column', board, id('To do', 2), id('To do', 0), { fromColumn: 'To do', fromIndex: 2, toColumn: 'To do', toIndex: 0 }],
    ['on its own column: last', board, id('To do', 0), 'To do', { fromColumn: 'To do', fromIndex: 0, toColumn: 'To do', toIndex: 2 }],
    ['nothing under the pointer', board, id('To do', 0), null, null],
  ])('%s', (_name, b, active, over, want) => {
    expect(dropToMove(b, active, over)).toEqual(want);
  });

  it('takes the column and place the drag gave the card in the copy', () => {
    // Over the column itself: appended; then dropped on the column.
    const onColumn = dragOver(board, id('To do', 1), 'Done', false);
    expect(onColumn[2].ids).toEqual([id('Done', 0), id('To do', 1)]);
    expect(dropToMove(onColumn, id('To do', 1), 'Done')).toEqual({ fromColumn: 'To do', fromIndex: 1, toColumn: 'Done', toIndex: 1 });
    // Over a card's upper half: before it; over its lower half: after it.
    const before = dragOver(board, id('To do', 0), id('W trakcie', 0), false);
    expect(dropToMove(before, id('To do', 0), id('To do', 0))).toEqual({ fromColumn: 'To do', fromIndex: 0, toColumn: 'W trakcie', toIndex: 0 });
    const after = dragOver(board, id('To do', 0), id('W trakcie', 0), true);
    expect(after[0].ids).toEqual([id('To do', 1), id('To do', 2)]);
    expect(dropToMove(after, id('To do', 0), id('To do', 0))).toEqual({ fromColumn: 'To do', fromIndex: 0, toColumn: 'W trakcie', toIndex: 1 });
  });

  it('sends nothing after a card is dragged away and back to its place', () => {
    const away = dragOver(board, id('To do', 1), id('Done', 0), false);
    const back = dragOver(away, id('To do', 1), id('To do', 2), false);
    expect(back[0].ids).toEqual(board[0].ids);
    expect(dropToMove(back, id('To do', 1), id('To do', 1))).toBeNull();
  });

  it('keeps the copy unchanged while over its own column', () => {
    expect(dragOver(board, id('To do', 0), id('To do', 2), true)).toBe(board);
  });
});

describe('delete options', () => {
  const meta = { moved: false, no_access: false, cloud_id: null as number | null };
  it.each([
    ['moved away', { ...meta, moved: true, no_access: true, cloud_id: 4 }, 'active', true, false, 'moved'],
    ['no access', { ...meta, no_access: true, cloud_id: 4 }, 'active', true, false, 'cloud-stays'],
    ['never shared', meta, 'local', true, false, 'none'],
    ['local with a stale cloud id', { ...meta, cloud_id: 4 }, 'local', true, false, 'none'],
    ['shared, the owner', { ...meta, cloud_id: 4 }, 'active', true, true, 'retire'],
    ['shared, a member', { ...meta, cloud_id: 4 }, 'active', false, false, 'cloud-stays'],
    ['other organisation, the owner', { ...meta, cloud_id: 4 }, 'other-org', true, true, 'retire'],
    ['team project not yet published', meta, 'active', true, false, 'none'],
  ] as const)('%s', (_name, m, mode, owner, mayRetire, note) => {
    expect(deleteOptions(m, mode, owner)).toEqual({ mayRetire, note });
  });

  it.each([
    [{ mayRetire: true, note: 'retire' as const }, false, { retire: true, deleteLocal: false }],
    [{ mayRetire: true, note: 'retire' as const }, true, { retire: true, deleteLocal: true }],
    [{ mayRetire: false, note: 'cloud-stays' as const }, false, { retire: false, deleteLocal: true }],
    [{ mayRetire: false, note: 'none' as const }, false, { retire: false, deleteLocal: true }],
  ])('%o with the box %s asks for %o', (opts, box, want) => {
    expect(deleteArgs(opts, box)).toEqual(want);
  });

  it('tells the sharing mode from the project and the selected team', () => {
    expect(sharingMode({ sharing: null, team_id: 3 }, 3)).toBe('local');
    expect(sharingMode({ sharing: 'team', team_id: 3 }, 3)).toBe('active');
    expect(sharingMode({ sharing: 'team', team_id: 3 }, 5)).toBe('other-org');
    expect(sharingMode({ sharing: 'team', team_id: null }, null)).toBe('other-org');
  });
});

const file = (path: string, group: string, status: string | null = null): FolderFile => ({
  author: null,
  group,
  mtime: 0,
  name: path.slice(path.lastIndexOf('/') + 1),
  path,
  status,
  tags: [],
});

describe('link resolution', () => {
  const files = [
    file('/w/P/notes/plan.md', 'notes'),
    file('/w/P/deliverables/plan.md', 'deliverables'),
    file('/w/P/deliverables/Report.pdf', 'deliverables'),
    file('/w/P/sources/data.csv', 'sources'),
  ];
  it.each([
    ['plan', '/w/P/deliverables/plan.md'],
    [' PLAN ', '/w/P/deliverables/plan.md'],
    ['report.pdf', '/w/P/deliverables/Report.pdf'],
    ['notes/plan', '/w/P/notes/plan.md'],
    ['deliverables/report', '/w/P/deliverables/Report.pdf'],
    ['sources/data.csv', '/w/P/sources/data.csv'],
    ['missing', null],
    ['other/plan', null],
  ])('%s', (target, want) => {
    expect(resolveLink(target, files)?.path ?? null).toBe(want);
  });
});

describe('files section', () => {
  const files = [
    file('/w/P/a.md', 'root', 'custom'),
    file('/w/P/draft-notes/b.md', 'notes', 'done'),
    file('/w/P/c.md', 'root'),
    file('/w/P/d.md', 'root', 'review'),
    file('/w/P/e.md', 'root', 'draft'),
  ];
  it('groups the usual statuses first, others as met, no status last', () => {
    expect(groupByStatus(files).map((g) => [g.status, g.files.map((f) => f.name)])).toEqual([
      ['review', ['d.md']],
      ['draft', ['e.md']],
      ['done', ['b.md']],
      ['custom', ['a.md']],
      [null, ['c.md']],
    ]);
  });
  it('filters by name or path, so a word of the path matches whatever the status', () => {
    expect(filterFiles(files, ' Draft ').map((f) => f.name)).toEqual(['b.md']);
    expect(filterFiles(files, '')).toHaveLength(5);
  });
});

describe('empty project', () => {
  const P = '/home/u/ws/P';
  const file = (path: string, group = 'notes') => ({ path, group });
  const project = (change: Partial<Parameters<typeof isEmptyProject>[0]> = {}) => ({
    tasks: { columns: [{ title: 'To do', tasks: [] }] },
    files: [],
    meta: { private_facts: [], team_fact_files: [] },
    ...change,
  });
  it.each<[string, ReturnType<typeof project>, string, boolean]>([
    ['no tasks, no knowledge', project(), P, true],
    ['notes only, in a workspace under a knowledge folder', project({ files: [file('/home/u/knowledge/P/notes/a.md')] }), '/home/u/knowledge/P', true],
    ['a task', project({ tasks: { columns: [{ title: 'Done', tasks: [task('x', true)] }] } }), P, false],
    ['a file in the knowledge group', project({ files: [file(`${P}/a.md`, 'knowledge')] }), P, false],
    ['a file under a knowledge folder', project({ files: [file(`${P}/knowledge/a.md`, 'root')] }), P, false],
    ['a private fact card', project({ meta: { private_facts: ['a.md'], team_fact_files: [] } }), P, false],
    ['a shared fact card', project({ meta: { private_facts: [], team_fact_files: ['knowledge/a.md'] } }), P, false],
  ])('%s', (_name, record, folder, result) => {
    expect(isEmptyProject(record, folder)).toBe(result);
  });
});

describe('small derivations', () => {
  it('finds the project folder from its description file or folder', () => {
    expect(projectFolder('/w/P/_project.md')).toBe('/w/P');
    expect(projectFolder('/w/P/')).toBe('/w/P');
  });
  it.each([
    ['report.pdf', 'PDF'],
    ['sheet.xlsx', 'XLS'],
    ['Makefile', 'MAK'],
    ['trailing.', 'MD'],
  ])('type tag of %s is %s', (name, tag) => expect(typeTag(name)).toBe(tag));
  it('links an orphan by its path in the project, without .md', () => {
    expect(orphanLink('/w/P/deliverables/plan.md', '/w/P')).toBe('deliverables/plan');
    expect(orphanLink('/w/P/draft.pdf', '/w/P')).toBe('draft.pdf');
  });
  it('counts done tasks and tasks of the in-progress columns', () => {
    expect(taskStats(COLUMNS)).toEqual({ total: 5, done: 1, inProgress: 1 });
  });
  it('splits a status item into bold, code and wikilinks', () => {
    expect(inlineParts('**Now** run `make` see [[plan|the plan]] and [[x]]')).toEqual([
      { kind: 'bold', text: 'Now' },
      { kind: 'text', text: ' run ' },
      { kind: 'code', text: 'make' },
      { kind: 'text', text: ' see ' },
      { kind: 'link', target: 'plan', label: 'the plan' },
      { kind: 'text', text: ' and ' },
      { kind: 'link', target: 'x', label: 'x' },
    ]);
  });
});

describe('team knowledge', () => {
  const now = Date.parse('2026-03-20T12:00:00Z');
  const fact = (relPath: string, status: string, decidedAt: string | null): SharedFact => ({
    relPath,
    statement: '',
    status,
    sharedAt: null,
    sharedBy: null,
    decidedAt,
    returnedReason: null,
  });
  const record: ProjectFacts = {
    summary: { shared: 5, accepted: 2, pending: 1, rejected: 1, returned: 1 },
    facts: [
      fact('knowledge/a.md', 'accepted', '2026-03-19T08:00:00Z'),
      fact('knowledge/b.md', 'returned', '2026-03-10T00:00:00Z'),
      fact('knowledge/c.md', 'rejected', '2026-02-01T00:00:00Z'),
      fact('knowledge/d.md', 'pending', '2026-03-19T00:00:00Z'),
      fact('knowledge/e.md', 'accepted', 'not a date'),
      fact('knowledge/f.md', 'accepted', null),
    ],
  };
  it.each([
    ['2026-03-10T00:00:00Z', 1773100800],
    [1773100800, 1773100800],
    [1773100800123, 1773100800],
    ['not a date', null],
    [null, null],
    [undefined, null],
  ])('reads the decision time %j as %j', (v, secs) => {
    expect(decidedSecs(v)).toBe(secs);
  });
  it('keeps the decisions of the last fourteen days, not the pending ones', () => {
    expect(curatorDecisions(record, now).map((d) => [d.relPath, d.status])).toEqual([
      ['knowledge/a.md', 'accepted'],
      ['knowledge/b.md', 'returned'],
    ]);
  });
  it('finds a fact file state by its name', () => {
    expect(factState(record, 'd.md')).toBe('pending');
    expect(factState(record, 'a')).toBeNull();
    expect(factState(null, 'a.md')).toBeNull();
  });
});

describe('what the project handed to the curator', () => {
  const { t } = useLocale('en');
  const summary = (over: Partial<ProjectFacts['summary']>) => ({ shared: 0, accepted: 0, pending: 0, rejected: 0, returned: 0, ...over });
  it.each([
    [summary({}), 'Handed to the company: nothing yet'],
    [summary({ shared: 1 }), 'Handed to the company: 1 fact'],
    [summary({ shared: 5, accepted: 2, rejected: 1, returned: 2 }), 'Handed to the company: 5 facts · 2 accepted, 2 came back to you, 1 rejected'],
    [summary({ shared: 3, pending: 3 }), 'Handed to the company: 3 facts · 3 with the curator'],
  ])('%j reads %s', (s, line) => {
    expect(handedLine(t, s)).toBe(line);
  });

  it('gives a pill only to the knowledge folder file of that name', () => {
    const rec: ProjectFacts = { summary: summary({}), facts: [{ relPath: 'docs/knowledge/x.md', statement: '', status: 'accepted', sharedAt: null, sharedBy: null, decidedAt: null, returnedReason: null }] };
    expect(factState(rec, 'x.md')).toBeNull();
    expect(factState({ ...rec, facts: [{ ...rec.facts[0], relPath: 'knowledge/x.md' }] }, 'x.md')).toBe('accepted');
  });

  it.each([
    ['  The API is versioned.  ', 'The API is versioned'],
    ['Wait...', 'Wait...'],
    ['x'.repeat(90) + '.', 'x'.repeat(90)],
    ['a'.repeat(88) + ' b' + 'c'.repeat(10), 'a'.repeat(88) + '…'],
  ])('quotes %j as %j', (statement, quoted) => {
    expect(feedStatement(statement)).toBe(quoted);
  });
});
