import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { setTransport } from '../../../ui/src/bridge';
import { setActiveTranslator } from '../../../ui/src/i18n';
import { fakeBackEnd, useLocale } from '../../../ui/src/testing';
import type { Identity, ProjectMeta, ProjectPerson } from '../../api/records';
import { deleteOptions, isOwner, isShared, selectedTeam, sharingMode } from './model';
import {
  chipLabel,
  displayOrder,
  grantList,
  initialsOf,
  mayInvite,
  moveProject,
  setOrganisation,
  shareProject,
  sharingBadge,
  type FlowUi,
} from './sharing';

afterEach(() => {
  setTransport(null);
  setActiveTranslator(null);
});

const ANN: Identity = {
  id: 5,
  email: 'ann@example.com',
  name: 'Ann',
  team_id: 7,
  teams: [
    { id: 7, name: 'Acme', slug: 'acme' },
    { id: 8, name: 'Beta', slug: 'beta' },
  ],
  role: null,
  groups: [],
};

type Meta = Pick<ProjectMeta, 'sharing' | 'team_id' | 'cloud_id' | 'owner_user_id' | 'moved' | 'no_access'>;
const base: Meta = { sharing: 'team', team_id: 7, cloud_id: 42, owner_user_id: 5, moved: false, no_access: false };

describe('sharing state', () => {
  // Everything the screen derives from the meta, the settings' team and the
  // identity: [badge key, action, asks for people, delete note].
  it.each<[string, Partial<Meta>, number | null, Partial<Identity> | null, string | null, string | null, boolean, string]>([
    ['never shared', { sharing: null, team_id: null, cloud_id: null, owner_user_id: null }, null, {}, null, null, false, 'none'],
    ['shared, the owner', {}, null, {}, 'sharedTeam', 'move-org', true, 'retire'],
    ['shared, a member', {}, null, { id: 9 }, 'sharedTeam', null, true, 'cloud-stays'],
    ['team project without a portal copy', { cloud_id: null }, null, {}, 'needsRepublish', 'republish', false, 'none'],
    ['selected team in the settings wins over the identity', {}, 8, {}, 'otherOrgNamed', null, false, 'retire'],
    ['bound to a team the user is not in', { team_id: 99 }, null, {}, 'otherOrgGeneric', null, false, 'retire'],
    ['a team project without organisation', { team_id: null, cloud_id: null }, null, {}, 'noOrg', 'set-org', false, 'none'],
    ['moved away', { moved: true, team_id: null }, null, {}, 'movedAway', null, false, 'moved'],
    ['no access', { no_access: true }, null, {}, 'noAccess', null, false, 'cloud-stays'],
    ['signed out, shared', {}, null, null, 'otherOrgGeneric', null, false, 'cloud-stays'],
  ])('%s', (_name, over, settingsTeam, who, badgeKey, action, asks, note) => {
    const meta = { ...base, ...over };
    const identity = who === null ? null : ({ ...ANN, ...who } as Identity);
    const mode = sharingMode(meta, selectedTeam({ selected_team_id: settingsTeam }, identity));
    const owner = isOwner(meta, identity);
    const badge = sharingBadge(meta, mode, owner, identity?.teams);
    expect(badge ? badge.key.replace('projectView.', '') : null).toBe(badgeKey);
    expect(badge?.action ?? null).toBe(action);
    if (badgeKey === 'otherOrgNamed') expect(badge?.org).toBe('Acme');
    expect(isShared(meta as ProjectMeta, mode)).toBe(asks);
    expect(deleteOptions(meta, mode, owner).note).toBe(note);
  });

  it('lets the answer decide who invites, and before it the owner or an administrator', () => {
    const answer = (canInvite: boolean) => ({ me: { userId: 9, access: 'editor', pm: false, deputy: false, recipient: false }, people: [], recipients: [], canInvite });
    expect(mayInvite(answer(false), { cloud_id: 42 }, true, ANN)).toBe(false);
    expect(mayInvite(answer(true), { cloud_id: 42 }, false, ANN)).toBe(true);
    expect(mayInvite('loading', { cloud_id: 42 }, true, ANN)).toBe(true);
    expect(mayInvite('failed', { cloud_id: 42 }, false, { ...ANN, role: 'MODERATOR' })).toBe(true);
    expect(mayInvite('failed', { cloud_id: 42 }, false, ANN)).toBe(false);
    expect(mayInvite('loading', { cloud_id: null }, true, ANN)).toBe(false);
  });
});

