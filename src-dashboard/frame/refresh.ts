// Coalesces refresh requests: at most one run in flight and one more
// queued. Requests that arrive while a run is going only mark the queued
// run; it starts when the running one ends and sees every change before it.
export interface Coalescer {
  request(): void;
  // Resolves when nothing runs and nothing is queued.
  idle(): Promise<void>;
  stop(): void;
}

export function coalesce(run: () => Promise<void>): Coalescer {
  let running = false;
  let queued = false;
  let stopped = false;
  let waiters: (() => void)[] = [];

  const settle = () => {
    if (running || queued) return;
    const w = waiters;
    waiters = [];
    for (const f of w) f();
  };

  const start = async () => {
    running = true;
    try {
      await run();
    } catch {
      // a failed run is absorbed; the next request runs again
    }
    running = false;
    if (queued && !stopped) {
      queued = false;
      void start();
    } else {
      queued = false;
      settle();
    }
  };

  return {
    request() {
      if (stopped) return;
      if (running) queued = true;
      else void start();
    },
    idle() {
      if (!running && !queued) return Promise.resolve();
      return new Promise((r) => waiters.push(r));
    },
    stop() {
      stopped = true;
      queued = false;
    },
  };
}
