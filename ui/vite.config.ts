// One multi-page build: the four pages and their assets land in dist/ (or
// the --outDir the CMake build passes), with relative asset paths so the
// same files work from the desktop program's URI scheme and the test host.
import { readFileSync } from 'node:fs';
import { basename, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const here = dirname(fileURLToPath(import.meta.url));
const pkg = JSON.parse(readFileSync(resolve(here, 'package.json'), 'utf8'));

// The portal servers of the settings' allow-list, read from the list the
// back end compiles in (one string literal per line), so the two never drift.
export function portalAddresses(text = readFileSync(resolve(here, '../src/portal_addresses.inc'), 'utf8')): string[] {
  const list = [...text.matchAll(/^\s*"(https:\/\/[^"\s;]+)",/gm)].map((m) => m[1]);
  if (list.length === 0) throw new Error('src/portal_addresses.inc names no portal address');
  return list;
}

export interface PolicyOptions {
  // The test build, whose fake portal listens on loopback at a random port.
  testPortal: boolean;
}

// Every page: scripts only from the page's own origin and never inline,
// no plug-ins, no remote content. Styles may be inline (the component
// library sets style attributes and its CSS variables in a style element).
// Only the card editor connects further: its assistant talks to the portal
// itself, with the user's token, so no other page may reach the portal.
export function contentSecurityPolicy(page: string, opts: PolicyOptions): string {
  const connect = ["'self'"];
  if (page === 'editor.html') {
    connect.push(...portalAddresses());
    if (opts.testPortal) connect.push('http://127.0.0.1:*');
  }
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    `connect-src ${connect.join(' ')}`,
    "media-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-src 'none'",
  ].join('; ');
}

// Added to the built pages only: the development server's hot reload needs
// an inline script.
function policyPlugin(): Plugin {
  const opts: PolicyOptions = { testPortal: process.env.QVX_PAGES_TEST_PORTAL === '1' };
  return {
    name: 'qvx-content-security-policy',
    apply: 'build',
    transformIndexHtml(html, ctx) {
      // Right after the charset, before any script of the page.
      const charset = '<meta charset="UTF-8" />';
      if (!html.includes(charset)) throw new Error(`${ctx.filename}: no ${charset} to place the policy after`);
      const policy = contentSecurityPolicy(basename(ctx.filename), opts);
      const meta = `<meta http-equiv="Content-Security-Policy" content="${policy}" />`;
      return html.replace(charset, `${charset}\n    ${meta}`);
    },
  };
}

// The dictionaries split by namespace into the parts of locales/parts.json,
// each part its own chunk per language. The dashboard loads the part
// "first" at start and each deferred component the parts it names, so a
// start neither fetches nor parses the texts of screens it does not show.
// The dictionaries stay the one place texts are written; the split happens
// here, at build time.
type Texts = { [key: string]: string | Texts };
const TEXTS = 'virtual:qvx-texts';
const TEXT_LOCALES = ['pl', 'en'];

export function textParts(text = readFileSync(resolve(here, 'locales/parts.json'), 'utf8')): Record<string, string[]> {
  return JSON.parse(text);
}

// One language's dictionary cut into the parts; a namespace in no part or
// in two, or a part naming an unknown one, stops the build.
export function splitTexts(dict: Texts, parts: Record<string, string[]>): Record<string, Texts> {
  const out: Record<string, Texts> = {};
  const owner = new Map<string, string>();
  for (const [part, list] of Object.entries(parts)) {
    if (!/^[A-Za-z][A-Za-z0-9]*$/.test(part)) throw new Error(`locales/parts.json: part name ${part} is not a plain word`);
    out[part] = {};
    for (const ns of list) {
      if (!(ns in dict)) throw new Error(`locales/parts.json: part ${part} names ${ns}, which no dictionary has`);
      if (owner.has(ns)) throw new Error(`locales/parts.json: namespace ${ns} is in both ${owner.get(ns)} and ${part}`);
      owner.set(ns, part);
      out[part][ns] = dict[ns];
    }
  }
  for (const ns of Object.keys(dict)) if (!owner.has(ns)) throw new Error(`locales/parts.json: namespace ${ns} is in no part`);
  return out;
}

function textsPlugin(): Plugin {
  const partsFile = resolve(here, 'locales/parts.json');
  const dictFile = (locale: string) => resolve(here, `locales/${locale}.json`);
  return {
    name: 'qvx-text-parts',
    resolveId(id) {
      return id === TEXTS || id.startsWith(`${TEXTS}/`) ? `\0${id}` : null;
    },
    load(id) {
      if (!id.startsWith(`\0${TEXTS}`)) return null;
      this.addWatchFile(partsFile);
      const parts = textParts(readFileSync(partsFile, 'utf8'));
      if (id === `\0${TEXTS}`) {
        // The loaders, one dynamic import per language and part.
        const byLocale = TEXT_LOCALES.map((locale) => {
          const rows = Object.keys(parts).map((part) => `    ${JSON.stringify(part)}: () => import(${JSON.stringify(`${TEXTS}/${locale}-${part}`)}),`);
          return `  ${locale}: {\n${rows.join('\n')}\n  },`;
        });
        return `export const textParts = ${JSON.stringify(Object.keys(parts))};\nexport const textLoaders = {\n${byLocale.join('\n')}\n};\n`;
      }
      const m = /^\0virtual:qvx-texts\/([a-z]+)-([A-Za-z0-9]+)$/.exec(id);
      if (!m || !TEXT_LOCALES.includes(m[1]) || !(m[2] in parts)) throw new Error(`unknown text part ${id.slice(1)}`);
      this.addWatchFile(dictFile(m[1]));
      const part = splitTexts(JSON.parse(readFileSync(dictFile(m[1]), 'utf8')), parts)[m[2]];
      // A string parsed at load is cheaper to start than an object literal.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(part))});\n`;
    },
  };
}

export default defineConfig({
  root: here,
  base: './',
  plugins: [react(), policyPlugin(), textsPlugin()],
  resolve: {
    // The dashboard's sources live beside ui/ (in src-dashboard/); their
    // package imports must still come from ui/node_modules.
    dedupe: [...Object.keys(pkg.dependencies ?? {}), 'react/jsx-runtime'],
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    // Inlined assets would be data: URLs; keep every asset a file.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        dashboard: resolve(here, 'dashboard.html'),
        editor: resolve(here, 'editor.html'),
        index: resolve(here, 'index.html'),
        sidebar: resolve(here, 'sidebar.html'),
      },
    },
  },
  server: { port: 1420, strictPort: true, fs: { allow: [resolve(here, '..')] } },
  test: {
    dir: resolve(here, '..'),
    include: ['ui/src/**/*.test.{ts,tsx}', 'src-dashboard/**/*.test.{ts,tsx}'],
    environment: 'happy-dom',
    // A file's first test pays for importing React and the screen; on a
    // loaded two-core machine that alone can approach the 5 s default.
    testTimeout: 30_000,
  },
});
