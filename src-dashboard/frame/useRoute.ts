// Where the workspace tab is: the current view and its depth in the
// browser history, moved by go() and back() and by the history's own
// popstate; another workspace starts at Today. Back also answers Ctrl-[ /
// Cmd-[ and horizontal two-finger swipes, while the workspace tab is shown
// (`shown`): behind an agent or knowledge tab they would move a view the
// user does not see.
import { useCallback, useEffect, useRef, useState } from 'react';
import { usePageKeys } from '../../ui/src/usePageKeys';
import { canScrollHorizontally, currentEntry, entryState, readEntry, swipeDetector, type NavEntry } from './history';
import type { View } from './views';

export interface Route {
  nav: NavEntry;
  go: (view: View) => void;
  back: () => void;
}

export function useRoute(root: string, shown = true): Route {
  const [nav, setNav] = useState<NavEntry>(() => currentEntry());
  const navRef = useRef(nav);
  navRef.current = nav;
  useEffect(() => {
    if (!readEntry(window.history.state)) window.history.replaceState(entryState(navRef.current), '');
    const onPop = (e: PopStateEvent) => setNav(readEntry(e.state) ?? { view: { kind: 'today' }, depth: 0 });
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, []);

  const go = useCallback((view: View) => {
    const e: NavEntry = { view, depth: navRef.current.depth + 1 };
    window.history.pushState(entryState(e), '');
    navRef.current = e;
    setNav(e);
  }, []);
  const back = useCallback(() => {
    if (navRef.current.depth > 0) window.history.back();
  }, []);

  // Another workspace shows Today in place of the current view, whose path
  // belonged to the old one.
  const shownRoot = useRef(root);
  useEffect(() => {
    if (shownRoot.current === root) return;
    shownRoot.current = root;
    const e: NavEntry = { view: { kind: 'today' }, depth: navRef.current.depth };
    window.history.replaceState(entryState(e), '');
    navRef.current = e;
    setNav(e);
  }, [root]);

  useBackGestures(back, shown);
  return { nav, go, back };
}

function useBackGestures(back: () => void, shown: boolean): void {
  usePageKeys(
    (e) => {
      if ((e.metaKey || e.ctrlKey) && e.key === '[') {
        e.preventDefault();
        back();
      }
    },
    { active: shown },
  );
  useEffect(() => {
    if (!shown) return;
    const detect = swipeDetector();
    const onWheel = (e: WheelEvent) => {
      const r = detect({ dx: e.deltaX, dy: e.deltaY, t: e.timeStamp, canScroll: (d) => canScrollHorizontally(e.target, d) });
      if (r === 'back') back();
      else if (r === 'forward') window.history.forward();
    };
    window.addEventListener('wheel', onWheel, { passive: true });
    return () => window.removeEventListener('wheel', onWheel);
  }, [back, shown]);
}
