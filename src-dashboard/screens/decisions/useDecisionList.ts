// One list of decision requests through the page's cache, read again when
// the caller's dependencies change and when the page says the decisions
// changed ("qvx-decisions-to-me").
import { useCallback, useRef, type DependencyList } from 'react';
import { useCommand } from '../../kit/useCommand';
import type { DecisionList } from '../../api/records';
import { useWindowEvent } from '../../kit/useWindowEvent';
import { decisions, DECISIONS_EVENT, type Which } from './cache';

export interface DecisionListState {
  list: DecisionList | undefined;
  // The newest read failed (the last list read is kept).
  failed: boolean;
  // Reads the list again, past the cache when forced.
  reload: (force?: boolean) => Promise<void>;
}

export function useDecisionList(which: Which, projectId: number | null, status: string | null, deps: DependencyList): DecisionListState {
  const forced = useRef(false);
  const command = useCommand(() => {
    const force = forced.current;
    forced.current = false;
    return decisions.list(which, projectId, status, { force });
  }, [which, projectId, status, ...deps]);
  useWindowEvent(DECISIONS_EVENT, () => void command.reload());
  const reload = useCallback(
    async (force = false) => {
      forced.current = force;
      await command.reload();
    },
    [command.reload],
  );
  return { list: command.value, failed: command.error != null, reload };
}
