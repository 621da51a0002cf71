import { describe, expect, it, vi } from 'vitest';
import type { DecisionList, Identity } from '../../api/records';
import { createDecisionCache, DECISIONS_EVENT, type DecisionCacheDeps } from './cache';
import { request } from './fixtures';

const ANN = { id: 7, team_id: 3 } as Identity;

function setup(over: Partial<DecisionCacheDeps> = {}) {
  let now = 1_000_000;
  let identity: Identity | null = ANN;
  let team: number | null = null;
  const list = vi.fn(async (): Promise<DecisionList> => ({ requests: [request()], truncated: false }));
  const emit = vi.fn();
  const cache = createDecisionCache({
    identity: async () => identity,
    config: async () => ({ selected_team_id: team }),
    list,
    now: () => now,
    emit,
    ...over,
  });
  return {
    cache,
    list,
    emit,
    advance: (ms: number) => (now += ms),
    signIn: (i: Identity | null) => (identity = i),
    selectTeam: (id: number | null) => (team = id),
  };
}

describe('decision list cache', () => {
  it('answers from the cache for 60 seconds, shares a request under way, and asks again when forced or stale', async () => {
    const s = setup();
    await Promise.all([s.cache.list('to_me', null, 'recent'), s.cache.list('to_me', null, 'recent')]);
    expect(s.list).toHaveBeenCalledTimes(1);
    s.advance(59_999);
    await s.cache.list('to_me', null, 'recent');
    expect(s.list).toHaveBeenCalledTimes(1);
    await s.cache.list('to_me', null, 'recent', { force: true });
    expect(s.list).toHaveBeenCalledTimes(2);
    s.advance(60_000);
    await s.cache.list('to_me', null, 'recent');
    expect(s.list).toHaveBeenCalledTimes(3);
    // Another list, project or status is another entry.
    await s.cache.list('project', 42, 'recent');
    await s.cache.list('to_me', null, 'open');
    expect(s.list.mock.calls.slice(3)).toEqual([['project', 42, 'recent'], ['to_me', null, 'open']]);
  });

  it('is emptied when the user or the team changes, and answers nothing without a user', async () => {
    const s = setup();
    await s.cache.list('from_me', null, 'recent');
    s.selectTeam(4);
    await s.cache.list('from_me', null, 'recent');
    s.signIn({ ...ANN, id: 8 });
    await s.cache.list('from_me', null, 'recent');
    expect(s.list).toHaveBeenCalledTimes(3);
    s.signIn(null);
    expect(await s.cache.list('from_me', null, 'recent')).toEqual({ requests: [], truncated: false });
    expect(s.list).toHaveBeenCalledTimes(3);
  });

  it('forgets a failed request, so the next call asks again', async () => {
    const s = setup();
    s.list.mockRejectedValueOnce('offline');
    await expect(s.cache.list('to_me', null, 'open')).rejects.toBe('offline');
    await s.cache.list('to_me', null, 'open');
    expect(s.list).toHaveBeenCalledTimes(2);
  });

  it('refreshes: forgets everything, reads the open requests to the user again, then tells the page even when that fails', async () => {
    const s = setup();
    await s.cache.list('to_me', null, 'recent');
    s.list.mockRejectedValueOnce('offline');
    await s.cache.refresh();
    expect(s.list.mock.calls[1]).toEqual(['to_me', null, 'open']);
    expect(s.emit).toHaveBeenCalledWith(DECISIONS_EVENT);
    await s.cache.list('to_me', null, 'recent');
    expect(s.list).toHaveBeenCalledTimes(3);
  });
});
