import { expect, it } from 'vitest';
import { fileStatusLabel } from './statuses';

it('labels a file status by its dictionary key, an unknown one by itself', () => {
  expect(fileStatusLabel('review')).toBe('status.file.review');
  expect(fileStatusLabel('weird')).toBe('weird');
  expect(fileStatusLabel(undefined)).toBe('status.file.none');
});