describe('people', () => {
  const person = (userId: number, name: string, over: Partial<ProjectPerson> = {}): ProjectPerson => ({ userId, name, initials: '', owner: false, pm: false, deputy: false, via: '', ...over });

  it('puts the user first, then the owners, then the rest by name in the page language', () => {
    const people = [person(1, 'Żaneta'), person(2, 'Zenon', { owner: true }), person(3, 'Łucja'), person(9, 'Ann'), person(4, 'Lech')];
    expect(displayOrder(people, 9, 'pl').map((p) => p.name)).toEqual(['Ann', 'Zenon', 'Lech', 'Łucja', 'Żaneta']);
  });

  it.each([
    [{ initials: 'XY', name: 'Ann Bee' }, 'XY'],
    [{ initials: '', name: 'ann  bee cee' }, 'AB'],
    [{ initials: '', name: 'ewa' }, 'E'],
    [{ initials: '', name: '' }, '?'],
  ])('initials of %o are %s', (p, want) => {
    expect(initialsOf(p)).toBe(want);
  });

  it('labels the chip with the names for a viewer and with the invitation otherwise', () => {
    const t = useLocale('en');
    const me = { userId: 9, access: 'viewer', pm: false, deputy: false, recipient: false };
    const names = ['Dan', 'Cid', 'Bea', 'Ann'].map((n, i) => person(i + 1, n, { owner: n === 'Dan' }));
    const label = (people: ProjectPerson[], access = 'viewer') => chipLabel({ me: { ...me, access }, people, recipients: [], canInvite: false }, 'en', t.t, t.list);
    expect(label(names.slice(0, 3))).toBe('Dan, Bea, and Cid');
    expect(label(names)).toBe('Dan, Ann, and 2 others');
    expect(label(names, 'editor')).toBe('Invite');
  });
});

describe('grant list', () => {
  it.each([
    ['the whole organisation alone', { wholeOrg: true, groups: [3], people: [8] }, [{ kind: 'org' }]],
    ['groups, then people', { wholeOrg: false, groups: [3, 1], people: [8] }, [{ kind: 'group', groupId: 3 }, { kind: 'group', groupId: 1 }, { kind: 'user', userId: 8 }]],
    ['nothing: only the owner', { wholeOrg: false, groups: [], people: [] }, []],
  ])('%s', (_name, choice, want) => {
    expect(grantList(choice)).toEqual(want);
  });
});

// The flows against a back end that answers from a table and records the
// order of the calls; the screen's reload counts as a call too.
function flowBackEnd(answers: Record<string, Reply> = {}) {
  const order: string[] = [];
  const be = fakeBackEnd((name) => {
    order.push(name);
    return answers[name] ?? { ok: true, value: name === 'vemble_share' ? 77 : name === 'vemble_sync' ? { uploaded: 1, downloaded: 0, deleted: 0, conflicts: 0, errors: [] } : null };
  });
  const alerts: string[] = [];
  const ui: FlowUi = {
    t: useLocale('en').t,
    alert: (text) => alerts.push(text),
    reload: vi.fn(async () => void order.push('reload')),
  };
  return { be, order, alerts, ui };
}

