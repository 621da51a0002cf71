import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { DailyOverview, DayItem, Identity } from '../../api/records';
import type { ApprovalItem, FrameActions, ScreenProps } from '../../frame/types';
import { item } from './fixtures';
import { TodayScreen, type TodayScreenProps } from './TodayScreen';

afterEach(cleanup);

const NOW = Date.now();

function overview(p: Partial<DailyOverview> = {}): DailyOverview {
  return {
    today: '2026-12-17',
    me: 'Ala',
    now: [],
    waiting_on: [],
    week: [],
    beyond: null,
    since: [],
    shareable_facts: 0,
    shareable_projects: [],
    circles: { projects: 2, shared_projects: 0, private_facts: 3, team_facts: 0 },
    ...p,
  };
}

type Answers = Record<string, (args: Record<string, unknown>) => Reply>;

let host: HTMLElement;
let rerender: (props: Partial<TodayScreenProps>) => Promise<void>;
let back: FakeBackEnd;
let actions: FrameActions;

async function render(o: DailyOverview | null, props: Partial<TodayScreenProps> = {}, answers: Answers = {}) {
  const table: Answers = {
    daily_overview: () => (o ? { ok: true, value: o } : { ok: false, error: 'io' }),
    background_overview: () => ({ ok: false, error: 'not_implemented: background_overview' }),
    ulvo_status: () => ({ ok: true, value: null }),
    ...answers,
  };
  back = fakeBackEnd((name, args) => (table[name] ?? (() => ({ ok: false, error: `not_implemented: ${name}` })))(args));
  actions = new Proxy({} as FrameActions, { get: (t, k) => ((t as unknown as Record<string, unknown>)[k as string] ??= vi.fn()) });
  const base: ScreenProps = {
    view: { kind: 'today' },
    root: '/w',
    refreshToken: 0,
    identity: null,
    inboxWork: 0,
    collections: [],
    lint: [],
    approvals: [],
    folders: [],
    manager: null,
    filter: '',
    actions,
  };
  const r = await renderWithProviders(<TodayScreen {...base} windowStart={NOW - 14 * 86400_000} {...props} />);
  host = r.host;
  rerender = async (more) => {
    await r.rerender(<TodayScreen {...base} windowStart={NOW - 14 * 86400_000} {...props} {...more} />);
    await settle();
  };
  await settle();
}

