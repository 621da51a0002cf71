import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import { SettingsScreen, type SettingsScreenProps } from './SettingsScreen';

const CONFIG = {
  dashboard_url: 'https://portal.quorvance.com/',
  selected_team_id: null,
  vemble_sync_enabled: false,
  background_analysis: 'ulvo',
  enabled_collection_ids: [],
};

type Answers = Record<string, (args: Record<string, unknown>) => Reply>;
const ok = (value: unknown) => (): Reply => ({ ok: true, value });
const fail = (error: string) => (): Reply => ({ ok: false, error });

// A back end whose portal-side commands are not built yet, as in the test
// host today; a test overrides what it needs.
function backEnd(overrides: Answers = {}): FakeBackEnd {
  let config = { ...CONFIG };
  const answers: Answers = {
    get_config: () => ({ ok: true, value: config }),
    set_background_analysis: (args) => {
      config = { ...config, background_analysis: String(args.mode) };
      return { ok: true, value: null };
    },
    workspace_folders: ok([{ name: 'Alpha', path: '/w/Alpha', isProject: true, status: 'active' }]),
    ...overrides,
  };
  return fakeBackEnd((name, args) => (answers[name] ?? fail(`not_implemented: ${name}`))(args));
}

let host: HTMLElement;

async function render(props: SettingsScreenProps = {}) {
  ({ host } = await renderWithProviders(<SettingsScreen root="/w" {...props} />));
  await settle();
}

const card = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const text = (id: string) => card(id)?.textContent ?? '';

// The options the radio group marks as chosen (the test DOM does not
// uncheck a radio's neighbours, so its checked flags cannot tell).
const chosenMode = () => [...host.querySelectorAll('[data-checked] input[type="radio"]')].map((r) => (r as HTMLInputElement).value);

async function click(el: Element | null) {
  expect(el).not.toBeNull();
  await act(async () => (el as HTMLElement).click());
  await settle();
}

