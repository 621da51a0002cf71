// Small hooks the cards share: the page's own events and the error of a
// card's last action.
import { useCallback, useRef, useState } from 'react';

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
