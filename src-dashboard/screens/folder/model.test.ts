import { describe, expect, it } from 'vitest';
import { groupFiles, isRoot, parentFolder, relativeLocation, shownFiles, statusChoices, typeChoices } from './model';
import type { FolderFile } from '../../api/records';

const file = (name: string, group: string, extra: Partial<FolderFile> = {}): FolderFile => ({
  name,
  path: `/w/F/${group ? `${group}/` : ''}${name}`,
  group,
  status: null,
  author: null,
  tags: [],
  mtime: 0,
  ...extra,
});

const FILES = [
  file('a.md', '', { status: 'draft', tags: ['Budget'] }),
  file('b.pdf', ''),
  file('Plan.md', 'notes', { status: 'review', author: 'Ewa Nowak' }),
  file('z.MD', 'Ąlfa', { status: 'Draft' }),
  file('c.md', 'beta'),
];
const ALL = { search: '', status: null, type: null };

describe('folder filters', () => {
  it.each([
    ['name, any case', { ...ALL, search: ' PLAN ' }, ['Plan.md']],
    ['a tag', { ...ALL, search: 'budg' }, ['a.md']],
    ['the author', { ...ALL, search: 'nowak' }, ['Plan.md']],
    ['status, exactly', { ...ALL, status: 'draft' }, ['a.md']],
    ['type, upper-cased extension', { ...ALL, type: 'MD' }, ['a.md', 'Plan.md', 'z.MD', 'c.md']],
    ['all at once', { search: 'a', status: 'draft', type: 'MD' }, ['a.md']],
    ['nothing matches', { ...ALL, search: 'nope' }, []],
  ])('by %s', (_name, filter, want) => {
    expect(shownFiles(FILES, filter).map((f) => f.name)).toEqual(want);
  });

  it('offers statuses and types in code order, not the locale order', () => {
    expect(statusChoices(FILES)).toEqual(['Draft', 'draft', 'review']);
    expect(typeChoices(FILES)).toEqual(['MD', 'PDF']);
  });
});

describe('folder groups and paths', () => {
  it('sorts groups by the locale with the loose files last', () => {
    expect(groupFiles(FILES, 'pl').map((g) => g.group)).toEqual(['Ąlfa', 'beta', 'notes', '']);
  });
  it.each([
    ['/w', '/w/', true],
    ['/w/F', '/w', false],
    ['\\w\\', '/w', true],
  ])('%s is the root of %s: %s', (path, root, want) => expect(isRoot(path, root)).toBe(want));
  it.each([
    ['/w/a/b', '/w', '/a/b'],
    ['/elsewhere/x', '/w', '/x'],
  ])('%s under %s is shown as %s', (path, root, want) => expect(relativeLocation(path, root)).toBe(want));
  it.each([
    ['/w/a/b', '/w/a'],
    ['/w/a/', '/w'],
    ['C:\\w\\a', 'C:\\w'],
  ])('the parent of %s is %s', (path, want) => expect(parentFolder(path)).toBe(want));
});
