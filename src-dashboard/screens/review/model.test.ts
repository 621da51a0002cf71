import { describe, expect, it } from 'vitest';
import { askIsAbout, chooseVersions, isOwnFile, linkedTask, placeNotes, projectPlace, readFrontmatter, reviewMeta, sinceDay } from './model';

describe('review front matter', () => {
  it('reads key lines leniently and leaves the body after the closing line', () => {
    const r = readFrontmatter('---\nstatus: "review"\nauthor: \'@Ann\'\nreview_requested: 2026-12-14T10:00\n  nested: no\n---  \n# Body\n');
    expect(r.fields).toEqual({ status: 'review', author: '@Ann', review_requested: '2026-12-14T10:00' });
    expect(r.body).toBe('# Body\n');
    expect(reviewMeta(r.fields)).toEqual({ status: 'review', author: 'Ann', reviewer: null, requested: '2026-12-14' });
  });
  it.each([
    ['no opening line', '# Title\n---\n'],
    ['never closed', '---\nstatus: done\n# Title'],
  ])('%s: everything is body', (_name, text) => {
    expect(readFrontmatter(text)).toEqual({ fields: {}, body: text });
  });
});

describe('where a file sits in its project', () => {
  it.each([
    ['/w/P/deliverables/plan.md', '/w/P', 'deliverables/plan.md'],
    ['/w/P/notes/idea.md', '/w/P', 'notes/idea.md'],
    ['/w/P/sources/paper.md', '/w/P', 'sources/paper.md'],
    ['/w/P/brief.md', '/w/P', 'brief.md'],
    ['/w/P/drafts/x.md', '/w/P/drafts', 'x.md'],
  ])('%s', (path, folder, rel) => {
    expect(projectPlace(path)).toEqual({ folder, rel });
  });
});

describe('the task that links a file', () => {
  const t = (text: string, links: string[], done = false) => ({ done, text, assignee: null, tags: [], priority: null, due: null, links });
  const board = {
    columns: [
      { title: 'To do', tasks: [t('other', ['deliverables/else']), t('ticked', ['deliverables/plan'], true)] },
      { title: 'Review', tasks: [t('write the plan', ['Deliverables/Plan.md'])] },
      { title: 'Done', tasks: [t('old', [])] },
      { title: 'Later', tasks: [t('later', ['plan'])] },
    ],
  };
  it('is the first unticked task of an open column linking the file by its relative name', () => {
    expect(linkedTask(board, 'deliverables/plan.md')).toEqual({ column: 'Review', index: 0, text: 'write the plan', doneColumn: 'Done', doneCount: 1 });
  });
  it('may link by the last part alone', () => {
    expect(linkedTask(board, 'notes/plan.md')?.text).toBe('later');
  });
  it('is the one in review when tasks of other columns link the file too', () => {
    const both = {
      columns: [
        { title: 'To do', tasks: [t('Przygotować brief dla grafika', ['deliverables/plan-kampanii'])] },
        { title: ' W review ', tasks: [t('Plan kampanii', ['deliverables/plan-kampanii'])] },
        { title: 'Done', tasks: [] },
      ],
    };
    expect(linkedTask(both, 'deliverables/plan-kampanii.md')).toMatchObject({ column: ' W review ', index: 0, text: 'Plan kampanii' });
    both.columns[1].tasks[0].done = true;
    expect(linkedTask(both, 'deliverables/plan-kampanii.md')?.text).toBe('Przygotować brief dla grafika');
  });
  it('needs a done column', () => {
    expect(linkedTask({ columns: board.columns.filter((c) => c.title !== 'Done') }, 'deliverables/plan.md')).toBeNull();
  });
});

describe('whose file it is', () => {
  it.each([
    ['@Ann Lee ', { name: 'ann lee', email: 'a@x.pl' }, true],
    ['ann', { name: 'Someone', email: 'ann@x.pl' }, true],
    ['ann@x.pl', { name: null, email: 'Ann@x.pl' }, true],
    ['bob', { name: 'Ann', email: 'ann@x.pl' }, false],
    ['', { name: '', email: '' }, false],
    ['ann', null, false],
  ])('%s', (author, user, want) => {
    expect(isOwnFile(author, user)).toBe(want);
  });
});

it('the versions: the newest differing body is the base, the newest equal one the current', () => {
  const v = (id: string, body: string) => ({ id, ts: 1, author: id, body });
  const versions = [v('v4', 'now\n'), v('v3', 'before'), v('v2', 'now'), v('v1', 'first')];
  expect(chooseVersions(' now ', versions)).toMatchObject({ base: { id: 'v3' }, current: { id: 'v4' } });
  expect(chooseVersions('now', [v('v1', 'now')])).toMatchObject({ base: null, current: { id: 'v1' } });
});

describe('since when a review waits', () => {
  const now = new Date(2026, 11, 16, 9, 0);
  it.each([
    ['2026-12-16', { key: 'review.sinceToday' }],
    ['2026-12-17', { key: 'review.sinceToday' }],
    ['2026-12-15', { key: 'review.sinceYesterday' }],
    ['2026-12-11', { key: 'review.sinceDay', weekday: 5, day: '11.12' }],
  ])('%s', (day, want) => {
    expect(sinceDay(day, now)).toEqual(want);
  });
});

describe('agent asks about the file', () => {
  const path = '/w/P/deliverables/plan.md';
  const ask = (prompt: string | null, title = 'Claude wants to edit') => ({ projectPath: '/w/P/_project.md', prompt, title });
  it.each([
    ['the name after a slash, before a full stop', 'Edit deliverables/plan.md.', true],
    ['in backticks', 'Write `plan.md`?', true],
    ['in brackets', 'Update (plan.md)', true],
    ['inside a longer name', 'Edit myplan.md now', false],
    ['with letters after it', 'Edit plan.mdx', false],
  ])('%s', (_name, prompt, want) => {
    expect(askIsAbout(ask(prompt), path)).toBe(want);
  });
  it('falls back to the title and needs the same project', () => {
    expect(askIsAbout(ask(null, 'edit plan.md'), path)).toBe(true);
    expect(askIsAbout({ ...ask('Edit plan.md'), projectPath: '/w/Q/_project.md' }, path)).toBe(false);
  });
});

describe('the margin', () => {
  const paragraphs = [{ text: '# Plan' }, { text: 'We ship in **May**.' }];
  it('puts notes and active comments by their paragraph, the rest on the whole file', () => {
    const notes = [
      { anchor: 'We ship in May.', text: 'sure?' },
      { anchor: '', text: 'overall fine' },
      { anchor: 'a paragraph since removed', text: 'gone' },
    ];
    const comments = [
      { id: 'c1', anchor: 'Plan', status: 'active' },
      { id: 'c2', anchor: 'Plan', status: 'resolved' },
      { id: 'c3', anchor: null, status: 'active' },
    ];
    const { whole, byParagraph } = placeNotes(paragraphs, notes, comments);
    expect(byParagraph.map((g) => [g.notes.map((n) => n.at), g.comments.map((c) => c.id)])).toEqual([
      [[], ['c1']],
      [[0], []],
    ]);
    // A note keeps its place in the list, for its removal.
    expect([whole.notes.map((n) => n.at), whole.comments.map((c) => c.id)]).toEqual([[1, 2], ['c3']]);
  });
});
