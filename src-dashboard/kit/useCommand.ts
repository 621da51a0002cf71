// What a component loads from the back end, kept while it is mounted: the
// loader runs on mount and whenever the dependencies change, and again on
// reload(). Only the answer of the newest call is kept; an answer that comes
// after the component has gone, or after a newer call began, is dropped.
//
// A failure keeps the value of the last answer and holds the error until
// the next answer. A loader that has a fallback catches its own failure;
// a null loader means there is nothing to load (no value, no error).
import { useCallback, useEffect, useRef, useState, type DependencyList } from 'react';

export interface Command<T> {
  // The kept answer; undefined before the first one.
  value: T | undefined;
  // The failure of the newest call, null when it answered.
  error: unknown;
  // A call is under way.
  loading: boolean;
  // Calls the loader again; resolves when that call's answer is kept or
  // dropped. Does nothing once the component has gone.
  reload: () => Promise<void>;
  // Replaces the kept answer, as if the back end had given it (undefined
  // forgets it); the error goes.
  set: (value: T | undefined) => void;
}

interface Kept<T> {
  value: T | undefined;
  error: unknown;
  loading: boolean;
}

export function useCommand<T>(load: (() => Promise<T>) | null, deps: DependencyList): Command<T> {
  const [kept, setKept] = useState<Kept<T>>(() => ({ value: undefined, error: null, loading: load !== null }));
  const loader = useRef(load);
  loader.current = load;
  const newest = useRef(0);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      newest.current++;
    };
  }, []);

  const run = useCallback(async () => {
    if (!mounted.current) return;
    const mine = ++newest.current;
    const fn = loader.current;
    if (!fn) {
      setKept({ value: undefined, error: null, loading: false });
      return;
    }
    setKept((k) => (k.loading ? k : { ...k, loading: true }));
    let next: (k: Kept<T>) => Kept<T>;
    try {
      const value = await fn();
      next = () => ({ value, error: null, loading: false });
    } catch (error) {
      next = (k) => ({ value: k.value, error, loading: false });
    }
    if (mounted.current && mine === newest.current) setKept(next);
  }, []);

  // The caller's dependencies decide when the loader runs again.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => void run(), deps);

  const set = useCallback((value: T | undefined) => setKept((k) => ({ value, error: null, loading: k.loading })), []);
  return { value: kept.value, error: kept.error, loading: kept.loading, reload: run, set };
}
