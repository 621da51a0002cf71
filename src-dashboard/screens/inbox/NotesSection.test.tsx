import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd, type Rendered } from '../../../ui/src/testing';
import type { InboxNote, NoteReceipt, WorkspaceFolder } from '../../api/records';
import { NOTE_PROJECT_KEY, offeredProjects } from './notes';
import { NotesSection } from './NotesSection';
import { resetRoutingForTests } from './useRoutes';

const now = Math.floor(Date.now() / 1000);
const folder = (name: string, over: Partial<WorkspaceFolder> = {}): WorkspaceFolder => ({ name, path: `/w/${name}`, isProject: true, status: 'active', sharing: null, title: null, brief: null, cloud_id: null, fileCount: 0, ...over });
const note = (n: number, over: Partial<InboxNote> = {}): InboxNote => ({ path: `/w/_inbox/${n}.md`, title: `Note ${n}`, snippet: `Note ${n}`, captured_at: now - 1000 + n, resource: null, ...over });
const receipt = (n: InboxNote, project: string): NoteReceipt => ({ kind: 'task', project, note: n.path, trashed: `/w/.trash/${n.captured_at}.md`, column: 'To do', line: `- [ ] ${n.title}`, file: null, hash: null });

let view: Rendered;
let reloads = 0;
const cards = () => [...view.host.querySelectorAll<HTMLElement>('[data-testid="note-card"]')];
const q = <T extends HTMLElement>(el: ParentNode, id: string) => el.querySelector<T>(`[data-testid="${id}"]`);

async function show(notes: InboxNote[], folders: WorkspaceFolder[]) {
  const node = <NotesSection notes={notes} projects={offeredProjects(folders)} folders={folders} plan="free" onOpenFile={() => {}} reload={() => void reloads++} />;
  if (view) await view.rerender(node);
  else view = await renderWithProviders(node);
  await settle();
}

beforeEach(async () => {
  await resetRoutingForTests();
  window.localStorage.clear();
  reloads = 0;
});
afterEach(() => {
  cleanup();
  view = undefined as unknown as Rendered;
});

