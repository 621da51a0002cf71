import { expect, it } from 'vitest';
import { lastComponent, lastComponentOfAny, normalizeSlashes, projectFile } from './paths';

it.each([
  // path, normalised, last of any, last (POSIX only)
  ['/w/A/doc.md', '/w/A/doc.md', 'doc.md', 'doc.md'],
  ['/w/A/notes//', '/w/A/notes', 'notes', 'notes'],
  ['C:\\w\\A\\doc.md', 'C:/w/A/doc.md', 'doc.md', 'C:\\w\\A\\doc.md'],
  ['doc.md', 'doc.md', 'doc.md', 'doc.md'],
  ['/', '', '', ''],
  ['', '', '', ''],
])('%j: %j, %j, %j', (path, normal, any, posix) => {
  expect(normalizeSlashes(path)).toBe(normal);
  expect(lastComponentOfAny(path)).toBe(any);
  expect(lastComponent(path)).toBe(posix);
});

it('names the description file of a project folder, written with or without a trailing slash', () => {
  expect(['/w/A', '/w/A/', '/w/A//'].map(projectFile)).toEqual(['/w/A/_project.md', '/w/A/_project.md', '/w/A/_project.md']);
  expect(projectFile('/')).toBe('/_project.md');
});
