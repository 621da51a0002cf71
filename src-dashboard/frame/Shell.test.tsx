import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../ui/src/testing';
import { App } from '../App';
import { fetchDeferred } from '../kit/deferred';
import { forgetManager } from './data';

const FOLDERS = [
  { name: 'Alpha', path: '/w/Alpha', isProject: true, status: 'active', fileCount: 3, cloud_id: null },
  { name: 'Old', path: '/w/Old', isProject: true, status: 'archived', fileCount: 1, cloud_id: null },
  { name: 'Zasoby', path: '/w/Zasoby', isProject: false, status: null, fileCount: 4, cloud_id: null },
];

const TASKS = [{ project: 'Alpha', path: '/w/Alpha/TASKS.md', tasks: { columns: [{ title: 'Todo', tasks: [{ done: false }, { done: true }, { done: false }] }] } }];

type Answer = (name: string, args: Record<string, unknown>) => Reply | Promise<Reply> | undefined;

// The page against a fake back end; `extra` answers first, then a small
// workspace, then "not_implemented" like the commands not built yet.
function backEnd(extra: Answer = () => undefined): FakeBackEnd {
  return fakeBackEnd((name, args) => {
    const own = extra(name, args);
    if (own) return own as Reply;
    switch (name) {
      case 'get_workspace':
        return { ok: true, value: '/w' };
      case 'list_dir':
        return { ok: true, value: [{ kind: 'dir', name: 'Alpha', path: '/w/Alpha' }] };
      case 'workspace_folders':
        return { ok: true, value: FOLDERS };
      case 'analyze_workspace':
        return { ok: true, value: { files: [], projects: [], lint: [] } };
      case 'all_tasks':
        return { ok: true, value: TASKS };
      case 'get_config':
        return { ok: true, value: { vemble_sync_enabled: false } };
      case 'set_ui_locale':
        return { ok: true, value: null };
      default:
        return { ok: false, error: `not_implemented: ${name}` };
    }
  });
}

let host: HTMLElement;

async function mount() {
  ({ host } = await renderWithProviders(<App />));
}

const $ = (testId: string) => host.querySelector(`[data-testid="${testId}"]`) as HTMLElement | null;

// The screens' code is fetched on first use; here it is there before a
// test clicks its way to one.
beforeAll(fetchDeferred);
beforeEach(() => {
  localStorage.clear();
  window.history.replaceState(null, '');
  forgetManager();
});
afterEach(cleanup);

