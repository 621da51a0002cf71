import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../ui/src/bridge';
import { fakeBackEnd } from '../../ui/src/testing';
import { overview, project } from '../screens/reports/fixtures';
import { forgetOverview, loadOverview, managerState, MANAGER_EVENT } from './managerOverview';

describe('the manager state', () => {
  it('is no manager without groups, whatever the projects', () => {
    expect(managerState(overview({ groups: [], projects: [project(1)] }))).toBeNull();
    expect(managerState(null)).toBeNull();
    expect(managerState(overview())).not.toBeNull();
  });
});

describe('loading the overview', () => {
  let asked = 0;
  let answers: Record<string, () => Reply>;
  beforeEach(() => {
    asked = 0;
    forgetOverview();
    answers = {
      get_identity: () => ({ ok: true, value: { id: 7, team_id: 3 } }),
      get_config: () => ({ ok: true, value: { selected_team_id: null } }),
      manager_overview: () => {
        asked++;
        return asked === 1 ? { ok: false, error: 'RouteMissing' } : { ok: true, value: overview() };
      },
    };
    fakeBackEnd((name) => (answers[name] ?? (() => ({ ok: false, error: 'not_implemented' })))());
  });
  afterEach(() => forgetOverview());

  it('keeps a failure as none for a minute, then asks again; a forced load tells the page', async () => {
    let now = 5_000_000;
    const clock = () => now;
    expect(await loadOverview({}, clock)).toBeNull();
    now += 59_999;
    expect(await loadOverview({}, clock)).toBeNull();
    expect(asked).toBe(1);
    now += 1;
    expect(await loadOverview({}, clock)).toEqual(overview());
    const heard = vi.fn();
    window.addEventListener(MANAGER_EVENT, heard);
    await loadOverview({ force: true }, clock);
    window.removeEventListener(MANAGER_EVENT, heard);
    expect(asked).toBe(3);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('asks again for another team, and forgets everything without an identity', async () => {
    await loadOverview();
    answers.get_config = () => ({ ok: true, value: { selected_team_id: 9 } });
    await loadOverview();
    expect(asked).toBe(2);
    answers.get_identity = () => ({ ok: true, value: null });
    expect(await loadOverview()).toBeNull();
    expect(asked).toBe(2);
  });
});
