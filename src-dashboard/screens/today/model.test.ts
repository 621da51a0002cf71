import { afterEach, describe, expect, it } from 'vitest';
import { setActiveTranslator } from '../../../ui/src/i18n';
import { useLocale } from '../../../ui/src/testing';
import type { BackgroundOverview } from '../../api/records';
import { item } from './fixtures';
import {
  askItem,
  backgroundLine,
  enterVisit,
  linkReviews,
  mentionsFile,
  mergeNow,
  namesVisit,
  nowView,
  pairKey,
  parseVisit,
  pillText,
  sinceList,
  sortNow,
  weekMarkers,
  whenText,
  windowStart,
} from './model';

afterEach(() => setActiveTranslator(null));

const MIN = 60_000;
const DAY = 24 * 60 * MIN;


describe('visit window', () => {
  const now = 1_800_000_000_000;
  it.each([
    ['nothing stored', null, { lastSeen: now, mark: 0 }],
    ['away 20 minutes keeps the old mark', { lastSeen: now - 20 * MIN, mark: 111 }, { lastSeen: now, mark: 111 }],
    ['away exactly 30 minutes starts a new visit', { lastSeen: now - 30 * MIN, mark: 111 }, { lastSeen: now, mark: now - 30 * MIN }],
    ['away 2 hours moves the mark to when the app was left', { lastSeen: now - 120 * MIN, mark: 111 }, { lastSeen: now, mark: now - 120 * MIN }],
  ])('%s', (_name, old, want) => {
    expect(enterVisit(old, now)).toEqual(want);
  });

  it.each([
    ['{"lastSeen":1,"mark":2}', { lastSeen: 1, mark: 2 }],
    ['{"lastSeen":1}', null],
    ['{"lastSeen":"1","mark":2}', null],
    ['not json', null],
    ['null', null],
    ['', null],
  ])('parses %j', (raw, want) => {
    expect(parseVisit(raw)).toEqual(want);
  });

  it('starts 14 days back on a first visit and says so; a recent mark is named', () => {
    const first = windowStart(0, now);
    expect(first).toBe(now - 14 * DAY);
    expect(namesVisit(first, now)).toBe(false);
    expect(windowStart(now - 20 * DAY, now)).toBe(now - 14 * DAY);
    const recent = windowStart(now - 2 * 3600_000, now);
    expect(recent).toBe(now - 2 * 3600_000);
    expect(namesVisit(recent, now)).toBe(true);
    expect(namesVisit(now - 14 * DAY + MIN, now)).toBe(false);
  });
});

