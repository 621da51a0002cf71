// Small hooks the cards share: back-end events while a card is shown, the
// page's own events, and whether the card is still mounted.
import { useEffect, useRef, type MutableRefObject } from 'react';
import { listenEvent, type Unlisten } from '../../../ui/src/client';

// Calls the handler with the event's name for every one of the named
// back-end events, from mount to unmount.
export function useBackEndEvents(names: readonly string[], handler: (name: string) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  const key = names.join('\n');
  useEffect(() => {
    let gone = false;
    const stops: Unlisten[] = [];
    for (const name of key.split('\n')) {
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

// The same for an event dispatched inside the page on window.
export function useWindowEvent(name: string, handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const on = () => latest.current();
    window.addEventListener(name, on);
    return () => window.removeEventListener(name, on);
  }, [name]);
}

// False once the component has gone; answers arriving later are dropped.
export function useAlive(): MutableRefObject<boolean> {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
