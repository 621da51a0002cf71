import { describe, expect, it } from 'vitest';
import { useLocale } from '../../../ui/src/testing';
import type { DecisionRequest, SentAssessment } from '../../api/records';
import { overview, project } from './fixtures';
import { openRequests } from '../../frame/managerOverview';
import { groupListText, portfolio, portfolioLine, todayBlock } from './manager';

function request(id: number, status: string, title: string): DecisionRequest {
  return {
    id,
    status,
    revision: 1,
    title,
    createdAt: '2025-03-24T09:00:00Z',
    can: {},
    project: { id: 2, name: 'P2' },
    requester: { userId: 9, name: 'Ola' },
    addressee: { userId: 7, name: 'Ann' },
  };
}

const tr = useLocale('en');
const { t } = tr;
const list = (xs: readonly string[]) => tr.list(xs);

const sent = (status: string, sentAt: string, unchanged = false): SentAssessment => ({ status, sentAt, week: '2025-W12', author: { name: 'Ann' }, reason: 'r', unchanged });

describe('the portfolio line', () => {
  const now = Date.parse('2025-03-27T12:00:00Z');
  const weekAgo = '2025-03-20T12:00:00Z';

  it('counts an assessment of exactly seven days as current and one a second older as stale', () => {
    const exactly = [project(1, {}, { thisWeek: 'sent', last: sent('on_track', weekAgo) })];
    expect(portfolio(exactly, now).stale).toBe(0);
    expect(portfolio(exactly, now + 1000).stale).toBe(1);
  });

  it('counts by last status, leaves paused weeks out of the stale ones, and words only what is not zero', () => {
    const ps = [
      project(1, {}, { last: sent('on_track', '2025-03-26T09:00:00Z') }),
      project(2, {}, { last: sent('at_risk', '2025-03-01T09:00:00Z') }),
      project(3, {}, { thisWeek: 'paused', last: sent('blocked', '2025-03-01T09:00:00Z') }),
      project(4, {}, { thisWeek: 'paused' }),
    ];
    const p = portfolio(ps, now);
    expect(p).toEqual({ projects: 4, onTrack: 1, risk: 1, blocked: 1, noAssessment: 1, stale: 1 });
    expect(portfolioLine(t, p)).toBe('4 projects · 1 on track · 1 at risk · 1 blocked · 1 without an assessment · 1 with an assessment older than a week');
    expect(portfolioLine(t, portfolio([project(1, {}, { last: sent('on_track', '2025-03-26T09:00:00Z') })], now))).toBe('1 project · 1 on track');
  });
});

describe('the Today block', () => {
  it('lists the open requests first, then the week rows newest first, paused last', () => {
    const o = overview({
      requestsToMe: [
        request(11, 'open', 'Buy licences'),
        request(12, 'accepted', 'Done already'),
      ],
      projects: [
        project(1, {}, { thisWeek: 'paused' }),
        project(2, {}, { thisWeek: 'sent', last: sent('at_risk', '2025-03-26T09:00:00Z') }),
        project(3, {}, { thisWeek: 'sent', last: sent('on_track', '2025-03-27T09:00:00Z', true) }),
        project(4),
      ],
    });
    expect(openRequests(o).map((r) => r.id)).toEqual([11]);
    const block = todayBlock(o, t, list);
    expect(block.heading).toBe('Waiting for your decision: 1 request');
    expect(block.right).toBe('team Design · wk 13');
    expect(block.rows.map((r) => [r.title, r.meta, r.focus])).toEqual([
      ['Buy licences', 'P2', 2],
      ['P3: PM assessment on track (unchanged)', 'Thu 27.03, 10:00', 3],
      ['P2: PM assessment at risk', 'Wed 26.03, 10:00', 2],
      ['P1: deadline in wk 13 paused', 'no assessment this week', 1],
    ]);
  });

  it('shows one row opening the screen unfocused when nothing has arrived', () => {
    const block = todayBlock(overview({ projects: [project(1)] }), t, list);
    expect(block.heading).toBe('Project reports');
    expect(block.rows).toEqual([{ key: 'none-yet', title: "This week's assessments haven't arrived yet", meta: 'due Fri 28.03, 17:00', focus: null }]);
  });

  it('words the managed groups as a list', () => {
    expect(groupListText(t, list, ['Design ', 'Ops'])).toBe('teams Design and Ops');
    expect(groupListText(t, list, [])).toBe('team');
  });
});
