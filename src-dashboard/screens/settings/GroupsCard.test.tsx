import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { AccessGroup } from '../../api/records';
import { GroupsCard } from './GroupsCard';

const ADMIN = { id: 1, email: 'ann@example.com', name: 'Ann', team_id: 3, teams: [{ id: 3, name: 'Acme' }], role: 'ADMINISTRATOR', groups: [] };
const MEMBERS = [
  { id: 1, name: 'Ann', email: 'ann@example.com' },
  { id: 2, name: 'Bo', email: 'bo@example.com' },
  { id: 3, name: null, email: 'cy@example.com' },
];
const group = (id: number, name: string, members: AccessGroup['members'], grantCount = 0): AccessGroup => ({ id, name, members, grantCount });

type Answers = Record<string, (args: Record<string, unknown>) => Reply>;
const ok = (value: unknown) => (): Reply => ({ ok: true, value });

// The portal's groups in memory; `answers` replaces single commands.
function backEnd(identity: unknown, groups: AccessGroup[], answers: Answers = {}): FakeBackEnd {
  const table: Answers = {
    get_identity: () => ({ ok: true, value: identity }),
    vemble_groups: () => ({ ok: true, value: { groups: groups.map((g) => ({ ...g })) } }),
    vemble_org_members: ok({ members: MEMBERS }),
    report_recipients: () => ({ ok: false, error: 'not_implemented: report_recipients' }),
    vemble_create_group: (args) => {
      groups.push(group(groups.length + 10, String(args.name), []));
      return { ok: true, value: {} };
    },
    vemble_delete_group: ok(null),
    vemble_set_group_members: ok(null),
    ...answers,
  };
  return fakeBackEnd((name, args) => (table[name] ?? (() => ({ ok: false, error: `not_implemented: ${name}` })))(args));
}

let host: HTMLElement;
async function render() {
  ({ host } = await renderWithProviders(<GroupsCard />));
  await settle();
}