describe('now list', () => {
  const review = item('rev', { kind: 'review', target_kind: 'file', target_path: '/w/P/plan.md', project_path: '/w/P/_project.md' });
  const ask = (key: string, text: string, path = '/w/P/_project.md') =>
    item(key, { kind: 'agent', target_kind: 'agent', task_text: text, project_path: path });

  it('words an agent ask with its tool, so the title reads the same in every language', () => {
    const t = useLocale('pl');
    const a = askItem({ key: 'agent:t1', kind: 'agent', title: 'Codex czeka', project: 'P', prompt: 'Edit plan.md?', tabId: 't1', tool: 'Codex' }, t.t);
    expect(a.title_msg?.args?.tool).toBe('Codex');
    expect(t.t(a.title_msg!.key, a.title_msg!.args)).toMatch(/^Codex /);
  });

  it('keeps the first item of each key', () => {
    const out = mergeNow([[item('a', { title: 'first' })], [item('a', { title: 'second' }), item('b')]]);
    expect(out.map((i) => [i.key, i.title])).toEqual([['a', 'first'], ['b', 'b']]);
  });

  it.each([
    ['Edit plan.md?', true],
    ['Write "plan.md".', true],
    ['Write `plan.md`:', true],
    ['(plan.md)', true],
    ['[plan.md]!', true],
    ['/w/P/plan.md?', true],
    ['Edit myplan.md', false],
    ['Edit plan.mdx', false],
    ['Edit plan.md-old', false],
    ['Edit planXmd', false],
  ])('file name as a whole word in %j: %s', (text, want) => {
    expect(mentionsFile(text, 'plan.md')).toBe(want);
  });

  it('links a review to the agent writing that file in the same project, unless split', () => {
    const items = [review, ask('agent:1', 'Edit plan.md?', '\\w\\P\\_project.md/'), ask('agent:2', 'Edit plan.md?')];
    const linked = linkReviews(items, new Set());
    expect(linked.map((i) => i.key)).toEqual(['rev', 'agent:2']);
    expect(linked[0].linked?.key).toBe('agent:1');

    const split = linkReviews(items, new Set([pairKey('rev', 'agent:1')]));
    expect(split.map((i) => i.key)).toEqual(['rev', 'agent:1', 'agent:2']);
    expect(split[0].linked).toBeUndefined();
    expect(split[1].splitFrom).toBe('rev');
  });

  it('does not link across projects or to a non-file review', () => {
    expect(linkReviews([review, ask('agent:1', 'Edit plan.md', '/w/Q/_project.md')], new Set())[0].linked).toBeUndefined();
    const other = { ...review, target_kind: 'task' as const };
    expect(linkReviews([other, ask('agent:1', 'Edit plan.md')], new Set())[0].linked).toBeUndefined();
  });

  it('sorts by kind rank, then within the kind, then by Polish title and key', () => {
    const items = [
      item('x', { kind: 'other' }),
      item('c1', { kind: 'content', ts: 5 }),
      item('c2', { kind: 'content', ts: 9 }),
      item('ag', { kind: 'agent' }),
      item('r1', { kind: 'review', date: null }),
      item('r2', { kind: 'review', date: '2026-12-01' }),
      item('d2', { day_offset: 2 }),
      item('d0', { day_offset: null, title: 'Łąka' }),
      item('d0b', { day_offset: 0, title: 'Lato' }),
      item('dm', { day_offset: -3 }),
    ];
    expect(sortNow(items).map((i) => i.key)).toEqual(['dm', 'd0b', 'd0', 'd2', 'r2', 'r1', 'ag', 'c2', 'c1', 'x']);
  });

  it('shows 3, then all five with "less"', () => {
    const five = [1, 2, 3, 4, 5];
    expect(nowView(five, false)).toEqual({ shown: [1, 2, 3], more: 2, less: false });
    expect(nowView(five, true)).toEqual({ shown: five, more: 0, less: true });
    expect(nowView([1, 2, 3], false)).toEqual({ shown: [1, 2, 3], more: 0, less: false });
    expect(nowView([1, 2], true).less).toBe(false);
  });
});

describe('when-texts', () => {
  it.each([
    ['due', -1, null, 'pl:termin minął wczoraj'],
    ['due', -3, null, 'pl:po terminie 3 dni'],
    ['due', -21, null, 'pl:po terminie 21 dni'],
    ['due', 0, null, 'pl:dziś'],
    ['due', 1, null, 'pl:jutro'],
    ['due', 4, '2026-12-21', 'Mon 21.12'],
    ['due', 4, null, ''],
    ['due', null, '2026-12-21', ''],
    ['review', 0, null, 'pl:od dziś'],
    ['review', -1, null, 'pl:od wczoraj'],
    ['review', -2, null, 'pl:od 2 dni'],
    ['review', 1, null, ''],
    ['comment', -2, null, ''],
  ])('%s at %s (%s)', (kind, offset, date, want) => {
    const pl = want.startsWith('pl:');
    const t = useLocale(pl ? 'pl' : 'en');
    expect(whenText(item('k', { kind, day_offset: offset, date }), t.t, pl ? 'pl' : 'en')).toBe(pl ? want.slice(3) : want);
  });
});

describe('week and since', () => {
  it('draws late markers from the row start and clamps the column', () => {
    const m = weekMarkers([item('six', { day_offset: 6 }), item('today', { day_offset: 0 }), item('late', { day_offset: -2 }), item('far', { day_offset: 9 }), item('five', { day_offset: 5 })]);
    expect(m.map((x) => [x.item.key, x.col, x.fromStart])).toEqual([
      ['late', 0, false],
      ['today', 0, false],
      ['five', 5, true],
      ['six', 6, true],
      ['far', 6, true],
    ]);
  });

  it('never repeats a now item or a key, newest first, at most 5', () => {
    const since = [1, 2, 3, 4, 5, 6].map((n) => item(`s${n}`, { ts: n }));
    const answered = [item('s6', { ts: 100 }), item('a', { ts: 50 })];
    const out = sinceList(since, answered, new Set(['s5', 'a']));
    expect(out.map((i) => [i.key, i.ts])).toEqual([['s6', 100], ['s4', 4], ['s3', 3], ['s2', 2], ['s1', 1]]);
  });
});

