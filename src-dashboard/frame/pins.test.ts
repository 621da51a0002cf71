import { afterEach, describe, expect, it } from 'vitest';
import { loadPins, pushRecent, savePins, togglePin } from './pins';
import { setPrefStore } from './prefs';

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  setPrefStore({ getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k) });
  return m;
}
afterEach(() => setPrefStore(undefined));

describe('pinned files', () => {
  it('refuses a ninth pin with the limit, and takes it after an unpin; pins go first', () => {
    let pins: string[] = [];
    for (let i = 1; i <= 8; i++) pins = togglePin(pins, '/w/', `/w/P/f${i}.md`).pins;
    expect(pins[0]).toBe('P/f8.md');
    expect(togglePin(pins, '/w', '/w/P/f9.md')).toEqual({ pins, refused: 'limit' });
    pins = togglePin(pins, '/w', '/w/P/f3.md').pins;
    expect(pins).toHaveLength(7);
    expect(togglePin(pins, '/w', '/w/P/f9.md').pins[0]).toBe('P/f9.md');
    expect(togglePin(pins, '/w', '/elsewhere/x.md').refused).toBe('outside');
    expect(togglePin(pins, '/w', '/w').refused).toBe('outside');
  });

  it('keeps pins per workspace and reads the older absolute list only while the own key is absent', () => {
    const m = memory({ 'qvx.pinned': JSON.stringify(['/w/a.md', '/other/b.md', '/w/a.md', '/w/P/c.md', 7]) });
    expect(loadPins('/w/')).toEqual(['a.md', 'P/c.md']);
    savePins('/w/', ['x.md']);
    expect(m.get('qvx.pinned:/w')).toBe('["x.md"]');
    expect(loadPins('/w')).toEqual(['x.md']);
    m.set('qvx.pinned:/w', 'not json');
    expect(loadPins('/w')).toEqual(['a.md', 'P/c.md']);
  });

  it('keeps at most six recent files, newest first, without duplicates', () => {
    let r: string[] = [];
    for (const p of ['a', 'b', 'c', 'a', 'd', 'e', 'f', 'g']) r = pushRecent(r, p);
    expect(r).toEqual(['g', 'f', 'e', 'd', 'a', 'c']);
  });

  it('uses the defaults when storage fails', () => {
    setPrefStore({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {},
    });
    expect(loadPins('/w')).toEqual([]);
    expect(() => savePins('/w', ['a.md'])).not.toThrow();
  });
});