describe('dashboard frame', () => {
  it('shows the shell with the projects, the open-task count and the start view', async () => {
    backEnd();
    await mount();
    await settle();
    expect($('shell')).not.toBeNull();
    expect($('nav-project-Alpha')?.textContent).toContain('Alpha');
    expect($('nav-project-Old')).toBeNull(); // archived, collapsed
    expect($('nav-archive')?.textContent).toContain('1');
    expect($('nav-tasks-count')?.textContent).toBe('2');
    expect($('view-today')).not.toBeNull();
    expect($('identity')?.textContent).toContain('No account');
  });

  it('reaches the folders without the project structure, and the Folder view of the workspace', async () => {
    const be = backEnd((name, args) =>
      name === 'folder_detail' ? { ok: true, value: { name: String(args.path).split('/').pop(), fileCount: 0, files: [], orphans: [], statusCounts: {} } } : undefined,
    );
    await mount();
    await settle();
    expect($('nav-project-Zasoby')).toBeNull();
    expect($('nav-folder-Zasoby')?.textContent).toContain('4');
    await act(async () => $('nav-folder-Zasoby')!.click());
    await settle();
    expect($('folder-screen')).not.toBeNull();
    expect($('nav-folder-Zasoby')?.className).toContain('is-active');
    await act(async () => $('nav-folders-all')!.click());
    await settle();
    expect($('nav-folders-all')?.className).toContain('is-active');
    expect(be.calls.filter((c) => c.name === 'folder_detail').map((c) => c.args.path)).toEqual(['/w/Zasoby', '/w']);
  });

  it('lists the projects as soon as the folders answer; the slower parts fill in after', async () => {
    const held: (() => void)[] = [];
    const later = (value: unknown) => new Promise<Reply>((r) => held.push(() => r({ ok: true, value })));
    backEnd((name) => {
      if (name === 'analyze_workspace') return later({ files: [], projects: [], lint: [] });
      if (name === 'all_tasks') return later(TASKS);
      return undefined;
    });
    await mount();
    await settle();
    expect($('nav-project-Alpha')?.textContent).toContain('Alpha');
    expect($('nav-tasks-count')).toBeNull();
    for (const release of held.splice(0)) release();
    await settle();
    expect($('nav-tasks-count')?.textContent).toBe('2');
  });

  it('reads the bundle at start without asking for the folder again; a change event asks, and another folder starts over', async () => {
    let root = '/w';
    const be = backEnd((name) => (name === 'get_workspace' ? { ok: true, value: root } : undefined));
    await mount();
    await settle();
    const names = be.calls.map((c) => c.name);
    const listed = names.indexOf('list_dir');
    expect(names.indexOf('workspace_folders')).toBeGreaterThan(listed);
    expect(names.slice(listed).filter((n) => n === 'get_workspace')).toHaveLength(0);

    root = '/other';
    const before = be.calls.length;
    await act(async () => be.emit({ event: 'files-changed', payload: null }));
    await settle();
    const after = be.calls.slice(before).map((c) => c.name);
    expect(after.filter((n) => n === 'get_workspace').length).toBeGreaterThan(1); // the check, then the start over
    expect(after).toContain('list_dir');
  });

  it('coalesces a burst of "files-changed" into one refresh in flight and one queued', async () => {
    let inFlight = 0;
    let most = 0;
    let analyses = 0;
    const pending: (() => void)[] = [];
    const be = backEnd((name) => {
      if (name !== 'analyze_workspace') return undefined;
      analyses++;
      inFlight++;
      most = Math.max(most, inFlight);
      return new Promise<Reply>((r) =>
        pending.push(() => {
          inFlight--;
          r({ ok: true, value: { files: [], projects: [], lint: [] } });
        }),
      );
    });
    await mount();
    await settle();
    expect(analyses).toBe(1);
    pending.shift()!();
    await settle();

    const before = be.calls.length;
    for (let i = 0; i < 10; i++) await act(async () => be.emit({ event: 'files-changed', payload: null }));
    await settle();
    expect(analyses).toBe(2); // the first of the burst; the rest wait as one
    pending.shift()!();
    await settle();
    expect(analyses).toBe(3);
    pending.shift()!();
    await settle();
    expect(analyses).toBe(3);
    expect(most).toBe(1);
    // Each bundle asked each workspace-wide command once.
    const burst = be.calls.slice(before).map((c) => c.name);
    expect(burst.filter((n) => n === 'workspace_folders')).toHaveLength(2);
    expect(burst.filter((n) => n === 'all_tasks')).toHaveLength(2);
  });

  it('a change event that names its files reloads only what they feed; an open project follows only its own files', async () => {
    let open = 2;
    const tasks = () => [{ ...TASKS[0], tasks: { columns: [{ title: 'Todo', tasks: Array.from({ length: open }, () => ({ done: false })) }] } }];
    const be = backEnd((name) => {
      if (name === 'all_tasks') return { ok: true, value: tasks() };
      if (name === 'project_detail') return { ok: false, error: 'not_implemented: project_detail' };
      return undefined;
    });
    await mount();
    await settle();
    const changed = async (payload: unknown) => {
      const before = be.calls.length;
      await act(async () => be.emit({ event: 'files-changed', payload }));
      await settle();
      return be.calls.slice(before).map((c) => c.name);
    };
    // The bundle's commands that no screen asks on its own.
    const bundle = ['workspace_folders', 'analyze_workspace', 'all_tasks', 'list_knowledge', 'vemble_list_remote'];
    const asked = (names: string[]) => bundle.filter((n) => names.includes(n));

    expect(asked(await changed({ added: [], changed: ['Alpha/notes/n.md'], removed: [] }))).toEqual(['analyze_workspace']);
    open = 5;
    expect(asked(await changed({ added: [], changed: ['Alpha/TASKS.md'], removed: [] }))).toEqual(['analyze_workspace', 'all_tasks']);
    expect($('nav-tasks-count')?.textContent).toBe('5');
    expect(asked(await changed({ added: ['Beta/x.pdf'], changed: [], removed: [] }))).toEqual(['workspace_folders']);
    // An event it cannot place reloads the whole bundle.
    expect(asked(await changed(null))).toEqual(bundle);

    await act(async () => $('nav-project-Alpha')!.click());
    await settle();
    expect(be.calls.filter((c) => c.name === 'project_detail').length).toBeGreaterThan(0);
    expect((await changed({ added: [], changed: ['Beta/notes/n.md'], removed: [] })).includes('project_detail')).toBe(false);
    expect((await changed({ added: [], changed: ['Alpha/notes/n.md'], removed: [] })).includes('project_detail')).toBe(true);
    expect((await changed(null)).includes('project_detail')).toBe(true);
  });

  it('opens the pending view: a failing command opens nothing, "inbox" switches from an agent tab to the Inbox', async () => {
    localStorage.setItem('qvx.ctxOpen', '1');
    let pendingAnswer: Reply = { ok: false, error: 'not_implemented: take_pending_view' };
    const be = backEnd((name) => (name === 'take_pending_view' ? pendingAnswer : undefined));
    await mount();
    await settle();
    expect($('view-today')).not.toBeNull();

    const ask = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Ask the agent…')!;
    await act(async () => ask.click());
    expect($('pane-workspace')?.hidden).toBe(true);
    expect($('pane-a1')?.hidden).toBe(false);

    pendingAnswer = { ok: true, value: 'inbox' };
    await act(async () => be.emit({ event: 'open-view', payload: 'inbox' }));
    await settle();
    expect($('pane-workspace')?.hidden).toBe(false);
    expect($('view-inbox')).not.toBeNull();

    pendingAnswer = { ok: true, value: null }; // already taken: nothing happens
    await act(async () => $('nav-history')!.click());
    await act(async () => be.emit({ event: 'open-view', payload: 'today' }));
    await settle();
    expect($('view-history')).not.toBeNull();
  });

  it('Ctrl-[ goes back in the workspace tab only while it is shown, not from behind an agent tab', async () => {
    localStorage.setItem('qvx.ctxOpen', '1');
    backEnd();
    await mount();
    await settle();
    const ask = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Ask the agent…')!;
    await act(async () => ask.click());
    await act(async () => $('tab-workspace')!.click());
    await act(async () => $('nav-history')!.click());
    const back = vi.spyOn(window.history, 'back');
    const ctrlBracket = () =>
      act(async () => {
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '[', ctrlKey: true, bubbles: true, cancelable: true }));
      });
    await act(async () => $('tab-a1')!.click());
    expect($('pane-workspace')?.hidden).toBe(true);
    await ctrlBracket();
    expect(back).not.toHaveBeenCalled();

    await act(async () => $('tab-workspace')!.click());
    expect($('pane-workspace')?.hidden).toBe(false);
    await ctrlBracket();
    expect(back).toHaveBeenCalledTimes(1);
    back.mockRestore();
  });

  it('one inbox-counts call feeds the Inbox dot, the status pill and Today; facts alone make no dot', async () => {
    let counts = { notes: 1, journal: 0, digest_work: 1, facts_open: 0, pm_reports: 0, decisions: 0, work: 2 };
    const today = { today: '2026-12-17', me: 'Ala', now: [], waiting_on: [], week: [], beyond: null, since: [], shareable_facts: 0, shareable_projects: [], circles: { projects: 1, shared_projects: 0, private_facts: 0, team_facts: 0 } };
    const be = backEnd((name) => (name === 'inbox_counts' ? { ok: true, value: counts } : name === 'daily_overview' ? { ok: true, value: today } : undefined));
    const asked = () => be.calls.filter((c) => c.name === 'inbox_counts').length;
    await mount();
    await settle(8);
    expect($('nav-inbox')?.querySelector('.qvx-inbox-dot')?.textContent).toBe('there are things to review');
    expect($('status-pill')?.textContent).toMatch(/^2 to review/);
    expect($('today-in-inbox')?.textContent).toContain('2');

    counts = { ...counts, notes: 0, digest_work: 0, facts_open: 4, work: 0 };
    const before = asked();
    await act(async () => be.emit({ event: 'inbox-counts-changed', payload: null }));
    await settle(8);
    expect(asked()).toBe(before + 1);
    expect($('nav-inbox')?.querySelector('.qvx-inbox-dot')).toBeNull();
    expect($('status-pill')?.textContent).toMatch(/^nothing to review/);
    expect($('today-in-inbox')).toBeNull();
  });

  it('restores pinned tabs asleep, at most eight, and stores only pinned ones', async () => {
    const stored = Array.from({ length: 9 }, (_, i) => ({ kind: 'agent', label: `T${i}`, tool: 'codex', cwd: `/w/P${i}` }));
    localStorage.setItem('qvx.tabs:/w', JSON.stringify([{ kind: 'knowledge', label: 'no folder' }, 'junk', ...stored]));
    backEnd();
    await mount();
    await settle();
    const tabs = [...host.querySelectorAll('[data-testid^="tab-a"]')];
    expect(tabs.map((t) => t.textContent?.replace(/[○●×›_]/g, '').trim())).toEqual(
      Array.from({ length: 8 }, (_, i) => `T${i} · Codex`),
    );
    await act(async () => (tabs[0] as HTMLElement).click());
    expect($('resume-card')?.textContent).toContain('Resume');

    // Unpinning one stores the other seven.
    await act(async () => $('pin-a1')!.click());
    const kept = JSON.parse(localStorage.getItem('qvx.tabs:/w')!);
    expect(kept).toHaveLength(7);
    expect(kept[0]).toEqual({ kind: 'agent', label: 'T1', cwd: '/w/P1', tool: 'codex' });
  });
});
