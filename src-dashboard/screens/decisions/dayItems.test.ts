import { describe, expect, it } from 'vitest';
import { createTranslator } from '../../../ui/src/i18n';
import en from '../../../ui/locales/en.json';
import pl from '../../../ui/locales/pl.json';
import { answeredItems, toMeItems, waitingItems, type DayContext } from './dayItems';
import { request } from './fixtures';

// Wednesday 16 December 2026, 23:30 in Warsaw (22:30 UTC).
const NOW = Date.parse('2026-12-16T22:30:00Z');
const ctx = (locale: 'en' | 'pl' = 'en'): DayContext => ({
  t: createTranslator(locale, locale === 'en' ? en : pl).t,
  locale,
  folders: [{ cloud_id: 42, path: '/w/Beta', name: 'Beta' }],
  nowMs: NOW,
});

describe('waiting items', () => {
  it('are the open requests the user sent, dated by the Warsaw day, aimed at the project folder', () => {
    const sent = [
      // 23:15 UTC on the 13th is already the 14th in Warsaw.
      request({ id: 1, createdAt: '2026-12-13T23:15:00Z', amount: '12000.00' }),
      request({ id: 2, status: 'answered' }),
      request({ id: 3, project: { id: 99, name: 'Elsewhere' }, createdAt: '2026-12-16T22:45:00Z' }),
    ];
    expect(waitingItems(sent, ctx())).toEqual([
      {
        key: 'decision:1',
        kind: 'review',
        title: 'Bo · decision: Extra licence: 12,000 PLN',
        project: 'Beta',
        project_path: '/w/Beta/_project.md',
        target_kind: 'project',
        target_path: '/w/Beta/_project.md',
        task_text: null,
        date: '2026-12-14',
        ts: null,
        day_offset: -2,
        overdue: false,
        meta: null,
      },
      expect.objectContaining({ key: 'decision:3', project: 'Elsewhere', project_path: '', target_path: '', target_kind: 'inbox', date: '2026-12-16', day_offset: 0 }),
    ]);
    expect(waitingItems([request({ amount: '12000.00' })], ctx('pl'))[0].title).toBe('Bo · decyzja: Extra licence: 12 000 zł');
  });
});

describe('answered items', () => {
  const since = Date.parse('2026-12-15T12:00:00Z');
  it('are the accepted or answered requests the user sent, answered since the last visit', () => {
    const sent = [
      request({ id: 1, revision: 5, status: 'answered', answer: 'Yes, buy it', answeredAt: '2026-12-15T12:00:00.900Z' }),
      request({ id: 2, status: 'accepted', answeredAt: '2026-12-16T08:00:00Z' }),
      request({ id: 3, status: 'answered', answer: 'old', answeredAt: '2026-12-15T11:59:59Z' }),
      request({ id: 4, status: 'open', answeredAt: '2026-12-16T08:00:00Z' }),
      request({ id: 5, status: 'withdrawn', answeredAt: '2026-12-16T08:00:00Z' }),
    ];
    const items = answeredItems(sent, since, ctx());
    expect(items.map((i) => [i.key, i.kind, i.title, i.ts, i.meta, i.target_kind])).toEqual([
      ['decision-answer:1:5', 'comment', 'Bo: answer — Extra licence', Date.parse('2026-12-15T12:00:00Z') / 1000, '“Yes, buy it”', 'project'],
      ['decision-answer:2:3', 'comment', 'Bo: accepted — Extra licence', Date.parse('2026-12-16T08:00:00Z') / 1000, 'your request from 14.12', 'project'],
    ]);
    expect(items[0].date).toBeNull();
    expect(answeredItems(sent.slice(0, 1), since, ctx('pl'))[0].meta).toBe('„Yes, buy it”');
  });
});

describe('items addressed to me', () => {
  it('are the open requests to the user, worded with who asks, opening the Inbox', () => {
    const items = toMeItems([request({ id: 7, amount: '400.5', createdAt: '2026-12-17T09:00:00Z' }), request({ id: 8, status: 'accepted' })], ctx());
    expect(items).toEqual([
      {
        key: 'decision-to-me:7',
        kind: 'review',
        title: 'Extra licence: 400.50 PLN',
        project: 'Beta',
        project_path: '',
        target_kind: 'inbox',
        target_path: '',
        task_text: null,
        date: '2026-12-17',
        ts: null,
        day_offset: 1,
        overdue: false,
        meta: 'Ann asks for a decision',
        meta_msg: { key: 'decision.toMeMeta', args: { name: 'Ann' } },
      },
    ]);
  });
});
