import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useLocale } from '../../../ui/src/testing';
import { dayOffset, dayText, fullStamp, reminderTime, warsawDate, warsawInstant, weekLabel } from './dates';

const { t } = useLocale('en');

// The computer's zone must not matter: the same instants give the same
// Warsaw texts in New York and in UTC, across the weeks in which the
// clocks change (the US on 9 March 2025, Europe on 30 March 2025).
describe.each(['America/New_York', 'UTC'])('Warsaw times on a computer in %s', (zone) => {
  const before = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = zone;
  });
  afterAll(() => {
    process.env.TZ = before;
  });

  it.each([
    ['2025-03-30T00:30:00Z', 'Sun 30.03, 01:30'],
    ['2025-03-30T01:30:00Z', 'Sun 30.03, 03:30'],
    ['2025-03-09T07:05:00Z', 'Sun 9.03, 08:05'],
    ['2025-10-26T00:59:00Z', 'Sun 26.10, 02:59'],
    ['2025-10-26T01:00:00Z', 'Sun 26.10, 02:00'],
    ['2025-12-31T23:10:00Z', 'Thu 1.01, 00:10'],
  ])('stamps %s as %s', (at, text) => {
    expect(fullStamp(t, at)).toBe(text);
  });

  it.each([
    // a week in winter time, the week the US changes, the week Europe changes
    ['2025-03-03T08:00:00Z', '2025-03-06T11:00:00.000Z'],
    ['2025-03-12T08:00:00Z', '2025-03-13T11:00:00.000Z'],
    ['2025-03-24T08:00:00Z', '2025-03-27T11:00:00.000Z'],
    // Sunday late evening in Warsaw still belongs to that week, though it
    // is a different day in New York or UTC...
    ['2025-03-30T21:30:00Z', '2025-03-27T11:00:00.000Z'],
    // ...and half past midnight on Monday in Warsaw is the next week, in
    // summer time
    ['2025-03-30T22:30:00Z', '2025-04-03T10:00:00.000Z'],
    ['2025-10-27T08:00:00Z', '2025-10-30T11:00:00.000Z'],
  ])('the reminder of the week holding %s is Thursday 12:00 Warsaw time (%s)', (now, at) => {
    expect(new Date(reminderTime(Date.parse(now))).toISOString()).toBe(at);
  });

  it('reads days and dates in Warsaw, plain dates as written', () => {
    expect(dayText('2025-03-05')).toBe('5.03');
    expect(dayText('2025-03-05T23:30:00Z')).toBe('6.03');
    expect(warsawDate(Date.parse('2025-03-30T22:30:00Z'))).toBe('2025-03-31');
    expect(dayOffset('2025-03-28', '2025-03-31')).toBe(3);
    expect(dayOffset('2025-10-27', '2025-10-24')).toBe(-3);
  });

  it('turns a Warsaw wall time into its instant on both sides of a clock change', () => {
    expect(new Date(warsawInstant(2025, 3, 30, 1, 30)).toISOString()).toBe('2025-03-30T00:30:00.000Z');
    expect(new Date(warsawInstant(2025, 3, 30, 3, 30)).toISOString()).toBe('2025-03-30T01:30:00.000Z');
  });
});

describe('week labels', () => {
  it.each([
    ['2025-W07', 'wk 7'],
    ['2025-W53', 'wk 53'],
    ['2025-Wx', '2025-Wx'],
    ['2025-W', '2025-W'],
    ['', ''],
  ])('%s reads %s', (week, label) => {
    expect(weekLabel(t, week)).toBe(label);
  });
});
