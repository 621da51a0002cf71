import { describe, expect, it } from 'vitest';
import { pendingTarget, takePendingView } from './pendingView';

describe('pending view', () => {
  it.each([
    ['inbox', 'inbox'],
    ['today', 'today'],
    ['anything else', 'today'],
    ['', null],
    [null, null],
    [7, null],
  ])('%j opens %j', (answer, want) => {
    expect(pendingTarget(answer)).toBe(want);
  });

  it('treats a failing command (the window shell not answering yet) as no view', async () => {
    await expect(takePendingView(() => Promise.reject('not_implemented: take_pending_view'))).resolves.toBeNull();
    await expect(takePendingView(() => Promise.resolve('inbox'))).resolves.toBe('inbox');
  });
});
