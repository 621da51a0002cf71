import { describe, expect, it } from 'vitest';
import { coalesce } from './refresh';

function gate() {
  let open!: () => void;
  const p = new Promise<void>((r) => (open = r));
  return { p, open };
}

describe('coalesced refresh', () => {
  it('runs a burst as one run in flight and one queued run', async () => {
    let inFlight = 0;
    let most = 0;
    const runs: ReturnType<typeof gate>[] = [];
    const c = coalesce(async () => {
      inFlight++;
      most = Math.max(most, inFlight);
      const g = gate();
      runs.push(g);
      await g.p;
      inFlight--;
    });
    for (let i = 0; i < 10; i++) c.request();
    expect(runs).toHaveLength(1);
    runs[0].open();
    await Promise.resolve();
    await Promise.resolve();
    expect(runs).toHaveLength(2);
    for (let i = 0; i < 5; i++) c.request(); // during the queued run: one more
    runs[1].open();
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toHaveLength(3);
    runs[2].open();
    await c.idle();
    expect(runs).toHaveLength(3);
    expect(most).toBe(1);
  });

  it('goes on after a failed run and stops when told', async () => {
    let n = 0;
    const c = coalesce(async () => {
      n++;
      throw new Error('boom');
    });
    c.request();
    await c.idle();
    c.request();
    await c.idle();
    expect(n).toBe(2);
    c.stop();
    c.request();
    await c.idle();
    expect(n).toBe(2);
  });
});
