// Key presses on the whole page for one part of it. The dashboard keeps the
// pane of every tab mounted and hides the ones not selected, so a listener
// that lives as long as its component would act on a view the user cannot
// see: a part that takes page-wide keys names the element that must be
// displayed (`shownWith`) or says when it listens at all (`active`).
import { useEffect, useRef, type RefObject } from 'react';

export interface PageKeyOptions {
  // Listen at all; default true.
  active?: boolean;
  // Act only while this element is in the page and no ancestor of it is hidden.
  shownWith?: RefObject<Element | null>;
}

export function isDisplayed(el: Element | null): boolean {
  return el !== null && el.isConnected && el.closest('[hidden]') === null;
}

// The latest handler is called; it is never called for a press while the
// part is inactive or not displayed.
export function usePageKeys(handler: (e: KeyboardEvent) => void, { active = true, shownWith }: PageKeyOptions = {}): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (shownWith && !isDisplayed(shownWith.current)) return;
      latest.current(e);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, shownWith]);
}
