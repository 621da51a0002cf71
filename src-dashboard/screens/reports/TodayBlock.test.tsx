import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../../../ui/src/testing';
import { overview, project } from './fixtures';
import { forgetOverview } from '../../frame/managerOverview';
import { ManagerTodayBlock } from './TodayBlock';

beforeEach(() => forgetOverview());
afterEach(() => cleanup());

function backEnd(value: unknown) {
  return fakeBackEnd((name) => {
    if (name === 'get_identity') return { ok: true, value: { id: 7, team_id: 3 } };
    if (name === 'get_config') return { ok: true, value: { selected_team_id: null } };
    if (name === 'manager_overview') return value === null ? { ok: false, error: 'RouteMissing' } : { ok: true, value };
    return { ok: false, error: 'not_implemented' };
  });
}

describe('the manager block of Today', () => {
  it('opens the reports focused on the row project', async () => {
    backEnd(overview({ projects: [project(4, { name: 'Delta' }, { thisWeek: 'paused' })] }));
    const open = vi.fn();
    await renderWithProviders(<ManagerTodayBlock refreshToken={0} onOpenReports={open} />);
    await settle();
    const row = document.querySelector<HTMLElement>('[data-testid="manager-today-row"]')!;
    expect(row.textContent).toBe('Delta: deadline in wk 13 pausedno assessment this week');
    await act(async () => row.click());
    expect(open).toHaveBeenCalledWith(4);
  });

  it('is not there for a user who manages nothing or when the overview fails', async () => {
    backEnd(overview({ groups: [] }));
    await renderWithProviders(<ManagerTodayBlock refreshToken={0} onOpenReports={() => {}} />);
    await settle();
    expect(document.querySelector('[data-testid="manager-today"]')).toBeNull();
    cleanup();
    forgetOverview();
    backEnd(null);
    await renderWithProviders(<ManagerTodayBlock refreshToken={1} onOpenReports={() => {}} />);
    await settle();
    expect(document.querySelector('[data-testid="manager-today"]')).toBeNull();
  });
});