describe('share flow', () => {
  it('shares, sends the grants to the new project, synchronises and reloads', async () => {
    const { be, order, alerts, ui } = flowBackEnd();
    await shareProject('/w/Alpha', [{ kind: 'org' }], ui);
    expect(order).toEqual(['vemble_share', 'vemble_set_project_grants', 'vemble_sync', 'reload']);
    expect(be.calls[0].args).toEqual({ project: '/w/Alpha' });
    expect(be.calls[1].args).toEqual({ cloudId: 77, grants: [{ kind: 'org' }] });
    expect(be.calls[2].args).toEqual({ project: '/w/Alpha' });
    expect(alerts).toEqual([]);
  });

  it('publishing again sends no grants', async () => {
    const { order, ui } = flowBackEnd();
    await shareProject('/w/Alpha', null, ui);
    expect(order).toEqual(['vemble_share', 'vemble_sync', 'reload']);
  });

  it.each([
    ['a taken name', 'name-taken', 'The organization already has a project with this name — rename the folder and try again.'],
    ['any other failure', 'API error: 500 Internal Server Error', "Couldn't share the project: API error: 500 Internal Server Error"],
  ])('stops after %s with its alert', async (_name, error, text) => {
    const { order, alerts, ui } = flowBackEnd({ vemble_share: { ok: false, error } });
    await shareProject('/w/Alpha', [{ kind: 'org' }], ui);
    expect(order).toEqual(['vemble_share']);
    expect(alerts).toEqual([text]);
  });

  it('still synchronises and reloads when the grants fail, and ignores a failed pass', async () => {
    const { order, alerts, ui } = flowBackEnd({
      vemble_set_project_grants: { ok: false, error: 'not_implemented: vemble_set_project_grants' },
      vemble_sync: { ok: false, error: 'offline' },
    });
    await shareProject('/w/Alpha', [], ui);
    expect(order).toEqual(['vemble_share', 'vemble_set_project_grants', 'vemble_sync', 'reload']);
    expect(alerts).toHaveLength(1);
    expect(alerts[0]).toMatch(/^The project is shared, but the access wasn't saved .*: not_implemented: vemble_set_project_grants$/);
  });
});

describe('organisation flows', () => {
  it('sets the organisation, then shares, synchronises and reloads', async () => {
    const { be, order, alerts, ui } = flowBackEnd();
    await setOrganisation('/w/Alpha', 8, ui);
    expect(order).toEqual(['set_selected_team_id', 'vemble_share', 'vemble_sync', 'reload']);
    expect(be.calls[0].args).toEqual({ teamId: 8 });
    expect(alerts).toEqual([]);
  });

  it('does nothing more when the team cannot be stored', async () => {
    const { order, alerts, ui } = flowBackEnd({ set_selected_team_id: { ok: false, error: 'disk full' } });
    await setOrganisation('/w/Alpha', 8, ui);
    expect(order).toEqual(['set_selected_team_id']);
    expect(alerts).toEqual([]);
  });

  it('tells a failed share after setting the organisation as the share flow does, and reloads', async () => {
    const { order, alerts, ui } = flowBackEnd({ vemble_share: { ok: false, error: 'name-taken' } });
    await setOrganisation('/w/Alpha', 8, ui);
    expect(order).toEqual(['set_selected_team_id', 'vemble_share', 'reload']);
    expect(alerts).toEqual(['The organization already has a project with this name — rename the folder and try again.']);
  });

  it('moves: retires, selects the team, shares, synchronises, reloads', async () => {
    const { be, order, alerts, ui } = flowBackEnd();
    await moveProject('/w/Alpha', 8, ui);
    expect(order).toEqual(['retire_project', 'set_selected_team_id', 'vemble_share', 'vemble_sync', 'reload']);
    expect(be.calls.map((c) => c.args)).toEqual([{ project: '/w/Alpha' }, { teamId: 8 }, { project: '/w/Alpha' }, { project: '/w/Alpha' }]);
    expect(alerts).toEqual([]);
  });

  it.each([
    ['retire_project', 'Forbidden', ['retire_project']],
    ['vemble_share', 'name-taken', ['retire_project', 'set_selected_team_id', 'vemble_share']],
  ])('a move stops at the first failure (%s) and still reloads', async (failing, error, sent) => {
    const { order, alerts, ui } = flowBackEnd({ [failing]: { ok: false, error } });
    await moveProject('/w/Alpha', 8, ui);
    expect(order).toEqual([...sent, 'reload']);
    expect(alerts).toEqual([`Couldn't move it: ${error}`]);
  });
});