describe('note cards', () => {
  it('with one project: no selector, that project, and the done card with its undo', async () => {
    const n = note(1);
    const be = fakeBackEnd((name, args) => {
      if (name === 'note_to_task') return { ok: true, value: receipt(n, String(args.project)) };
      if (name === 'ulvo_status') return { ok: true, value: { mode: 'local', enabled: false } };
      return { ok: true, value: null };
    });
    await show([n], [folder('Alpha'), folder('Old', { status: 'archived' }), folder('plain', { isProject: false })]);
    expect(q(view.host, 'note-project')).toBeNull();
    expect(q(view.host, 'note-effect')!.textContent).toContain('Alpha');
    // A snippet equal to the title gives no second line.
    expect(q(view.host, 'note-snippet')).toBeNull();

    await act(async () => q<HTMLButtonElement>(cards()[0], 'note-to-task')!.click());
    await settle();
    expect(be.calls.find((c) => c.name === 'note_to_task')!.args).toEqual({ path: n.path, project: 'Alpha' });
    expect(reloads).toBe(1);
    // The next load no longer lists the note: a done card in its place.
    await show([], [folder('Alpha')]);
    const done = q(view.host, 'note-done')!;
    expect(q(done, 'note-done-meta')!.textContent).toBe('Alpha · TASKS.md');

    await act(async () => q<HTMLButtonElement>(done, 'note-undo')!.click());
    await settle();
    expect(be.calls.find((c) => c.name === 'undo_note')!.args).toEqual({ receipt: receipt(n, 'Alpha') });
    await show([n], [folder('Alpha')]);
    expect(cards()).toHaveLength(1);
    expect(q(view.host, 'note-done')).toBeNull();
  });

  it('without a project the buttons are disabled and say why', async () => {
    fakeBackEnd((name) => (name === 'ulvo_status' ? { ok: true, value: { mode: 'ulvo', enabled: true } } : { ok: true, value: null }));
    await show([note(1)], [folder('Old', { status: 'archived' })]);
    expect(q<HTMLButtonElement>(cards()[0], 'note-to-task')!.disabled).toBe(true);
    expect(q<HTMLButtonElement>(cards()[0], 'note-to-knowledge')!.disabled).toBe(true);
    expect(q(cards()[0], 'note-effect')!.textContent).toBe('Create a project to turn the note into a task or save it to knowledge.');
  });

  it('remembers the last picked project for the other cards', async () => {
    fakeBackEnd(() => ({ ok: true, value: null }));
    await show([note(1), note(2)], [folder('Alpha'), folder('Beta')]);
    const select = q<HTMLSelectElement>(cards()[1], 'note-project')!;
    await act(async () => {
      select.value = 'Beta';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(window.localStorage.getItem(NOTE_PROJECT_KEY)).toBe('Beta');
    expect(cards().map((c) => q<HTMLSelectElement>(c, 'note-project')!.value)).toEqual(['Beta', 'Beta']);
  });

  it('shows a failed conversion on its card and lets it be tried again', async () => {
    fakeBackEnd((name) => (name === 'note_to_task' ? { ok: false, error: 'task_exists' } : { ok: true, value: null }));
    await show([note(1)], [folder('Alpha')]);
    await act(async () => q<HTMLButtonElement>(cards()[0], 'note-to-task')!.click());
    await settle();
    expect(q(cards()[0], 'note-error')!.textContent).toBe('Error: This task is already in TASKS.md.');
    expect(q<HTMLButtonElement>(cards()[0], 'note-to-task')!.disabled).toBe(false);
  });
});

describe('routing hints', () => {
  // A judging service that answers "task for Beta" unless told otherwise,
  // and counts how many calls run at once.
  function judging(opts: { fail?: (text: string) => boolean; taskErrors?: Map<string, string> } = {}) {
    let running = 0;
    const seen = { most: 0 };
    const be: FakeBackEnd = fakeBackEnd(((name: string, args: Record<string, unknown>): Reply | Promise<Reply> => {
      if (name === 'ulvo_status') return { ok: true, value: { mode: 'ulvo', enabled: true } };
      const taskError = name === 'note_to_task' ? opts.taskErrors?.get(String(args.path)) : undefined;
      if (taskError) return { ok: false, error: taskError };
      if (name !== 'ulvo_decide') return { ok: true, value: receipt(note(0), 'Beta') };
      running++;
      seen.most = Math.max(seen.most, running);
      const text = (args.input as { text: string }).text;
      return new Promise<Reply>((resolve) =>
        setTimeout(() => {
          running--;
          if (opts.fail?.(text)) resolve({ ok: false, error: 'rate_limited' });
          else resolve({ ok: true, value: { kind: 'note_kind', confidence: 0.9, decisionId: 'd', result: { kind: 'task', project: { id: 'Beta', confidence: 0.9 } } } });
        }, 1),
      );
    }) as (name: string, args: Record<string, unknown>) => Reply);
    const decided = () => be.calls.filter((c) => c.name === 'ulvo_decide').map((c) => (c.args.input as { text: string }).text);
    return { be, seen, decided };
  }
  const folders = [folder('Alpha', { title: 'Site', brief: 'The web site' }), folder('Beta')];

  it('judges the five newest notes one at a time, and a reload of the same notes asks nothing', async () => {
    const { seen, decided } = judging();
    const six = [1, 2, 3, 4, 5, 6].map((n) => note(n));
    await show(six, folders);
    await settle(20);
    expect(decided()).toEqual(['Note 6', 'Note 5', 'Note 4', 'Note 3', 'Note 2']);
    expect(seen.most).toBe(1);
    expect(q(cards()[0], 'note-route')!.textContent).toBe('Ulvo suggests: task · Beta');
    expect(q(view.host, 'notes-accept-all')!.textContent).toBe("Accept Ulvo's tasks (5)");

    await show(six.map((n) => ({ ...n })), folders);
    await settle(20);
    expect(decided()).toHaveLength(5);
    // A changed list starts a pass, which asks only the sixth.
    await show([...six, note(7, { title: 'Seven', snippet: '' })], folders);
    await settle(20);
    expect(decided().slice(5)).toEqual(['Seven', 'Note 1']);
  });

  it('sends the project descriptions and ends a pass at the first failure', async () => {
    const { be, decided } = judging({ fail: (t) => t === 'Note 2' });
    await show([1, 2, 3].map((n) => note(n)), folders);
    await settle(20);
    expect(decided()).toEqual(['Note 3', 'Note 2']);
    expect(be.calls.find((c) => c.name === 'ulvo_decide')!.args).toEqual({
      kind: 'note_kind',
      input: { text: 'Note 3', projects: [{ id: 'Alpha', text: 'Site — The web site' }, { id: 'Beta', text: 'Beta' }] },
    });
    // The failed note has no hint and is not part of accept-all.
    expect(q(view.host, 'notes-accept-all')!.textContent).toBe("Accept Ulvo's tasks (1)");
  });

  it('accept-all converts the hinted notes one after another and reports the count', async () => {
    const { be } = judging();
    await show([note(2), note(1)], folders);
    await settle(20);
    await act(async () => q<HTMLButtonElement>(view.host, 'notes-accept-all')!.click());
    await settle(20);
    expect(be.calls.filter((c) => c.name === 'note_to_task').map((c) => c.args)).toEqual([
      { path: note(2).path, project: 'Beta' },
      { path: note(1).path, project: 'Beta' },
    ]);
    expect(q(view.host, 'notes-accept-message')!.textContent).toBe('Accepted: 2. Undo each one here or in History.');
    expect(reloads).toBe(1);
  });

  it('accept-all passes over a note that vanished meanwhile and stops at a real failure', async () => {
    const taskErrors = new Map<string, string>();
    const { be } = judging({ taskErrors });
    await show([note(3), note(2), note(1)], folders);
    await settle(20);
    taskErrors.set(note(3).path, 'note_gone');
    await act(async () => q<HTMLButtonElement>(view.host, 'notes-accept-all')!.click());
    await settle(20);
    expect(be.calls.filter((c) => c.name === 'note_to_task')).toHaveLength(3);
    expect(q(view.host, 'notes-accept-message')!.textContent).toBe('Accepted: 2. Undo each one here or in History.');

    await show([note(5), note(4)], folders);
    await settle(20);
    taskErrors.set(note(5).path, 'no_open_column');
    await act(async () => q<HTMLButtonElement>(view.host, 'notes-accept-all')!.click());
    await settle(20);
    expect(q(view.host, 'notes-accept-message')!.textContent).toMatch(/^Accepted: 0\. Then it stopped: /);
  });

  it('gives no hints while the background analysis is not the judging service', async () => {
    const be = fakeBackEnd((name) => (name === 'ulvo_status' ? { ok: true, value: { mode: 'local', enabled: true } } : { ok: true, value: null }));
    await show([note(1)], folders);
    await settle(10);
    expect(be.calls.some((c) => c.name === 'ulvo_decide')).toBe(false);
    expect(q(view.host, 'note-route')).toBeNull();
  });
});
