import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../../../ui/src/testing';
import { openCloudProject } from '../registry';
import { overview, project } from './fixtures';
import { forgetOverview } from '../../frame/managerOverview';
import { ReportsScreen } from './ReportsScreen';

beforeEach(() => forgetOverview());
afterEach(() => cleanup());

function backEnd(value: unknown) {
  fakeBackEnd((name) => {
    if (name === 'get_identity') return { ok: true, value: { id: 7, team_id: 3 } };
    if (name === 'get_config') return { ok: true, value: { selected_team_id: null } };
    if (name === 'manager_overview') return value === null ? { ok: false, error: 'offline' } : { ok: true, value };
    return { ok: false, error: 'not_implemented' };
  });
}
const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);

describe('the Project reports screen', () => {
  it('focuses a project from its name, and a second click on it removes the focus and the card', async () => {
    backEnd(overview({ projects: [project(1, { name: 'One' }), project(2, { name: 'Two', pm: null }, { thisWeek: 'paused' })] }));
    const open = vi.fn();
    await renderWithProviders(<ReportsScreen focus={2} refreshToken={0} onOpenProject={open} />);
    await settle();
    expect(q('reports-row-2')?.getAttribute('aria-selected')).toBe('true');
    expect(q('reports-row-2')?.textContent).toContain('no assessmentdeadline paused');
    expect(q('report-card')?.textContent).toContain('The deadline is paused this week.');
    await act(async () => q('report-open-project')!.click());
    expect(open).toHaveBeenCalledWith(2, 'Two');

    const name = (id: number) => q(`reports-row-${id}`)!.querySelector<HTMLElement>('[data-testid="reports-project"]')!;
    await act(async () => name(1).click());
    expect(q('report-card')?.textContent).toContain('One');
    await act(async () => name(1).click());
    expect(q('report-card')).toBeNull();
    expect(document.querySelector('[aria-selected="true"]')).toBeNull();
  });

  it.each([
    ['a failure', null],
    ['no groups', overview({ groups: [], projects: [project(1)] })],
  ])('tells a user with %s that reports are for managers', async (_what, value) => {
    backEnd(value);
    await renderWithProviders(<ReportsScreen focus={null} refreshToken={0} onOpenProject={() => {}} />);
    await settle();
    expect(q('reports-screen')?.dataset.manager).toBe('no');
    expect(q('reports-screen')?.textContent).toContain('Reports are seen by the manager of a team a project is shared with.');
  });
});

describe('opening a project from the reports', () => {
  it('opens the local copy bound to the cloud id, else the read-only view', () => {
    const actions = { openProject: vi.fn(), go: vi.fn() };
    const folders = [{ brief: null, cloud_id: 5, fileCount: 1, isProject: true, name: 'A', path: '/w/A', sharing: 'team', status: 'active', title: null }];
    openCloudProject(folders, actions, 5, 'A');
    openCloudProject(folders, actions, 6, 'B');
    expect(actions.openProject).toHaveBeenCalledWith('/w/A/_project.md');
    expect(actions.go).toHaveBeenCalledWith({ kind: 'glimpse', cloudId: 6, name: 'B' });
  });
});
