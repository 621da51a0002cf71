import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type Rendered } from '../../ui/src/testing';
import { readCounts, useInboxCounts, ZERO_COUNTS } from './inboxCounts';

afterEach(cleanup);

function Probe({ token }: { token: number }) {
  const { counts } = useInboxCounts(token);
  return <span data-testid="counts">{JSON.stringify(counts)}</span>;
}

describe('inbox counts', () => {
  it('reads only whole non-negative numbers; anything else counts 0', () => {
    expect(readCounts({ notes: 2, journal: -1, digest_work: '3', facts_open: 1.9, pm_reports: null, decisions: Infinity, work: 4 })).toEqual({
      ...ZERO_COUNTS, notes: 2, facts_open: 1, work: 4,
    });
    for (const v of [null, 'x', [1], undefined]) expect(readCounts(v)).toEqual(ZERO_COUNTS);
  });

  it('asks at start, on a new refresh token and on "inbox-counts-changed"; a failure zeroes every count', async () => {
    let answer: Reply = { ok: true, value: { ...ZERO_COUNTS, notes: 1, facts_open: 5, work: 1 } };
    const be = fakeBackEnd(() => answer);
    const asked = () => be.calls.filter((c) => c.name === 'inbox_counts').length;
    const view: Rendered = await renderWithProviders(<Probe token={0} />);
    await settle();
    const shown = () => JSON.parse(view.host.querySelector('[data-testid="counts"]')!.textContent!);
    expect(asked()).toBe(1);
    expect(shown()).toMatchObject({ notes: 1, facts_open: 5, work: 1 });

    answer = { ok: true, value: { ...ZERO_COUNTS, work: 3 } };
    await view.rerender(<Probe token={1} />);
    await settle();
    expect(asked()).toBe(2);
    expect(shown().work).toBe(3);

    answer = { ok: false, error: 'no_workspace' };
    await act(async () => be.emit({ event: 'inbox-counts-changed', payload: null }));
    await settle();
    expect(asked()).toBe(3);
    expect(shown()).toEqual(ZERO_COUNTS);
  });
});
