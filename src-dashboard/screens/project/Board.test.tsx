import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fakeBackEnd, renderWithProviders } from '../../../ui/src/testing';
import type { Task, TaskColumn } from '../../api/records';
import { Board } from './Board';

afterEach(cleanup);

const task = (text: string): Task => ({ text, done: false, assignee: null, tags: [], priority: null, due: null, links: [] });

describe('task board', () => {
  it('never scrolls its columns out of sight vertically, only sideways', async () => {
    fakeBackEnd();
    const columns = [{ title: 'To do', tasks: [task('A'), task('B')] }] as TaskColumn[];
    const { host } = await renderWithProviders(<Board folder="/w/P" columns={columns} files={[]} onOpen={() => {}} reload={async () => {}} onMoveFailed={() => {}} />);
    const board = host.querySelector<HTMLElement>('[data-testid="project-board"]')!;
    act(() => {
      board.scrollTop = 300;
      board.scrollLeft = 40;
      board.dispatchEvent(new Event('scroll'));
    });
    expect(board.scrollTop).toBe(0);
    expect(board.scrollLeft).toBe(40);
  });
});
