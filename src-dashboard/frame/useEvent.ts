// Subscribes a component to a back-end event while it is mounted. The
// latest handler is called; a subscription that cannot be made (no event
// stream) is left out quietly.
import { useEffect, useRef } from 'react';
import { listenEvent } from '../../ui/src/client';
import type { EventName } from '../../ui/src/events';

export function useEvent<T = unknown>(name: EventName, handler: (payload: T) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listenEvent<T>(name, (e) => ref.current(e.payload))
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [name]);
}
