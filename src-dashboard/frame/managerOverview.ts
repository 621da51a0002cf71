// The manager overview as the page keeps it: one cache per page (per
// identity and team, a minute) and the manager state it gives, read by the
// navigation entry, the Today block and the Project reports screen. A
// failure is kept like an answer: for a minute the user is no manager.
import { getConfig, getIdentity, managerOverview } from '../api/commands';
import type { ManagerOverview, OverviewRequest } from '../api/records';
import { scopeKey } from './pmReports';

// Announced in the page after a forced load, so every place follows.
export const MANAGER_EVENT = 'qvx-manager-overview';
export const OVERVIEW_FRESH_MS = 60_000;

let cache: { key: string; at: number; value: ManagerOverview | null } | null = null;

export function forgetOverview(): void {
  cache = null;
}

const absorb = <V>(p: Promise<V>, fallback: V): Promise<V> => p.catch(() => fallback);

function readOverview(v: unknown): ManagerOverview | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as ManagerOverview) : null;
}

export async function loadOverview(opts: { force?: boolean } = {}, now: () => number = Date.now): Promise<ManagerOverview | null> {
  const [identity, config] = await Promise.all([absorb(getIdentity(), null), absorb(getConfig(), null)]);
  if (!identity) {
    cache = null;
    return null;
  }
  const key = scopeKey(identity, config);
  if (!opts.force && cache && cache.key === key && now() - cache.at < OVERVIEW_FRESH_MS) return cache.value;
  const value = await managerOverview().then(readOverview, () => null);
  cache = { key, at: now(), value };
  if (opts.force && typeof window !== 'undefined') window.dispatchEvent(new Event(MANAGER_EVENT));
  return value;
}

// The overview of a manager: one that lists at least one group.
export function managerState(o: ManagerOverview | null | undefined): ManagerOverview | null {
  return o && Array.isArray(o.groups) && o.groups.length > 0 ? o : null;
}

export function openRequests(o: ManagerOverview | null | undefined): OverviewRequest[] {
  return (Array.isArray(o?.requestsToMe) ? o!.requestsToMe : []).filter((r) => r?.status === 'open');
}