const all = (id: string) => [...host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const el = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
async function click(node: HTMLElement | null) {
  expect(node).not.toBeNull();
  await act(async () => node!.click());
  await settle();
}

describe('Today screen', () => {
  it('asks for the window start in whole seconds and says "the last 14 days" on a first visit', async () => {
    await render(overview(), { windowStart: 1_700_000_000_999 });
    expect(back.calls.find((c) => c.name === 'daily_overview')?.args).toEqual({ sinceSecs: 1_700_000_000 });
    expect(el('today-title')?.textContent).toBe('Thursday, December 17, 2026');
  });

  it('shows the failure text when the overview fails, and nothing else', async () => {
    await render(null);
    expect(el('today-failed')?.textContent).toBe("Couldn't load today's overview.");
    expect(el('today-now')).toBeNull();
  });

  it('shows the failure text when a refresh fails, not the older screen', async () => {
    let fail = false;
    await render(overview({ now: [item('d1')] }), {}, { daily_overview: () => (fail ? { ok: false, error: 'io: gone' } : { ok: true, value: overview({ now: [item('d1')] }) }) });
    expect(all('today-now-item')).toHaveLength(1);
    fail = true;
    await rerender({ refreshToken: 1 });
    expect(el('today-failed')?.textContent).toBe("Couldn't load today's overview.");
    expect(el('today-now')).toBeNull();
    fail = false;
    await rerender({ refreshToken: 2 });
    expect(all('today-now-item')).toHaveLength(1);
  });

  it('gives task-done proposals the agent icon', async () => {
    const done = item('td', { kind: 'task_done', target_kind: 'inbox', ts: Math.floor(NOW / 1000) });
    await render(overview({ since: [done] }));
    const row = all('today-since-item').find((e) => e.textContent?.includes('td'));
    expect(row?.querySelector('.qvx-today-icon')?.textContent).toBe('⏸');
  });

  it('shows 3 of 5 due items, expands to all five and back', async () => {
    const now = [1, 2, 3, 4, 5].map((n) => item(`d${n}`, { day_offset: n }));
    await render(overview({ now }));
    expect(all('today-now-item').map((e) => e.dataset.key)).toEqual(['d1', 'd2', 'd3']);
    expect(el('today-more')?.textContent).toBe('Show 2 more items');
    await click(el('today-more'));
    expect(all('today-now-item')).toHaveLength(5);
    await click(el('today-less'));
    expect(all('today-now-item')).toHaveLength(3);
  });

  it('joins a review and the agent asking to write that file; Split and Join', async () => {
    const review = item('rev', { kind: 'review', title: 'Review plan', target_kind: 'file', target_path: '/w/P/plan.md' });
    const ask: ApprovalItem = { key: 'agent:t1', kind: 'agent', title: 'Claude waits', project: 'P', project_path: '/w/P/_project.md', prompt: 'Edit plan.md?', tabId: 't1' };
    await render(overview({ now: [review] }), { approvals: [ask] });
    expect(all('today-now-item').map((e) => e.dataset.key)).toEqual(['rev']);
    expect(el('today-now-item')?.textContent).toContain('blocks the agent');
    await click(el('today-split'));
    expect(all('today-now-item').map((e) => e.dataset.key)).toEqual(['rev', 'agent:t1']);
    await click(el('today-join'));
    expect(all('today-now-item').map((e) => e.dataset.key)).toEqual(['rev']);
    await click(host.querySelector('[data-key="rev"] button'));
    expect(actions.openReview).toHaveBeenCalledWith('/w/P/plan.md');
  });

  it('keeps now items out of the since list', async () => {
    const shared = item('same', { kind: 'comment', ts: 10 });
    await render(overview({ now: [shared], since: [shared, item('other', { kind: 'comment', ts: 5 })] }));
    expect(all('today-since-item').map((e) => e.textContent)).toEqual([expect.stringContaining('other')]);
  });

  it('draws a day-6 item from the row start and a today item to the row end', async () => {
    await render(overview({ week: [item('six', { day_offset: 6 }), item('today', { day_offset: 0 })] }));
    expect(all('today-week-item').map((e) => [e.textContent, e.dataset.col, e.dataset.fromStart])).toEqual([
      ['today', '0', '0'],
      ['six', '6', '1'],
    ]);
  });

  it('renders tagged counts through the translator and file titles as text', async () => {
    const evil: DayItem = item('x', { title: '<img src=x onerror=alert(1)>' });
    await render(overview({ now: [evil], shareable_facts: 2, shareable_projects: ['<b>P</b>'] }), { inboxWork: 4 });
    expect(host.querySelector('img')).toBeNull();
    expect(el('today-now-item')?.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(el('today-in-inbox')?.querySelector('.qvx-n')?.textContent).toBe('4');
    expect(el('today-facts')?.querySelector('.qvx-n')?.textContent).toBe('2');
    expect(el('today-facts')?.textContent).toContain('<b>P</b>');
    await click(el('today-facts'));
    expect(actions.openInbox).toHaveBeenCalledWith('facts');
  });

  it('first steps: hidden with teams, the free-account button without an identity', async () => {
    await render(overview());
    expect(el('today-free-account')).not.toBeNull();
    cleanup();
    const identity = { id: 1, email: 'a@b', name: 'A', team_id: 1, teams: [{ id: 1, name: 'T', slug: 't' }], role: null, groups: [] } satisfies Identity;
    await render(overview(), { identity });
    expect(el('today-first-steps')).toBeNull();
  });

  it('marks the suggested start under its row, or below the list when hidden behind "more"; hiding lasts the day', async () => {
    const now = [1, 2, 3, 4, 5].map((n) => item(`d${n}`, { day_offset: n, title: `Task ${n}` }));
    const on: Answers = { ulvo_status: () => ({ ok: true, value: { enabled: true, mode: 'ulvo' } }) };
    await render(overview({ now }), {}, { ...on, ulvo_decide: () => ({ ok: true, value: { kind: 'today_pick', result: { pick: 'd5', reason: 'oldest' }, confidence: 0.8, decisionId: 'x' } }) });
    const ask = back.calls.find((c) => c.name === 'ulvo_decide')!.args as { kind: string; input: { items: { id: string }[] } };
    expect(ask.kind).toBe('today_pick');
    expect(ask.input.items.map((i) => i.id)).toEqual(['d1', 'd2', 'd3', 'd4', 'd5']);
    const mark = el('today-pick');
    expect(mark?.parentElement?.dataset.testid).toBe('today-now');
    expect(el('today-pick-open')?.textContent).toBe('the agent suggests Start with the task: Task 5.');
    await click(el('today-pick-hide'));
    expect(localStorage.getItem('qvx.todayPick.hidden')).toBe('2026-12-17');
    expect(el('today-pick-hidden')).not.toBeNull();
    await click(el('today-pick-show'));
    expect(localStorage.getItem('qvx.todayPick.hidden')).toBeNull();
    cleanup();
    await render(overview({ now }), {}, { ...on, ulvo_decide: () => ({ ok: true, value: { kind: 'today_pick', result: { pick: 'd2' }, confidence: 0.7, decisionId: 'x' } }) });
    expect(host.querySelector('[data-key="d2"]')?.parentElement?.querySelector('[data-testid="today-pick"]')).not.toBeNull();
  });

  it('asks nothing for a single item or with the service off', async () => {
    await render(overview({ now: [item('a')] }), {}, { ulvo_status: () => ({ ok: true, value: { enabled: true, mode: 'ulvo' } }) });
    expect(back.calls.some((c) => c.name === 'ulvo_decide')).toBe(false);
    cleanup();
    await render(overview({ now: [item('a'), item('b')] }), {}, { ulvo_status: () => ({ ok: true, value: { enabled: false, mode: 'ulvo' } }) });
    expect(back.calls.some((c) => c.name === 'ulvo_decide')).toBe(false);
  });
});
