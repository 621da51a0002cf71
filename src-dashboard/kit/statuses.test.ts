import { expect, it } from 'vitest';
import { fileStatusLabel } from './statuses';

it('labels a file status by its dictionary key, an unknown one by itself', () => {
  expect(fileStatusLabel('review')).toBe('status.file.review');
  expect(fileStatusLabel('weird')).toBe('weird');
  expect(fileStatusLabel(undefined)).toBe('status.file.none');
});

it('labels a project status by the project statuses, never raw', () => {
  const cases: [string, Parameters<typeof fileStatusLabel>[1], string][] = [
    ['active', {}, 'status.project.active'],
    ['planning', { name: 'notes.md' }, 'status.project.planning'],
    ['done', {}, 'status.file.done'],
    ['done', { name: '_project.md' }, 'status.project.done'],
    ['archived', { type: ' Project ' }, 'status.project.archived'],
    ['on_hold', { name: '_project.md' }, 'status.project.on-hold'],
    ['review', { name: '_project.md' }, 'status.file.review'],
    ['final', { name: '_project.md' }, 'final'],
  ];
  for (const [status, of, key] of cases) expect(fileStatusLabel(status, of), `${status} ${JSON.stringify(of)}`).toBe(key);
});
