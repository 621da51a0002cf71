import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, settle } from '../../../ui/src/testing';
import { buttonNamed, byTestId, click, record, renderProject, SHARED, TEAM_IDENTITY, type Answers } from './fixtures';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

const SIGNED_IN: Answers = { get_identity: () => ({ ok: true, value: { ...TEAM_IDENTITY, name: 'Ann', email: 'ann@example.com' } }) };
const later = () => {
  let answer!: (r: Reply) => void;
  const promise = new Promise<Reply>((r) => (answer = r));
  return { promise, answer };
};
const names = (calls: { name: string }[]) => calls.map((c) => c.name).filter((n) => n !== 'get_identity' && n !== 'get_config');

describe('share dialog', () => {
  it('opens from the people box, shows a marked-up title as text and shares once however often it is pressed', async () => {
    const share = later();
    const title = '<b>Evil</b> <img src=x onerror="alert(1)">';
    const { back } = await renderProject(record({ title }), { ...SIGNED_IN, vemble_share: () => share.promise, vemble_sync: () => ({ ok: true, value: null }) });
    await click(byTestId('people-chip'));
    expect(byTestId('people-box')?.textContent).toContain('You pick people or groups');
    await click(byTestId('people-invite-team'));

    const text = byTestId('share-text')!;
    expect(text.querySelector('img')).toBeNull();
    const bold = [...text.querySelectorAll('b')].map((b) => b.textContent);
    expect(bold).toEqual(["This can't be undone.", title, "It can't be reversed"]);
    expect(text.textContent).toContain('the organization Acme —');
    // The lists are not built on the portal yet: empty, and nobody chosen.
    expect(back.calls.filter((c) => c.name === 'vemble_groups' || c.name === 'vemble_org_members')).toHaveLength(2);
    expect(byTestId('share-nobody')).not.toBeNull();

    await click(byTestId('who-whole-org')?.querySelector('input') ?? byTestId('who-whole-org'));
    expect(byTestId('share-nobody')).toBeNull();
    await click(byTestId('share-confirm'));
    await click(byTestId('share-confirm'));
    expect(byTestId('share-confirm')?.textContent).toBe('Sharing…');
    expect(back.calls.filter((c) => c.name === 'vemble_share')).toHaveLength(1);

    const before = back.calls.length;
    await act(async () => share.answer({ ok: true, value: 42 }));
    await settle(8);
    expect(names(back.calls.slice(before))).toEqual(['vemble_set_project_grants', 'vemble_sync', 'project_detail']);
    expect(back.calls.find((c) => c.name === 'vemble_set_project_grants')?.args).toEqual({ cloudId: 42, grants: [{ kind: 'org' }] });
    // The grants are not saved, the rest went on, and the dialog is gone.
    expect(byTestId('project-notice-text')?.textContent).toMatch(/^The project is shared, but the access wasn't saved/);
    expect(byTestId('share-dialog')?.querySelector('[data-testid="share-confirm"]') ?? null).toBeNull();
  });
});

describe('people box', () => {
  it('of a shared project shows the user while the people load, then that they are unavailable', async () => {
    const people = later();
    const { back } = await renderProject(record(SHARED), { ...SIGNED_IN, desktop_project_people: () => people.promise });
    expect(back.calls.find((c) => c.name === 'desktop_project_people')?.args).toEqual({ cloudId: 42, teamId: 7 });
    await click(byTestId('people-chip'));
    const box = () => byTestId('people-box')!;
    expect(box().textContent).toContain('Ann (you)');
    expect(byTestId('people-state')?.textContent).toBe('Loading people…');
    // The owner may invite before the answer says so.
    expect(byTestId('people-invite')).not.toBeNull();
    expect(box().textContent).toContain('Organization Acme');

    await act(async () => people.answer({ ok: false, error: 'not_implemented: desktop_project_people' }));
    await settle(4);
    expect(byTestId('people-state')?.textContent).toBe('The list of people is unavailable right now: no connection to the server or an older server.');
  });

  it('opens the access dialog only once the grants and lists are in', async () => {
    const { back } = await renderProject(record(SHARED), {
      ...SIGNED_IN,
      desktop_project_people: () => ({ ok: true, value: { me: { userId: 5, access: 'editor', pm: false, deputy: false, recipient: false }, people: [], recipients: [], canInvite: true } }),
      vemble_groups: () => ({ ok: true, value: { groups: [] } }),
      vemble_org_members: () => ({ ok: true, value: { members: [] } }),
    });
    await click(byTestId('people-chip'));
    await click(byTestId('people-invite'));
    expect(back.calls.find((c) => c.name === 'vemble_project_grants')?.args).toEqual({ cloudId: 42 });
    expect(byTestId('access-save')).toBeNull();
    expect(byTestId('project-notice-text')?.textContent).toBe("Couldn't load the access list: not_implemented: vemble_project_grants");
  });

  it('edits the grants: the whole organisation alone, or nobody but the owner', async () => {
    let refuse = true;
    const { back } = await renderProject(record(SHARED), {
      ...SIGNED_IN,
      desktop_project_people: () => ({ ok: true, value: { me: { userId: 5, access: 'editor', pm: false, deputy: false, recipient: false }, people: [], recipients: [], canInvite: true } }),
      vemble_project_grants: () => ({ ok: true, value: { grants: [{ kind: 'group', groupId: 3 }, { kind: 'user', userId: 8 }] } }),
      vemble_groups: () => ({ ok: true, value: { groups: [{ id: 3, name: 'Design', members: [{ userId: 8, isManager: false }], grantCount: 1 }, { id: 4, name: 'Ops', members: [], grantCount: 0 }] } }),
      vemble_org_members: () => ({ ok: true, value: { members: [{ id: 5, name: 'Ann', email: 'ann@example.com' }, { id: 8, name: 'Bo', email: 'bo@example.com' }, { id: 9, name: null, email: 'cy@example.com' }] } }),
      vemble_set_project_grants: () => (refuse ? { ok: false, error: 'Forbidden' } : { ok: true, value: null }),
    });
    await click(byTestId('people-chip'));
    await click(byTestId('people-invite'));
    const input = (el: Element) => (el.matches('input') ? el : el.querySelector('input')) as HTMLInputElement;
    const marks = (id: string) => [...document.querySelectorAll(`[data-testid="${id}"]`)].map(input).map((i) => [i.closest('.mantine-Checkbox-root')?.textContent, i.checked, i.disabled]);
    // The user is not among the people to choose.
    expect(marks('who-group')).toEqual([['Design (1)', true, false], ['Ops (0)', false, false]]);
    expect(marks('who-person')).toEqual([['Bo bo@example.com', true, false], ['cy@example.com', false, false]]);

    await click(input(byTestId('who-whole-org')!));
    expect(marks('who-group').map((m) => m.slice(1))).toEqual([[true, true], [false, true]]);
    expect(marks('who-person').map((m) => m.slice(1))).toEqual([[true, true], [false, true]]);
    await click(byTestId('access-save'));
    expect(back.calls.filter((c) => c.name === 'vemble_set_project_grants').map((c) => c.args)).toEqual([{ cloudId: 42, grants: [{ kind: 'org' }] }]);
    expect(byTestId('project-notice-text')?.textContent).toBe("Couldn't save the access list: Forbidden");
    expect(byTestId('access-save')).not.toBeNull();

    refuse = false;
    await click(input(byTestId('who-whole-org')!));
    for (const el of document.querySelectorAll('[data-testid="who-group"], [data-testid="who-person"]')) if (input(el).checked) await click(input(el));
    expect(byTestId('access-dialog')?.textContent).toContain('Nobody but the owner will have access.');
    await click(byTestId('access-save'));
    expect(back.calls.filter((c) => c.name === 'vemble_set_project_grants').map((c) => c.args)[1]).toEqual({ cloudId: 42, grants: [] });
    expect(byTestId('access-save')).toBeNull();
  });

  it('of a local project without an account offers one', async () => {
    const { back } = await renderProject(record(), { open_login: () => ({ ok: true, value: null }) });
    expect(byTestId('people-chip')?.textContent).toContain('Only you');
    await click(byTestId('people-chip'));
    expect(byTestId('people-box')?.textContent).toContain('Sharing needs an account');
    await click(buttonNamed('Get a free account'));
    expect(back.calls.some((c) => c.name === 'open_login')).toBe(true);
    expect(back.calls.some((c) => c.name === 'desktop_project_people')).toBe(false);
  });
});

describe('badge actions', () => {
  const TWO_TEAMS: Answers = {
    get_identity: () => ({ ok: true, value: { ...TEAM_IDENTITY, teams: [{ id: 7, name: 'Acme' }, { id: 8, name: 'Beta' }] } }),
    vemble_share: () => ({ ok: true, value: 42 }),
    vemble_sync: () => ({ ok: true, value: null }),
    retire_project: () => ({ ok: true, value: null }),
    set_selected_team_id: () => ({ ok: true, value: null }),
  };
  const action = () => byTestId('sharing-action');

  it('publishes again without grants', async () => {
    const { back } = await renderProject(record({ ...SHARED, cloud_id: null }), TWO_TEAMS);
    expect(byTestId('sharing-state')?.textContent).toBe("Not published — the team doesn't see it");
    const before = back.calls.length;
    await click(action());
    expect(names(back.calls.slice(before))).toEqual(['vemble_share', 'vemble_sync', 'project_detail']);
  });

  it.each([
    ['sets the organisation of a team project without one, the first team chosen', { team_id: null, cloud_id: null }, 'set-org', 7, ['set_selected_team_id', 'vemble_share', 'vemble_sync']],
    ['moves to the first other team', {}, 'move', 8, ['retire_project', 'set_selected_team_id', 'vemble_share', 'vemble_sync']],
  ])('%s', async (_name, over, dialog, team, sent) => {
    const { back } = await renderProject(record({ ...SHARED, ...over }), TWO_TEAMS);
    await click(action());
    const checked = byTestId(`${dialog}-dialog`)?.querySelector<HTMLInputElement>('input[type="radio"]:checked');
    expect(checked?.value).toBe(String(team));
    const before = back.calls.length;
    await click(byTestId(`${dialog}-confirm`));
    const after = back.calls.slice(before);
    expect(names(after)).toEqual([...sent, 'project_detail']);
    expect(after.find((c) => c.name === 'set_selected_team_id')?.args).toEqual({ teamId: team });
    // The settings are read again with the project: the selected team changed.
    expect(after.some((c) => c.name === 'get_config')).toBe(true);
  });
});
