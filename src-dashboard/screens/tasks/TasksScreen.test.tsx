import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../../../ui/src/testing';
import type { FrameActions, ScreenProps } from '../../frame/types';
import { TasksScreen } from './TasksScreen';

const task = (text: string, done = false) => ({ done, text, assignee: null, tags: [], priority: null, due: null, links: [] });
const BOARDS = [
  { project: 'Alpha', path: '/w/Alpha/TASKS.md', tasks: { columns: [{ title: 'To do', tasks: [task('ship it')] }, { title: 'Done', tasks: [] }] } },
];
const PEEK = [{ project: 'Alpha', suggestions: [{ index: 0, kind: 'task_done', path: 'ship it', decision: null }] }];

let host: HTMLElement;
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function render(answer: (name: string) => Reply) {
  fakeBackEnd((name) => answer(name));
  const actions = { openInbox: vi.fn(), openProject: vi.fn(), refresh: vi.fn() } as unknown as FrameActions;
  const props = { view: { kind: 'tasks' }, refreshToken: 0, actions } as unknown as ScreenProps;
  ({ host } = await renderWithProviders(<TasksScreen {...props} />));
  await settle(6);
  return actions;
}

describe('my tasks screen', () => {
  it("shows the agent's hint, which opens the Inbox without opening the project", async () => {
    const actions = await render((name) => ({ ok: true, value: name === 'all_tasks' ? BOARDS : name === 'session_review_peek' ? PEEK : null }));
    const pill = host.querySelector<HTMLElement>('[data-testid="tasks-hint"]');
    expect(pill?.textContent).toBe('agent: looks done');
    await act(async () => pill!.click());
    expect(actions.openInbox).toHaveBeenCalledTimes(1);
    expect(actions.openProject).not.toHaveBeenCalled();
  });

  it('a failed tick alerts with the message and leaves the list as it was', async () => {
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    await render((name) =>
      name === 'all_tasks' ? { ok: true, value: BOARDS } : name === 'move_task' ? { ok: false, error: 'disk full' } : { ok: false, error: 'not_implemented: x' },
    );
    const box = host.querySelector<HTMLInputElement>('[data-testid="tasks-row"] input[type="checkbox"]')!;
    await act(async () => box.click());
    await settle(6);
    expect(alert).toHaveBeenCalledWith("Couldn't mark the task as done: disk full");
    expect(host.querySelectorAll('[data-testid="tasks-row"]')).toHaveLength(1);
    expect(host.querySelector('[data-testid="tasks-moved"]')).toBeNull();
    expect(box.checked).toBe(false);
  });
});
