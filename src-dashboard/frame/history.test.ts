import { describe, expect, it } from 'vitest';
import { swipeDetector } from './history';
import { breadcrumb, readView } from './views';

const free = () => false;

describe('swipe', () => {
  it('goes back once per leftward swipe and starts over after a pause', () => {
    const feed = swipeDetector();
    const out = [-50, -50, -50, -50, -50].map((dx, i) => feed({ dx, dy: 0, t: i * 16, canScroll: free }));
    expect(out).toEqual([null, null, 'back', null, null]);
    expect(feed({ dx: -200, dy: 0, t: 64 + 300, canScroll: free })).toBe('back');
    expect(feed({ dx: 150, dy: 0, t: 64 + 1000, canScroll: free })).toBe('forward');
  });

  it('ignores vertical movement and movement over something that can still scroll', () => {
    const feed = swipeDetector();
    expect(feed({ dx: -300, dy: -400, t: 0, canScroll: free })).toBeNull();
    expect(feed({ dx: -300, dy: 0, t: 10, canScroll: (d) => d < 0 })).toBeNull();
    expect(feed({ dx: -100, dy: 0, t: 20, canScroll: free })).toBeNull();
    expect(feed({ dx: -50, dy: 0, t: 30, canScroll: free })).toBe('back');
  });
});

describe('views', () => {
  it('reads back only well-formed views from history entries', () => {
    expect(readView({ kind: 'project', path: '/w/A/_project.md', section: 'bogus' })).toEqual({ kind: 'project', path: '/w/A/_project.md', section: 'overview' });
    expect(readView({ kind: 'file' })).toBeNull();
    expect(readView({ kind: 'nope' })).toBeNull();
    expect(readView('today')).toBeNull();
  });

  it('names the breadcrumb parts of each kind of view', () => {
    expect(breadcrumb({ kind: 'project', path: '/w/Alpha/_project.md', section: 'files' })).toEqual([{ text: 'Alpha' }, { key: 'nav.section.files' }]);
    expect(breadcrumb({ kind: 'file', path: '/w/Alpha/notes/x.md' })).toEqual([{ text: 'x.md' }]);
    expect(breadcrumb({ kind: 'glimpse', cloudId: 3, name: 'Team' })).toEqual([{ key: 'managerView.reports' }, { text: 'Team' }]);
    expect(breadcrumb({ kind: 'reports' })).toEqual([{ key: 'managerView.reports' }]);
    expect(breadcrumb({ kind: 'tasks' })).toEqual([{ key: 'nav.tasks' }]);
  });
});
