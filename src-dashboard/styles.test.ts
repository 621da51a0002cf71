// The dashboard lists the component library's styles it needs: a component
// imported without its rules would show unstyled, and rules listed out of
// the full sheet's order would override each other differently.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const here = dirname(fileURLToPath(import.meta.url));
const styles = join(here, '../ui/node_modules/@mantine/core/styles');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

const listed = [...readFileSync(join(here, 'styles.ts'), 'utf8').matchAll(/^import '@mantine\/core\/styles\/([A-Za-z-]+)\.css';$/gm)].map((m) => m[1]);

describe('the dashboard’s component styles', () => {
  it('lists the styles of every component the dashboard imports', () => {
    const used = new Set<string>();
    for (const file of [...sources(here), join(here, '../ui/src/page.tsx'), join(here, '../ui/src/i18n.tsx')])
      for (const m of readFileSync(file, 'utf8').matchAll(/import\s*\{([^}]*)\}\s*from\s*'@mantine\/core'/g))
        for (const name of m[1].split(',').map((s) => s.trim()))
          if (/^[A-Z]\w*$/.test(name) && existsSync(join(styles, `${name}.css`))) used.add(name);
    expect(used.size).toBeGreaterThan(0);
    expect([...used].filter((name) => !listed.includes(name))).toEqual([]);
  });

  it('lists them in the order of the full sheet, the base first', () => {
    const sheet = readFileSync(join(styles, '../styles.css'), 'utf8');
    const at = (name: string) => {
      const text = readFileSync(join(styles, `${name}.css`), 'utf8');
      const rule = /\.m_[0-9a-f]+/.exec(text)?.[0] ?? text.slice(0, 120);
      return sheet.indexOf(rule);
    };
    const places = listed.map(at);
    expect(places.every((p) => p >= 0)).toBe(true);
    expect(places).toEqual([...places].sort((a, b) => a - b));
    expect(listed.slice(0, 3)).toEqual(['baseline', 'global', 'default-css-variables']);
  });
});
