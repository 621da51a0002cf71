import { expect, it } from 'vitest';
import { createTranslator } from '../../ui/src/i18n';
import en from '../../ui/locales/en.json';
import { daysBetween, warsawDate, warsawDay, warsawStamp } from './warsaw';

const t = createTranslator('en', en).t;

// The cases hold whatever the computer's zone is (the tests run under UTC
// and America/New_York alike).
it.each([
  ['winter, one hour ahead', '2026-12-16T08:05:00Z', 'Wed 16.12, 09:05', '2026-12-16', '16.12'],
  ['summer, two hours ahead', '2026-07-01T22:30:00Z', 'Thu 2.07, 00:30', '2026-07-02', '2.07'],
  ['the night the clocks go forward', '2026-03-29T00:59:00Z', 'Sun 29.03, 01:59', '2026-03-29', '29.03'],
  ['an hour later', '2026-03-29T01:00:00Z', 'Sun 29.03, 03:00', '2026-03-29', '29.03'],
])('%s', (_, at, stamp, date, day) => {
  expect(warsawStamp(at, t)).toBe(stamp);
  expect(warsawDate(at)).toBe(date);
  expect(warsawDay(at)).toBe(day);
});

it('reads a plain date as it is, counts whole days across a clock change, and leaves a non-date alone', () => {
  expect(warsawDay('2026-12-05')).toBe('5.12');
  expect(daysBetween('2026-03-28', '2026-03-30')).toBe(2);
  expect(daysBetween('2026-12-16', '2026-12-14')).toBe(-2);
  expect(warsawDate('soon')).toBeNull();
  expect(warsawStamp('soon', t)).toBe('soon');
});
