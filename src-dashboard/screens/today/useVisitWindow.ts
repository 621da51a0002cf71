// The start of "since your last visit" for a workspace folder: taken on
// entering the screen and again whenever the window gains focus; while it
// has focus the visit is stored once a minute, so a pause is measured from
// the last store before the user left. Storage that fails is ignored.
import { useEffect, useState } from 'react';
import { readPref, writePref } from '../../frame/prefs';
import { enterVisit, parseVisit, VISIT_REFRESH_MS, visitKey, windowStart, type Visit } from './model';

function store(key: string, v: Visit): void {
  try {
    writePref(key, JSON.stringify(v));
  } catch {
    // Not kept; the next visit starts afresh.
  }
}

function enter(key: string, nowMs: number): Visit {
  let old: Visit | null = null;
  try {
    old = parseVisit(readPref(key));
  } catch {
    old = null;
  }
  const v = enterVisit(old, nowMs);
  store(key, v);
  return v;
}

export function useVisitWindow(root: string, now: () => number = Date.now): number {
  const key = visitKey(root);
  const [start, setStart] = useState(() => {
    const t = now();
    return windowStart(enter(key, t).mark, t);
  });
  useEffect(() => {
    let visit = enter(key, now());
    setStart(windowStart(visit.mark, now()));
    const onFocus = () => {
      const t = now();
      visit = enter(key, t);
      setStart(windowStart(visit.mark, t));
    };
    const tick = window.setInterval(() => {
      if (!document.hasFocus()) return;
      visit = { lastSeen: now(), mark: visit.mark };
      store(key, visit);
    }, VISIT_REFRESH_MS);
    window.addEventListener('focus', onFocus);
    return () => {
      window.clearInterval(tick);
      window.removeEventListener('focus', onFocus);
    };
    // The clock is a test seam, not a dependency.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return start;
}
