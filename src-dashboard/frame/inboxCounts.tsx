// The page's one holder of the inbox counts: the navigation's dot, the
// status pill and Today all read it, so they never disagree. It asks the
// back end at start, at every refresh and when the counts are announced
// as changed; a failed call counts nothing.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { inboxCounts } from '../api/commands';
import type { InboxCounts } from '../api/records';
import { useEvent } from './useEvent';

export const ZERO_COUNTS: InboxCounts = { notes: 0, journal: 0, digest_work: 0, facts_open: 0, pm_reports: 0, decisions: 0, work: 0 };

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

export function readCounts(v: unknown): InboxCounts {
  const o = v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const out = { ...ZERO_COUNTS };
  for (const k of Object.keys(ZERO_COUNTS) as (keyof InboxCounts)[]) out[k] = count(o[k]);
  return out;
}

export interface InboxCountsState {
  counts: InboxCounts;
  // Asks again; only the newest answer is kept.
  reload: () => Promise<void>;
}

export function useInboxCounts(refreshToken: number): InboxCountsState {
  const [counts, setCounts] = useState<InboxCounts>(ZERO_COUNTS);
  const newest = useRef(0);
  const mounted = useRef(true);
  const reload = useCallback(async () => {
    const mine = ++newest.current;
    const next = await inboxCounts().then(readCounts, () => ZERO_COUNTS);
    if (mounted.current && mine === newest.current) setCounts(next);
  }, []);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    void reload();
  }, [refreshToken, reload]);
  useEvent('inbox-counts-changed', () => void reload());
  return useMemo(() => ({ counts, reload }), [counts, reload]);
}

const Shared = createContext<InboxCountsState>({ counts: ZERO_COUNTS, reload: async () => {} });

export function InboxCountsProvider({ value, children }: { value: InboxCountsState; children: ReactNode }) {
  return <Shared.Provider value={value}>{children}</Shared.Provider>;
}

// The counts the frame holds; all zero outside a frame.
export const useSharedInboxCounts = (): InboxCountsState => useContext(Shared);
