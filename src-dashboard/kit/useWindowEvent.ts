// Subscribes a component to an event dispatched inside the page (one part
// of the page telling the others that their records changed) while it is
// mounted. The latest handler is called.
import { useEffect, useRef } from 'react';

export function useWindowEvent(name: string, handler: () => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    const on = () => ref.current();
    window.addEventListener(name, on);
    return () => window.removeEventListener(name, on);
  }, [name]);
}