describe('background line and pill', () => {
  const now = new Date(2026, 11, 17, 10, 0).getTime();
  const bg = (status: Partial<BackgroundOverview['status']>, more: Partial<BackgroundOverview> = {}): BackgroundOverview => ({
    status: {
      scan_enabled: true, last_scan_secs: null, digest_enabled: true, digest_nothing: false, last_digest_secs: null, digest_running: false,
      digest_failed: 0, live_projects: 3, curated_projects: 2, work: 0, facts_open: 0, today_items: 0, overdue_items: 0, ...status,
    },
    next_digest_secs: null, digest_hour: 18, digest_every_hours: null, projects: [], sources: [], ...more,
  });
  const secs = (ms: number) => Math.floor(ms / 1000);

  it.each([
    ['no live projects', bg({ live_projects: 0 }), ''],
    ['digest off', bg({ digest_enabled: false }), 'bg.curationOff'],
    ['none curated', bg({ curated_projects: 0 }), 'bg.curationOffAll'],
    ['running', bg({ digest_running: true }), 'summarizing now'],
    ['failed', bg({ digest_failed: 2 }), 'failed'],
    ['in 30 min', bg({}, { next_digest_secs: secs(now + 30 * MIN) }), 'in 30'],
    ['at 89 min still minutes', bg({}, { next_digest_secs: secs(now + 89 * MIN) }), 'in 89'],
    ['later today', bg({}, { next_digest_secs: secs(new Date(2026, 11, 17, 18, 0).getTime()) }), 'today 18:00'],
    ['tomorrow, every 6 hours', bg({}, { next_digest_secs: secs(new Date(2026, 11, 18, 7, 5).getTime()), digest_every_hours: 6 }), 'next summary tomorrow 07:05'],
    ['later date', bg({}, { next_digest_secs: secs(new Date(2026, 11, 20, 7, 5).getTime()) }), '20.12 07:05'],
    ['no next digest', bg({}), 'head'],
  ])('%s', (_n, overview, want) => {
    const t = useLocale('en');
    const line = backgroundLine(overview, now, t.t);
    const head = t.t('bg.curationHead', { curated: 2, live: 3 });
    if (want === '') expect(line).toBe('');
    else if (want.startsWith('bg.')) expect(line).toBe(t.t(want));
    else if (want === 'head') expect(line).toBe(head);
    else {
      expect(line.startsWith(head)).toBe(true);
      expect(line).toContain(want);
    }
  });

  it('the pill says the count and the check, or what runs, bootstrap first', () => {
    const t = useLocale('en').t;
    const ago = () => '5 min ago';
    const base = { work: 0, lastScanSecs: 0, bootstrap: null, digestRunning: false, nowMs: now };
    expect(pillText(base, t, ago).text).toBe(`${t('shell.reviewNone')} · ${t('shell.neverChecked')}`);
    expect(pillText({ ...base, work: 4, lastScanSecs: 5 }, t, ago)).toEqual({
      running: false,
      text: `${t('shell.reviewCount', { count: 4 })} · ${t('shell.checked', { when: '5 min ago' })}`,
      hint: t('shell.reviewHint'),
    });
    const boot = pillText({ ...base, bootstrap: { project: 'Gra', step: null }, digestRunning: false }, t, ago);
    expect(boot.running).toBe(true);
    expect(boot.text).toBe(t('shell.bgGenerating', { project: 'Gra', step: t('bootstrap.starting') }));
    expect(boot.hint).toBe(boot.text);
    expect(pillText({ ...base, bootstrap: { project: 'Gra', step: 'Reading 1 of 2' }, digestRunning: true }, t, ago).text).toContain('Reading 1 of 2');
    expect(pillText({ ...base, digestRunning: true }, t, ago).text).toBe(t('shell.bgDigest'));
  });
});
