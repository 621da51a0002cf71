// The page's lists of decision requests. One cache per page, keyed by
// which list, project and status; an entry serves for 60 seconds, and
// callers that ask while its request is under way share that request. The
// cache is emptied when the signed-in user or the team changes, and when
// the page becomes visible again (others may have answered meanwhile).
import { decisionRequests, getConfig, getIdentity } from '../../api/commands';
import type { AppConfig, DecisionList, Identity } from '../../api/records';

export const DECISIONS_EVENT = 'qvx-decisions-to-me';
export const DECISIONS_FRESH_MS = 60_000;

export type Which = 'to_me' | 'from_me' | 'project';

export interface DecisionCacheDeps {
  identity: () => Promise<Identity | null>;
  config: () => Promise<Pick<AppConfig, 'selected_team_id'> | null>;
  list: (which: Which, projectId: number | null, status: string | null) => Promise<DecisionList>;
  now: () => number;
  emit: (name: string) => void;
}

export interface DecisionCache {
  list(which: Which, projectId: number | null, status: string | null, opts?: { force?: boolean }): Promise<DecisionList>;
  clear(): void;
  // Forget everything, read the open requests to the user again (a failure
  // is fine) and tell the page.
  refresh(): Promise<void>;
}

const EMPTY: DecisionList = { requests: [], truncated: false };

export function createDecisionCache(deps: DecisionCacheDeps): DecisionCache {
  let scope: string | null = null;
  const entries = new Map<string, { at: number; answer: Promise<DecisionList> }>();

  const cache: DecisionCache = {
    async list(which, projectId, status, opts = {}) {
      const [identity, config] = await Promise.all([deps.identity().catch(() => null), deps.config().catch(() => null)]);
      if (!identity) return EMPTY;
      const key = `${identity.id}:${config?.selected_team_id ?? identity.team_id ?? ''}`;
      if (key !== scope) {
        entries.clear();
        scope = key;
      }
      const name = `${which}:${projectId ?? ''}:${status ?? ''}`;
      const kept = entries.get(name);
      if (!opts.force && kept && deps.now() - kept.at < DECISIONS_FRESH_MS) return kept.answer;
      const entry = { at: deps.now(), answer: deps.list(which, projectId, status) };
      entries.set(name, entry);
      entry.answer.catch(() => {
        if (entries.get(name) === entry) entries.delete(name);
      });
      return entry.answer;
    },
    clear() {
      entries.clear();
    },
    async refresh() {
      entries.clear();
      await cache.list('to_me', null, 'open', { force: true }).catch(() => undefined);
      deps.emit(DECISIONS_EVENT);
    },
  };
  return cache;
}

// The page's own cache.
export const decisions = createDecisionCache({
  identity: getIdentity,
  config: getConfig,
  list: decisionRequests,
  now: () => Date.now(),
  emit: (name) => window.dispatchEvent(new Event(name)),
});

if (typeof document !== 'undefined')
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') decisions.clear();
  });
