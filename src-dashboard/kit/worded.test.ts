import { afterEach, expect, it } from 'vitest';
import { setActiveTranslator } from '../../ui/src/i18n';
import { useLocale } from '../../ui/src/testing';
import type { DailyOverview } from '../api/records';
import { localizeDailyOverview, worded } from './worded';

afterEach(() => setActiveTranslator(null));

it('worded falls back when the dictionary cannot word the message', () => {
  useLocale('en');
  expect(worded({ key: 'day.milestone', args: { label: 'Beta' } }, 'fb')).toBe('Milestone: Beta');
  expect(worded(null, 'fb')).toBe('fb');
  expect(worded({ key: 'day.nothing' }, 'fb')).toBe('fb');
  expect(worded({ key: 'day' }, 'fb')).toBe('fb');
});

it('words every list of the daily overview and its one item ahead', () => {
  useLocale('en');
  const it1 = { title: 'raw', meta: 'm', title_msg: { key: 'day.deadline', args: { project: 'Alpha' } }, meta_msg: null };
  const it2 = { title: 'kept', meta: 'kept too', title_msg: { key: 'day.noSuchKey' } };
  const o = localizeDailyOverview({ now: [it1], waiting_on: [], week: [it2], since: [], today: '2024-05-01' } as unknown as DailyOverview);
  expect(o.now[0]).toMatchObject({ title: 'Deadline of Alpha', meta: 'm' });
  expect(o.week[0]).toMatchObject({ title: 'kept', meta: 'kept too' });
  expect(o.today).toBe('2024-05-01');
  expect('beyond' in o).toBe(false);
  // The one item ahead is a record of its own, not a list.
  const ahead = localizeDailyOverview({ now: [], waiting_on: [], week: [], since: [], beyond: it1 } as unknown as DailyOverview);
  expect(ahead.beyond).toMatchObject({ title: 'Deadline of Alpha' });
});
