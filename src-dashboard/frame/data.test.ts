import { describe, expect, it } from 'vitest';
import { countOpenTasks, ghostProjects, planOf, readReport } from './data';

describe('workspace data', () => {
  it('keeps of the report the files waiting for review, in order, and every lint finding', () => {
    const f = (name: string, status: string | null) => ({ path: `/w/${name}`, name, status, file_type: null, title: null, tags: [] });
    const lint = [{ code: 'stale_file', path: '/w/b' }];
    const report = readReport({ files: [f('a', 'review'), f('b', 'done'), null, f('c', null), f('d', 'review')], projects: [{ path: '/w/P/_project.md' }], lint });
    expect(report.files.map((x) => x.name)).toEqual(['a', 'd']);
    expect(report.lint).toEqual(lint);
    expect(report.projects).toHaveLength(1);
    expect(readReport(null)).toEqual({ files: [], projects: [], lint: [] });
  });

  it('lists team projects that are neither moved nor bound to a local project', () => {
    const folders = [
      { name: 'A', path: '/w/A', isProject: true, status: 'active', cloud_id: 7 },
      { name: 'plain', path: '/w/plain', isProject: false, status: null, cloud_id: 9 },
    ];
    const remote = [
      { id: 7, name: 'A' },
      { id: 8, name: 'Moved', status: 'moved' },
      { id: 9, name: 'Nine' },
      { id: 10, name: 'Ten', status: 'active' },
    ];
    expect(ghostProjects(remote, folders).map((r) => r.id)).toEqual([9, 10]);
  });

  it.each([
    [{ name: 'x', teams: [{ id: 1, name: 'T', slug: 't' }] }, 0, 'org'],
    [{ name: 'x', teams: [] }, 2, 'free'],
    [{ name: 'x' }, 0, 'free'],
    [null, 1, 'org'],
    [null, 0, 'anon'],
  ])('identity %j with %i collections is plan %s', (identity, n, plan) => {
    const collections = Array.from({ length: n }, (_, i) => ({ path: `/k/${i}`, name: `c${i}` }));
    expect(planOf(identity, collections)).toBe(plan);
  });

  it('counts the not-done tasks of every column of every board', () => {
    const board = (cols: boolean[][]) => ({ tasks: { columns: cols.map((c) => ({ title: 't', tasks: c.map((done) => ({ done })) })) } });
    expect(countOpenTasks([board([[false, true], [false]]), board([[true]]), { tasks: null }])).toBe(2);
    expect(countOpenTasks(null)).toBe(0);
  });
});
