import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { appearanceRule } from './appearance';

// Runs the pre-paint script against a fake page and reports what it wrote.
function prepaint(stored: Record<string, string>, systemDark: boolean, opts: { storageThrows?: boolean; noMatchMedia?: boolean } = {}) {
  const src = readFileSync(resolve(__dirname, '../../ui/public/prepaint.js'), 'utf8');
  const attrs: Record<string, string> = {};
  const window = opts.noMatchMedia ? {} : { matchMedia: (q: string) => ({ matches: systemDark && q === '(prefers-color-scheme: dark)' }) };
  const localStorage = {
    getItem: (k: string) => {
      if (opts.storageThrows) throw new Error('denied');
      return k in stored ? stored[k] : null;
    },
  };
  const document = { documentElement: { setAttribute: (k: string, v: string) => (attrs[k] = v) } };
  new Function('window', 'localStorage', 'document', src)(window, localStorage, document);
  return { skin: attrs['data-skin'], theme: attrs['data-theme'] };
}

describe('appearance rule', () => {
  const cases: [Record<string, string>, boolean, string, string][] = [
    [{}, false, 'classic', 'light'],
    [{}, true, 'classic', 'dark'],
    [{ 'qvx.theme': 'light' }, true, 'classic', 'light'],
    [{ 'qvx.theme': 'dark' }, false, 'classic', 'dark'],
    [{ 'qvx.theme': 'auto' }, true, 'classic', 'dark'],
    [{ 'qvx.theme': 'sepia' }, false, 'classic', 'light'],
    [{ 'qvx.skin': 'retro' }, true, 'retro', 'light'],
    [{ 'qvx.skin': 'retro', 'qvx.theme': 'dark' }, true, 'retro', 'light'],
    [{ 'qvx.skin': 'Retro', 'qvx.theme': 'dark' }, false, 'classic', 'dark'],
    [{ 'qvx.skin': 'classic', 'qvx.theme': 'Dark' }, true, 'classic', 'dark'],
  ];
  it.each(cases)('stored %j, system dark %s → %s/%s, the same in the pre-paint script', (stored, dark, skin, theme) => {
    expect(appearanceRule(stored['qvx.skin'] ?? null, stored['qvx.theme'] ?? null, dark)).toEqual({ skin, theme });
    expect(prepaint(stored, dark)).toEqual({ skin, theme });
  });

  it('falls back to the defaults when storage or the scheme query fail', () => {
    expect(prepaint({ 'qvx.skin': 'retro' }, true, { storageThrows: true })).toEqual(appearanceRule(null, null, true));
    expect(prepaint({ 'qvx.theme': 'dark' }, true, { noMatchMedia: true })).toEqual(appearanceRule(null, 'dark', false));
  });
});
