// The workspace tab's navigation on the page's history: each entry holds
// the view and a depth counter; back is the history's back.
import { readView, START_VIEW, type View } from './views';

export interface NavEntry {
  view: View;
  depth: number;
}

const KEY = 'qvxNav';

export function currentEntry(h: History = window.history): NavEntry {
  const st = (h.state as Record<string, unknown> | null)?.[KEY] as { view?: unknown; depth?: unknown } | undefined;
  const view = readView(st?.view);
  const depth = typeof st?.depth === 'number' && st.depth >= 0 ? st.depth : 0;
  return view ? { view, depth } : { view: START_VIEW, depth: 0 };
}

export function entryState(e: NavEntry): Record<string, unknown> {
  return { [KEY]: e };
}

export function readEntry(state: unknown): NavEntry | null {
  const st = (state as Record<string, unknown> | null)?.[KEY] as { view?: unknown; depth?: unknown } | undefined;
  const view = readView(st?.view);
  if (!view) return null;
  return { view, depth: typeof st?.depth === 'number' && st.depth >= 0 ? st.depth : 0 };
}

// Horizontal two-finger swipes: accumulated deltaX below -140 goes back,
// above +140 forward; a pause of more than 250 ms starts a new swipe; one
// swipe acts at most once; vertical movement and movement over something
// that can still scroll that way are ignored.
export const SWIPE_THRESHOLD = 140;
export const SWIPE_GAP_MS = 250;

export interface WheelSample {
  dx: number;
  dy: number;
  t: number;
  canScroll: (direction: -1 | 1) => boolean;
}

export function swipeDetector(): (s: WheelSample) => 'back' | 'forward' | null {
  let sum = 0;
  let last = -Infinity;
  let fired = false;
  return (s) => {
    if (s.t - last > SWIPE_GAP_MS) {
      sum = 0;
      fired = false;
    }
    last = s.t;
    if (Math.abs(s.dy) >= Math.abs(s.dx) || s.dx === 0) return null;
    if (s.canScroll(s.dx < 0 ? -1 : 1)) return null;
    sum += s.dx;
    if (fired) return null;
    if (sum < -SWIPE_THRESHOLD) {
      fired = true;
      return 'back';
    }
    if (sum > SWIPE_THRESHOLD) {
      fired = true;
      return 'forward';
    }
    return null;
  };
}

// Whether an element under the pointer (or one of its ancestors) can still
// scroll horizontally in the given direction.
export function canScrollHorizontally(target: EventTarget | null, direction: -1 | 1): boolean {
  for (let el = target instanceof Element ? target : null; el; el = el.parentElement) {
    const style = getComputedStyle(el);
    if (!/(auto|scroll)/.test(style.overflowX) || el.scrollWidth <= el.clientWidth) continue;
    if (direction < 0 ? el.scrollLeft > 0 : el.scrollLeft + el.clientWidth < el.scrollWidth) return true;
  }
  return false;
}
