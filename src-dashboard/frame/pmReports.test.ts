import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../ui/src/bridge';
import { fakeBackEnd } from '../../ui/src/testing';
import { report } from '../screens/reports/fixtures';
import { forgetReports, loadMyReports, scopeKey } from './pmReports';

describe('loading the user reports', () => {
  let reports = 0;
  let answers: Record<string, (args: Record<string, unknown>) => Reply>;
  const identity = { id: 7, email: 'a@x', name: 'Ann', team_id: 3, teams: [], role: null, groups: [] };
  beforeEach(() => {
    reports = 0;
    answers = {
      get_identity: () => ({ ok: true, value: identity }),
      get_config: () => ({ ok: true, value: { selected_team_id: null } }),
      workspace_folders: () => ({
        ok: true,
        value: [
          { name: 'Alpha', path: '/w/Alpha', isProject: true, cloud_id: 5, status: 'active' },
          { name: 'Beta', path: '/w/Beta', isProject: true, cloud_id: 6, status: 'active' },
          { name: 'Old', path: '/w/Old', isProject: true, cloud_id: 7, status: 'archived' },
          { name: 'Mine', path: '/w/Mine', isProject: true, cloud_id: null, status: 'active' },
          { name: 'Gone', path: '/w/Gone', isProject: true, cloud_id: 9, status: 'active' },
        ],
      }),
      project_report: (args) => {
        reports++;
        if (args.cloudId === 9) return { ok: false, error: 'NotFound:project_not_found' };
        return { ok: true, value: report({ lead: { pm: { userId: args.cloudId === 5 ? 7 : 8, name: 'x' } } }) };
      },
    };
    fakeBackEnd((name, args) => (answers[name] ?? (() => ({ ok: false, error: `not_implemented: ${name}` })))(args));
  });
  afterEach(() => forgetReports());

  it('keeps the led, shared, live projects and shares one load between callers', async () => {
    const [a, b] = await Promise.all([loadMyReports(), loadMyReports({ force: true })]);
    expect(a.map((e) => [e.cloudId, e.path])).toEqual([[5, '/w/Alpha']]);
    expect(b).toBe(a);
    expect(reports).toBe(3);
  });

  it('answers from the cache for five minutes of the same scope, then asks again', async () => {
    let now = 1_000_000;
    const clock = () => now;
    await loadMyReports({}, clock);
    now += 5 * 60_000 - 1;
    await loadMyReports({}, clock);
    expect(reports).toBe(3);
    now += 1;
    await loadMyReports({}, clock);
    expect(reports).toBe(6);
    answers.get_config = () => ({ ok: true, value: { selected_team_id: 4 } });
    await loadMyReports({}, clock);
    expect(reports).toBe(9);
    await loadMyReports({ force: true }, clock);
    expect(reports).toBe(12);
  });

  it('is empty without an identity, and a failed folder list gives none', async () => {
    answers.get_identity = () => ({ ok: true, value: null });
    expect(await loadMyReports()).toEqual([]);
    answers.get_identity = () => ({ ok: true, value: identity });
    answers.workspace_folders = () => ({ ok: false, error: 'no_workspace' });
    expect(await loadMyReports()).toEqual([]);
  });

  it('scopes by the chosen team, else the identity team', () => {
    expect(scopeKey({ id: 7, team_id: 3 }, { selected_team_id: 4 })).toBe('7:4');
    expect(scopeKey({ id: 7, team_id: 3 }, { selected_team_id: null })).toBe('7:3');
    expect(scopeKey({ id: 7, team_id: 3 }, null)).toBe('7:3');
  });
});