async function choose(select: HTMLSelectElement, value: string) {
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('settings screen with the portal side not built', () => {
  it('shows each failing command’s text in its card and keeps the working rows', async () => {
    const be = backEnd();
    await render();
    expect(text('settings-account')).toContain('Connect');
    expect(text('settings-account-error')).toBe('Error: not_implemented: get_identity');
    expect(text('analysis-status-error')).toBe('Error: not_implemented: ulvo_status');
    // The background card shows only with an overview.
    expect(card('settings-background')).toBeNull();
    // Without an identity there are no groups to show.
    expect(card('settings-groups')).toBeNull();
    expect(text('team-projects-error')).toBe('Error: not_implemented: vemble_list_remote');
    expect(text('knowledge-error')).toContain("Couldn't load the sources.");
    expect(text('knowledge-error')).toContain('not_implemented: fetch_manifest');
    expect(text('agent-status-error')).toBe('Error: not_implemented: agent_status');
    expect(text('settings-workspace')).toContain('/w');
    // The server list still shows from the settings.
    expect(card('server-select')).not.toBeNull();
    expect((card('server-select') as HTMLSelectElement).value).toBe('https://portal.quorvance.com');
    expect(be.calls.find((c) => c.name === 'agent_status')?.args).toEqual({ tool: 'claude' });
  });

  it('changes the analysis mode from the stored one and reloads it', async () => {
    const be = backEnd();
    await render();
    expect(chosenMode()).toEqual(['ulvo']);
    await click(card('analysis-agent'));
    expect(be.calls.filter((c) => c.name === 'set_background_analysis').map((c) => c.args)).toEqual([{ mode: 'agent' }]);
    expect(chosenMode()).toEqual(['agent']);
  });

  it('shows the failure of a mode change and the mode left as it was', async () => {
    backEnd({ set_background_analysis: fail('config_write_failed: disk full') });
    await render();
    await click(card('analysis-off'));
    expect(text('analysis-failed')).toBe("Couldn't change it: config_write_failed: disk full");
    expect(chosenMode()).toEqual(['ulvo']);
  });
});

describe('settings cards with answers', () => {
  it('disables ulvo when the server switched it off, and shows the usage of the plan', async () => {
    backEnd({
      ulvo_status: ok({ enabled: false, mode: 'agent', reason: 'ulvo_disabled', region: 'us', notice: false, noticeShown: true }),
      get_identity: ok({ email: 'a@b', name: 'Ann', teams: [{ id: 1, name: 'Team' }], team_id: 1 }),
    });
    await render();
    expect((card('analysis-ulvo') as HTMLInputElement).disabled).toBe(true);
    expect(chosenMode()).toEqual(['agent']);
    expect(text('settings-analysis')).toContain('Daily limit of the organization plan.');
    expect(card('analysis-status-error')).toBeNull();
    // One team: a badge, no select.
    expect(text('settings-account')).toContain('Ann · a@b');
    expect(card('settings-account-org')?.querySelector('select')).toBeNull();
    expect(text('settings-account-org')).toContain('Team');
  });

  it('presets the organisation select to the chosen team and changes it', async () => {
    const be = backEnd({
      get_config: ok({ ...CONFIG, selected_team_id: 2 }),
      get_identity: ok({ email: 'a@b', teams: [{ id: 1, name: 'One' }, { id: 2, name: 'Two' }], team_id: 1 }),
      set_selected_team_id: ok(null),
    });
    await render();
    const select = card('settings-account-org')!.querySelector('select')!;
    expect(select.value).toBe('2');
    await choose(select, '1');
    expect(be.calls.filter((c) => c.name === 'set_selected_team_id').map((c) => c.args)).toEqual([{ teamId: 1 }]);
  });

  it('switches team synchronisation on once from the older page flag', async () => {
    localStorage.setItem('qvx.vembleSync:/w', '1');
    const be = backEnd({ set_vemble_sync_enabled: ok(null) });
    await render();
    expect(be.calls.filter((c) => c.name === 'set_vemble_sync_enabled').map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(localStorage.getItem('qvx.vembleSync:/w')).toBeNull();
    expect((card('sync-enabled') as HTMLInputElement).checked).toBe(true);
    expect(text('sync-status')).toContain('Not synced yet');
  });

  it('turns the server-copy switch back when the setting cannot be stored', async () => {
    backEnd();
    await render();
    await click(card('sync-enabled'));
    expect((card('sync-enabled') as HTMLInputElement).checked).toBe(false);
    expect(text('sync-switch-error')).toBe('Error: not_implemented: set_vemble_sync_enabled');
  });

  it('Sync now syncs every live project, stores the time and conflicts, shows the first error', async () => {
    const now = 1_750_000_000_000;
    vi.spyOn(Date, 'now').mockReturnValue(now);
    const heard = vi.fn();
    window.addEventListener('vemble-status', heard);
    const be = backEnd({
      get_config: ok({ ...CONFIG, vemble_sync_enabled: true }),
      workspace_folders: ok([
        { name: 'Alpha', path: '/w/Alpha', isProject: true, status: 'active' },
        { name: 'Old', path: '/w/Old', isProject: true, status: 'archived' },
        { name: 'Beta', path: '/w/Beta', isProject: true, status: 'planning' },
        { name: 'notes', path: '/w/notes', isProject: false, status: null },
      ]),
      vemble_sync: (args) =>
        args.project === '/w/Alpha' ? { ok: false, error: 'project_folder_missing' } : { ok: true, value: { uploaded: 1, downloaded: 0, deleted: 0, conflicts: 2, errors: [] } },
    });
    await render();
    const button = [...card('sync-status')!.querySelectorAll('button')].find((b) => b.textContent === 'Sync now');
    await click(button!);
    window.removeEventListener('vemble-status', heard);
    expect(be.calls.filter((c) => c.name === 'vemble_sync').map((c) => c.args.project)).toEqual(['/w/Alpha', '/w/Beta']);
    expect(localStorage.getItem('qvx.vembleLastSync:/w')).toBe(String(now));
    expect(localStorage.getItem('qvx.vembleConflicts:/w')).toBe('2');
    expect(heard).toHaveBeenCalledTimes(1);
    expect(text('sync-status')).toContain('Last sync: just now');
    expect(text('sync-status')).toContain('2 conflicts (.conflict files)');
    expect(text('sync-run-error')).toContain('Alpha: ');
  });

  it('asks before changing the server, and not at all for the current one', async () => {
    const confirm = vi.fn(() => true);
    window.confirm = confirm;
    const knowledgeChanged = vi.fn();
    const be = backEnd({ get_config: ok({ ...CONFIG, dashboard_url: 'https://dev.example.test/' }), set_backend_url: ok(null), backend_status: ok({ kind: 'legacy' }) });
    await render({ onKnowledgeChanged: knowledgeChanged });
    const select = card('server-select') as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)[0]).toBe('https://dev.example.test');
    expect(text('server-status')).toContain('Older server (1.0)');
    await choose(select, 'https://dev.example.test');
    expect(confirm).not.toHaveBeenCalled();
    await choose(select, 'https://staging.quorvance.com');
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(be.calls.filter((c) => c.name === 'set_backend_url').map((c) => c.args)).toEqual([{ url: 'https://staging.quorvance.com' }]);
    expect(select.value).toBe('https://staging.quorvance.com');
    expect(be.calls.filter((c) => c.name === 'backend_status').length).toBe(2);
    expect(knowledgeChanged).toHaveBeenCalledTimes(1);
  });

  it('answers Review sessions now by whether a scan started', async () => {
    const overview = {
      status: { scan_enabled: true, last_scan_secs: null, digest_enabled: false, digest_nothing: false, last_digest_secs: null },
      next_digest_secs: null,
      digest_hour: 18,
      digest_every_hours: null,
      projects: [],
      sources: [{ name: 'Claude Code', path: '~/.claude/projects', supported: true, found: false }],
    };
    backEnd({ background_overview: ok(overview), scan_sessions_now: ok(false) });
    await render();
    expect(text('background-scan')).toContain('first review in a moment');
    expect(text('background-digest')).toContain('off');
    expect(card('background-rhythm')).toBeNull();
    expect(text('background-sources')).toContain('no sessions on this computer');
    const scan = [...card('settings-background')!.querySelectorAll('button')].find((b) => b.textContent === 'Review sessions now');
    await click(scan!);
    expect(text('background-scan-note')).toBe('The session review is already running.');
  });

  it('stores the agent tool and asks for the chosen one', async () => {
    const be = backEnd({ agent_status: (args) => ({ ok: true, value: { tool: args.tool, found: args.tool === 'claude' } }) });
    await render();
    expect(text('agent-found')).toBe('Found on this computer');
    await choose(card('settings-agent')!.querySelector('select')!, 'codex');
    expect(localStorage.getItem('qvx.agentTool')).toBe('codex');
    expect(be.calls.filter((c) => c.name === 'agent_status').map((c) => c.args.tool)).toEqual(['claude', 'codex']);
    expect(text('agent-missing')).toBe('Codex not found in PATH — install it to use it in agent tabs.');
  });

  it('hides the groups card without teams and asks to connect for knowledge', async () => {
    backEnd({ get_identity: ok(null), fetch_manifest: fail('not_signed_in') });
    await render();
    expect(card('settings-groups')).toBeNull();
    expect(text('knowledge-connect')).toBe("Connect the account to see the team's sources.");
    expect(card('settings-account-error')).toBeNull();
  });
});
