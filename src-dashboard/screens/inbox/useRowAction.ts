// The rows' shared pattern: an action makes the row busy and clears its
// error; on success the Inbox reloads, on failure the row shows the error
// and its buttons work again.
import { useCallback, useRef, useState } from 'react';
import { messageOf } from './rules';

export interface RowAction {
  busy: boolean;
  error: string | null;
  run: (action: () => Promise<unknown>, after?: () => void) => Promise<void>;
}

export function useRowAction(onChanged: () => void): RowAction {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const run = useCallback(
    async (action: () => Promise<unknown>, after?: () => void) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      setError(null);
      try {
        await action();
        after?.();
        onChanged();
      } catch (e) {
        setError(messageOf(e));
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [onChanged],
  );
  return { busy, error, run };
}
