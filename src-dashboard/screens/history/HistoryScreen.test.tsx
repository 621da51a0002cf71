import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import { HistoryScreen } from './HistoryScreen';
import type { Activity } from '../../api/records';

const now = Math.floor(Date.now() / 1000);
const entry = (id: string, over: Partial<Activity>): Activity => ({ id, ts: now - Number(id), actor: 'me', kind: 'task_close', title: `Task ${id}`, ...over });

let host: HTMLElement;
const opened: string[] = [];

async function render(answer: (name: string, args: Record<string, unknown>) => Reply | Promise<Reply>): Promise<FakeBackEnd> {
  const be = fakeBackEnd(answer as (name: string, args: Record<string, unknown>) => Reply);
  ({ host } = await renderWithProviders(<HistoryScreen refreshToken={0} onOpenFile={(p) => opened.push(p)} />));
  await settle();
  return be;
}

const rows = () => [...host.querySelectorAll<HTMLElement>('[data-testid="history-entry"]')];
const row = (id: string) => host.querySelector<HTMLElement>(`[data-entry-id="${id}"]`)!;
const undoButtons = () => [...host.querySelectorAll<HTMLButtonElement>('[data-testid="history-undo"]')];

afterEach(() => {
  cleanup();
  opened.length = 0;
});

describe('history screen', () => {
  it('runs one undo at a time and shows a failure under its entry', async () => {
    let list: Activity[] = [
      entry('1', { undo: { cmd: 'set_file_status', args: { path: '/w/A/a.md', status: 'draft' } }, target: '/w/A/a.md' }),
      entry('2', { undo: { cmd: 'undo_task_move', args: { path: '/w/A' } } }),
      entry('3', { undo: { cmd: 'delete_local_file', args: { path: '/w/A/a.md' } } }),
    ];
    let release: (r: Reply) => void = () => {};
    const be = await render((name) => {
      if (name === 'activity_list') return { ok: true, value: list };
      if (name === 'set_file_status') return new Promise<Reply>((r) => (release = r));
      if (name === 'undo_task_move') return { ok: false, error: 'outside_workspace' };
      return { ok: false, error: `not_implemented: ${name}` };
    });
    expect(rows()).toHaveLength(3);
    // Off the list: no Undo.
    expect(row('3').querySelector('[data-testid="history-undo"]')).toBeNull();
    expect(undoButtons()).toHaveLength(2);

    await act(async () => row('1').querySelector<HTMLButtonElement>('[data-testid="history-undo"]')!.click());
    expect(undoButtons().every((b) => b.disabled)).toBe(true);
    // A click on a disabled button runs nothing.
    await act(async () => row('2').querySelector<HTMLButtonElement>('[data-testid="history-undo"]')!.click());
    expect(be.calls.filter((c) => c.name === 'undo_task_move')).toHaveLength(0);

    list = list.map((e) => (e.id === '1' ? { ...e, undone_at: e.ts + 60 } : e));
    await act(async () => release({ ok: true, value: null }));
    await settle();
    expect(be.calls.find((c) => c.name === 'set_file_status')!.args).toEqual({ path: '/w/A/a.md', status: 'draft' });
    expect(row('1').querySelector('[data-testid="history-undone"]')!.textContent).toMatch(/^undone \d\d:\d\d$/);
    expect(row('1').querySelector('[data-testid="history-open"]')).toBeNull();

    await act(async () => row('2').querySelector<HTMLButtonElement>('[data-testid="history-undo"]')!.click());
    await settle();
    expect(row('2').querySelector('[data-testid="history-undo-error"]')!.textContent).toBe(
      "Can't undo: This path is outside the workspace.",
    );
    expect(row('2').querySelector<HTMLButtonElement>('[data-testid="history-undo"]')!.disabled).toBe(false);
  });

  it('filters by project only when there are two or more', async () => {
    let list: Activity[] = [entry('1', { project: 'Beta' }), entry('2', { project: 'Alpha' }), entry('3', {})];
    await render((name) => (name === 'activity_list' ? { ok: true, value: list } : { ok: true, value: null }));
    const select = host.querySelector<HTMLSelectElement>('[data-testid="history-project-filter"]')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(['All projects', 'Alpha', 'Beta']);
    await act(async () => {
      select.value = 'Alpha';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(rows().map((r) => r.dataset.entryId)).toEqual(['2']);
    // With a filter chosen, rows leave out the project tag.
    expect(row('2').textContent).not.toContain('Alpha');

    cleanup();
    list = [entry('1', { project: 'Beta' }), entry('2', {})];
    await render((name) => (name === 'activity_list' ? { ok: true, value: list } : { ok: true, value: null }));
    expect(host.querySelector('[data-testid="history-project-filter"]')).toBeNull();
    expect(row('1').textContent).toContain('Beta');
  });

  it('shows the empty card when the listing fails', async () => {
    await render(() => ({ ok: false, error: 'boom' }));
    expect(host.querySelector('[data-testid="history-empty"]')!.textContent).toContain('Nothing yet.');
  });
});
