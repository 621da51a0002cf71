import { describe, expect, it } from 'vitest';
import { mergeTouched, readFileChanges, topOf, touchedBy, type Touched } from './changes';

const only = (c: Partial<{ added: string[]; changed: string[]; removed: string[] }>) => touchedBy({ added: [], changed: [], removed: [], ...c });

describe('what a file change touches', () => {
  it.each<[string, Parameters<typeof only>[0], Touched]>([
    ['an edited document: the report', { changed: ['Alpha/notes/n.md'] }, { folders: false, report: true, tasks: false, tops: ['Alpha'] }],
    ['a board: the tasks and the report', { changed: ['Alpha/TASKS.md'] }, { folders: false, report: true, tasks: true, tops: ['Alpha'] }],
    ['a project record: everything it feeds', { changed: ['Alpha/_project.md'] }, { folders: true, report: true, tasks: true, tops: ['Alpha'] }],
    ['a new document: the folders count it', { added: ['Beta/a.md'] }, { folders: true, report: true, tasks: false, tops: ['Beta'] }],
    ['a source file that went: the folder list', { removed: ['Alpha/sources/p.pdf'] }, { folders: true, report: false, tasks: false, tops: ['Alpha'] }],
    ['an edited source file: only its project', { changed: ['Alpha/sources/p.pdf'] }, { folders: false, report: false, tasks: false, tops: ['Alpha'] }],
    ['a file at the root', { changed: ['CLAUDE.md', 'Beta/x.md'] }, { folders: false, report: true, tasks: false, tops: ['', 'Beta'] }],
    ['a name that only ends in "md"', { changed: ['Alpha/notesmd'] }, { folders: false, report: false, tasks: false, tops: ['Alpha'] }],
  ])('%s', (_, change, touched) => {
    expect(only(change)).toEqual(touched);
  });

  it('cannot place an event without its three lists', () => {
    for (const payload of [null, undefined, 'x', [], {}, { added: [], changed: [] }, { added: [1], changed: [], removed: [] }]) {
      expect(readFileChanges(payload)).toBeNull();
    }
    expect(readFileChanges({ added: ['a'], changed: [], removed: ['b'], other: 1 })).toEqual({ added: ['a'], changed: [], removed: ['b'] });
  });

  it('merges waiting requests, a full one winning', () => {
    const a = only({ changed: ['Alpha/TASKS.md'] });
    const b = only({ removed: ['Beta/x.pdf'] });
    expect(mergeTouched(a, b)).toEqual({ folders: true, report: true, tasks: true, tops: ['Alpha', 'Beta'] });
    expect(mergeTouched(a, null)).toBeNull();
    expect(mergeTouched(null, b)).toBeNull();
  });

  it('finds the top-level folder of a path below the root', () => {
    expect(topOf('/w', '/w/Alpha')).toBe('Alpha');
    expect(topOf('/w/', '/w/Alpha/_project.md')).toBe('Alpha');
    expect(topOf('/w', '/wx/Alpha')).toBeNull();
  });
});
