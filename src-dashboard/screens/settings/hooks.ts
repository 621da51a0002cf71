// Small hooks the cards share: back-end events while a card is shown, the
// page's own events, and the error of a card's last action.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listenEvent, type Unlisten } from '../../../ui/src/client';
import type { EventName } from '../../../ui/src/events';

// Calls the handler with the event's name for every one of the named
// back-end events, from mount to unmount.
export function useBackEndEvents(names: readonly EventName[], handler: (name: EventName) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  const key = names.join('\n');
  useEffect(() => {
    let gone = false;
    const stops: Unlisten[] = [];
    for (const name of key.split('\n') as EventName[]) {
      listenEvent(name, () => {
        if (!gone) latest.current(name);
      })
        .then((stop) => (gone ? stop() : stops.push(stop)))
        .catch(() => {});
    }
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [key]);
}

export { useWindowEvent } from '../../kit/useWindowEvent';

// The text of a failed action (or null to clear what the card shows),
// kept until the card's next answer: undefined once a newer answer came.
export function useActionError(answer: unknown): [string | null | undefined, (text: string | null) => void] {
  const [failed, setFailed] = useState<{ text: string | null; on: unknown } | null>(null);
  const latest = useRef(answer);
  latest.current = answer;
  const set = useCallback((text: string | null) => setFailed({ text, on: latest.current }), []);
  return [failed && failed.on === answer ? failed.text : undefined, set];
}
