import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, renderWithProviders } from '../../ui/src/testing';
import { useCommand, type Command } from './useCommand';

// A call the test answers by hand.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

afterEach(cleanup);

// Renders a probe whose loader is `load(key)`; every render's state is kept.
async function probe<T>(load: ((key: string) => Promise<T>) | null, key = 'a') {
  const seen: Command<T>[] = [];
  function Probe({ k }: { k: string }) {
    seen.push(useCommand(load ? () => load(k) : null, [k]));
    return null;
  }
  const view = await renderWithProviders(<Probe k={key} />);
  return {
    seen,
    last: () => seen[seen.length - 1],
    rerender: (k: string) => view.rerender(<Probe k={k} />),
    unmount: view.unmount,
  };
}

describe('useCommand', () => {
  it('keeps the answer, and the last value through a failure with its error', async () => {
    const calls = [deferred<number>(), deferred<number>(), deferred<number>()];
    let n = 0;
    const p = await probe(() => calls[n++].promise);
    expect(p.last()).toMatchObject({ value: undefined, error: null, loading: true });
    await act(async () => calls[0].resolve(1));
    expect(p.last()).toMatchObject({ value: 1, error: null, loading: false });

    let reloaded!: Promise<void>;
    act(() => {
      reloaded = p.last().reload();
    });
    expect(p.last().loading).toBe(true);
    await act(async () => {
      calls[1].reject('not_signed_in');
      await reloaded;
    });
    expect(p.last()).toMatchObject({ value: 1, error: 'not_signed_in', loading: false });

    reloaded = p.last().reload();
    await act(async () => {
      calls[2].resolve(2);
      await reloaded;
    });
    expect(p.last()).toMatchObject({ value: 2, error: null, loading: false });
  });

  it('drops an answer overtaken by a newer call, whichever order they come in', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<string>>>();
    const p = await probe((k) => {
      const d = deferred<string>();
      pending.set(k, d);
      return d.promise;
    });
    await p.rerender('b');
    // The newer call answers first, the older one after it.
    await act(async () => pending.get('b')!.resolve('B'));
    await act(async () => pending.get('a')!.resolve('A'));
    expect(p.last().value).toBe('B');

    // Two reloads: the first answers last and is dropped.
    const answers = [deferred<string>(), deferred<string>()];
    let i = 0;
    const q = await probe(() => (i++ === 0 ? Promise.resolve('first') : answers[i - 2].promise));
    let slow!: Promise<void>;
    let fast!: Promise<void>;
    act(() => {
      slow = q.last().reload();
      fast = q.last().reload();
    });
    await act(async () => {
      answers[1].resolve('fast');
      await fast;
    });
    await act(async () => {
      answers[0].resolve('slow');
      await slow;
    });
    expect(q.last().value).toBe('fast');
  });

  it('does nothing once unmounted: no answer kept, no further call', async () => {
    const first = deferred<string>();
    const load = vi.fn(() => first.promise);
    const p = await probe(load);
    const { reload } = p.last();
    const renders = p.seen.length;
    p.unmount();
    await act(async () => first.resolve('late'));
    await act(async () => reload());
    expect(p.seen.length).toBe(renders);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('loads nothing without a loader, and set replaces the kept answer', async () => {
    const p = await probe<string>(null);
    expect(p.last()).toMatchObject({ value: undefined, error: null, loading: false });
    await act(async () => p.last().set('mine'));
    expect(p.last().value).toBe('mine');
  });
});
