// Subscribes a component to back-end events while it is mounted. The
// latest handler is called, never after unmount; a subscription that
// cannot be made (no event stream) is left out quietly.
import { useEffect, useRef } from 'react';
import { listenEvent, type Unlisten } from '../../ui/src/client';
import type { EventName } from '../../ui/src/events';

export function useEvent<T = unknown>(name: EventName, handler: (payload: T) => void): void {
  useEvents<T>([name], (_, payload) => handler(payload));
}

// The same for several events, each call told which one came.
export function useEvents<T = unknown>(names: readonly EventName[], handler: (name: EventName, payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  const key = names.join('\n');
  useEffect(() => {
    let gone = false;
    const stops: Unlisten[] = [];
    for (const name of key.split('\n') as EventName[]) {
      listenEvent<T>(name, (e) => {
        if (!gone) latest.current(name, e.payload);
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