const card = () => document.querySelector<HTMLElement>('[data-testid="settings-groups"]');
const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const button = (root: HTMLElement, text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;
const calls = (be: FakeBackEnd, name: string) => be.calls.filter((c) => c.name === name).map((c) => c.args);

async function click(el: Element | null) {
  expect(el).not.toBeNull();
  await act(async () => (el as HTMLElement).click());
  await settle();
}
async function typeName(text: string) {
  const input = card()!.querySelector('input')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('groups card', () => {
  it.each([
    ['no identity', null],
    ['an identity without a team', { ...ADMIN, teams: [] }],
  ])('is not shown for %s', async (_name, identity) => {
    backEnd(identity, []);
    await render();
    expect(card()).toBeNull();
  });

  it('is not shown when the first load fails, and keeps its lists when a later one fails', async () => {
    const groups = [group(5, 'Design', [{ userId: 2, isManager: false }], 1)];
    let broken = true;
    backEnd(ADMIN, groups, { vemble_groups: () => (broken ? { ok: false, error: 'not_implemented: vemble_groups' } : { ok: true, value: { groups } }) });
    await render();
    expect(card()).toBeNull();

    cleanup();
    broken = false;
    backEnd(ADMIN, groups, {
      vemble_groups: () => (broken ? { ok: false, error: 'Unauthorized' } : { ok: true, value: { groups } }),
      vemble_create_group: () => {
        broken = true;
        return { ok: true, value: {} };
      },
    });
    await render();
    expect(byTestId('group-5')?.textContent).toContain('Design');
    await typeName('Ops');
    await click(button(card()!, 'Create'));
    expect(byTestId('group-5')?.textContent).toContain('Design');
    expect(host.querySelectorAll('[data-testid="group-access"]')).toHaveLength(1);
  });

  it('lets an administrator create a group with a trimmed name, never a blank one, and tells a taken name', async () => {
    const alerts = vi.fn();
    vi.stubGlobal('alert', alerts);
    const groups: AccessGroup[] = [];
    let taken = false;
    const be = backEnd(ADMIN, groups, {
      vemble_create_group: (args) => {
        if (taken) return { ok: false, error: 'name-taken' };
        groups.push(group(9, String(args.name), [], 2));
        return { ok: true, value: {} };
      },
    });
    await render();
    expect(card()!.textContent).toContain('No groups.');

    await typeName('   ');
    await act(async () => card()!.querySelector('input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await settle();
    expect(calls(be, 'vemble_create_group')).toEqual([]);

    await typeName('  Design  ');
    await act(async () => card()!.querySelector('input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await settle();
    expect(calls(be, 'vemble_create_group')).toEqual([{ name: 'Design' }]);
    expect(card()!.querySelector('input')!.value).toBe('');
    expect(byTestId('group-9')?.textContent).toContain('Design');
    expect(byTestId('group-access')?.textContent).toBe('Access to 2 projects.');

    taken = true;
    await typeName('Design');
    await click(button(card()!, 'Create'));
    taken = false;
    be.calls.length = 0;
    await typeName('Ops');
    await click(button(card()!, 'Create'));
    expect(calls(be, 'vemble_create_group')).toEqual([{ name: 'Ops' }]);
    expect(alerts.mock.calls).toEqual([['The group name is taken']]);
  });

  it('alerts a failed creation other than a taken name in the common words', async () => {
    const alerts = vi.fn();
    vi.stubGlobal('alert', alerts);
    backEnd(ADMIN, [], { vemble_create_group: () => ({ ok: false, error: 'Forbidden' }) });
    await render();
    await typeName('X');
    await click(button(card()!, 'Create'));
    expect(alerts.mock.calls).toEqual([["It didn't work: Forbidden"]]);
  });

  it('shows each group with its size, access and report recipient, and deletes one after asking', async () => {
    const alerts = vi.fn();
    const confirms = vi.fn((_message: string) => true);
    vi.stubGlobal('alert', alerts);
    vi.stubGlobal('confirm', confirms);
    const groups = [group(5, 'Design', [{ userId: 2, isManager: true }, { userId: 3, isManager: false }], 1), group(6, 'Ops', [], 3)];
    let forbid = false;
    const be = backEnd(ADMIN, groups, {
      report_recipients: ok({ recipients: [{ group: { id: 5 }, recipient: { userId: 2, name: 'Bo' } }], canManage: false }),
      vemble_delete_group: (args) => {
        if (forbid) return { ok: false, error: 'Forbidden' };
        groups.splice(groups.findIndex((g) => g.id === args.groupId), 1);
        return { ok: true, value: null };
      },
    });
    await render();
    const row = byTestId('group-5')!;
    expect(row.textContent).toContain('2 ppl');
    expect(row.querySelector('[data-testid="group-access"]')!.textContent).toBe('Access to 1 project.');
    expect(row.querySelector('[data-testid="group-reports"]')!.textContent).toBe('Project reports are seen by: Bo');
    expect(byTestId('group-6')!.querySelector('[data-testid="group-reports"]')!.textContent).toBe('Project reports: no recipient');
    expect(button(row, 'Report recipient')).toBeNull();

    await click(button(byTestId('group-6')!, 'Delete'));
    expect(confirms.mock.calls[0][0]).toBe('Delete the group “Ops”?\n\nThe group has access to 3 projects — its members will lose it.');
    expect(calls(be, 'vemble_delete_group')).toEqual([{ groupId: 6 }]);
    expect(byTestId('group-6')).toBeNull();

    forbid = true;
    await click(button(byTestId('group-5')!, 'Delete'));
    expect(alerts.mock.calls).toEqual([["Couldn't delete: Forbidden"]]);
    expect(byTestId('group-5')).not.toBeNull();
  });

  it.each([
    ['a manager of the group edits it but cannot create or delete', { ...ADMIN, role: 'USER', groups: [{ id: 5, isManager: true }] }, ['Edit'], true],
    ['a plain member sees the list only', { ...ADMIN, role: null, groups: [{ id: 5, isManager: false }] }, [], true],
    ['a moderator is an administrator', { ...ADMIN, role: 'MODERATOR' }, ['Edit', 'Delete'], false],
  ])('%s', async (_name, identity, buttons, noCreate) => {
    backEnd(identity, [group(5, 'Design', [], 0)]);
    await render();
    expect([...byTestId('group-5')!.querySelectorAll('button')].map((b) => b.textContent)).toEqual(buttons);
    expect(button(card()!, 'Create') === null).toBe(noCreate);
  });
});

describe('members dialog', () => {
  it('starts from the group, drops the manager mark with the member and saves the checked members', async () => {
    const be = backEnd(ADMIN, [group(5, 'Design', [{ userId: 2, isManager: true }, { userId: 3, isManager: false }])]);
    await render();
    await click(button(byTestId('group-5')!, 'Edit'));
    const dialog = byTestId('group-members-dialog')!;
    expect(dialog.textContent).toContain('Members of “Design”');
    const rows = [...dialog.querySelectorAll<HTMLElement>('[data-testid="group-member"]')];
    // Name with the address beside it; the address alone without a name.
    expect(rows.map((r) => r.querySelector('label')!.textContent)).toEqual(['Ann ann@example.com', 'Bo bo@example.com', 'cy@example.com']);
    const boxes = (r: HTMLElement) => [...r.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    expect(rows.map((r) => boxes(r).map((b) => [b.checked, b.disabled]))).toEqual([
      [[false, false], [false, true]],
      [[true, false], [true, false]],
      [[true, false], [false, false]],
    ]);

    // Bo leaves (and is a manager no more), Ann joins as a manager.
    await click(boxes(rows[1])[0]);
    expect(boxes(rows[1])[1].checked).toBe(false);
    expect(boxes(rows[1])[1].disabled).toBe(true);
    await click(boxes(rows[0])[0]);
    await click(boxes(rows[0])[1]);
    await click(button(dialog, 'Save'));
    expect(calls(be, 'vemble_set_group_members')).toEqual([{ groupId: 5, members: [{ userId: 3, isManager: false }, { userId: 1, isManager: true }] }]);
    expect(byTestId('group-members-dialog')).toBeNull();
    expect(calls(be, 'vemble_groups')).toHaveLength(2);
  });

  it('tells a refused save and stays open; cancel sends nothing', async () => {
    const alerts = vi.fn();
    vi.stubGlobal('alert', alerts);
    const be = backEnd(ADMIN, [group(5, 'Design', [])], { vemble_set_group_members: () => ({ ok: false, error: 'Forbidden' }) });
    await render();
    await click(button(byTestId('group-5')!, 'Edit'));
    await click(button(byTestId('group-members-dialog')!, 'Save'));
    expect(alerts.mock.calls).toEqual([["Couldn't save: Forbidden"]]);
    expect(byTestId('group-members-dialog')).not.toBeNull();
    be.calls.length = 0;
    await click(button(byTestId('group-members-dialog')!, 'Cancel'));
    expect(byTestId('group-members-dialog')).toBeNull();
    expect(calls(be, 'vemble_set_group_members')).toEqual([]);
  });
});

describe('recipient picker', () => {
  const recipients = ok({ recipients: [{ group: { id: 5, name: 'Design' }, recipient: { userId: 2, name: 'Bo' }, since: '2026-12-01T08:00:00Z' }], canManage: true });
  const select = () => byTestId('group-recipient-dialog')!.querySelector('select')!;
  async function choose(value: string) {
    await act(async () => {
      select().value = value;
      select().dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
  }

  it('starts from the current recipient, labels people by name or address, and refreshes the reports after a save', async () => {
    const announced = vi.fn();
    window.addEventListener('qvx-pm-reports', announced);
    const be = backEnd(ADMIN, [group(5, 'Design', [])], { report_recipients: recipients, set_report_recipient: ok({}) });
    await render();
    await click(button(byTestId('group-5')!, 'Report recipient'));
    const dialog = byTestId('group-recipient-dialog')!;
    expect(dialog.textContent).toContain('Report recipient · Design');
    expect([...select().options].map((o) => o.textContent)).toEqual(['no recipient', 'Ann', 'Bo', 'cy']);
    expect(select().value).toBe('2');
    expect(button(dialog, 'Save')!.disabled).toBe(true);

    await choose('');
    expect(dialog.textContent).toContain("Reports of the group “Design” projects won't be shown to anyone.");
    await choose('3');
    expect(dialog.textContent).toContain('cy will see the reports of projects shared with the group “Design”');
    await click(button(dialog, 'Save'));
    expect(calls(be, 'set_report_recipient')).toEqual([{ groupId: 5, userId: 3 }]);
    expect(byTestId('group-recipient-dialog')).toBeNull();
    expect(announced).toHaveBeenCalledTimes(1);
    expect(calls(be, 'report_recipients')).toHaveLength(2);
    window.removeEventListener('qvx-pm-reports', announced);
  });

  it.each([
    ['Forbidden:admin_only', 'The report recipient is set by an organization administrator.'],
    ['NotFound:group_not_found', 'This group no longer exists.'],
    ['offline', 'No connection to the server — nothing was sent.'],
    ['API error: 500', "Couldn't save. Refresh the view and try again in a moment."],
  ])('keeps the dialog open with the lead error message for %s', async (error, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const announced = vi.fn();
    window.addEventListener('qvx-pm-reports', announced);
    backEnd(ADMIN, [group(5, 'Design', [])], { report_recipients: recipients, set_report_recipient: () => ({ ok: false, error }) });
    await render();
    await click(button(byTestId('group-5')!, 'Report recipient'));
    await choose('');
    await click(button(byTestId('group-recipient-dialog')!, 'Save'));
    expect(byTestId('recipient-error')?.textContent).toBe(text);
    expect(announced).not.toHaveBeenCalled();
    window.removeEventListener('qvx-pm-reports', announced);
  });
});
