// The page's appearance: a skin and a light or dark theme, written to the
// root element's data-skin and data-theme. The same rule as
// ui/public/prepaint.js, which applies it before the first paint (a test
// runs both over one table): the stored skin "retro" wins and is always
// light; otherwise a stored "light" or "dark", else the system's scheme.
import { readPref } from './prefs';

export type Skin = 'classic' | 'retro';
export type Theme = 'light' | 'dark';

export function appearanceRule(storedSkin: string | null, storedTheme: string | null, systemDark: boolean): { skin: Skin; theme: Theme } {
  const skin: Skin = storedSkin === 'retro' ? 'retro' : 'classic';
  if (skin === 'retro') return { skin, theme: 'light' };
  if (storedTheme === 'light' || storedTheme === 'dark') return { skin, theme: storedTheme };
  return { skin, theme: systemDark ? 'dark' : 'light' };
}

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window !== 'undefined' && window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  } catch {
    return null;
  }
}

export function applyAppearance(root: HTMLElement = document.documentElement): { skin: Skin; theme: Theme } {
  const a = appearanceRule(readPref('qvx.skin'), readPref('qvx.theme'), darkQuery()?.matches ?? false);
  root.setAttribute('data-skin', a.skin);
  root.setAttribute('data-theme', a.theme);
  // The component library follows the same theme.
  root.setAttribute('data-mantine-color-scheme', a.theme);
  return a;
}

// Applies the rule now and again whenever the system's scheme changes.
export function followAppearance(): () => void {
  applyAppearance();
  // The component library's provider writes its own (light) scheme in an
  // effect that runs after the page's first effects; apply again after it.
  queueMicrotask(() => applyAppearance());
  const q = darkQuery();
  if (!q) return () => {};
  const on = () => applyAppearance();
  q.addEventListener?.('change', on);
  return () => q.removeEventListener?.('change', on);
}
