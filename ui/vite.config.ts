// One multi-page build: the four pages and their assets land in dist/ (or
// the --outDir the CMake build passes), with relative asset paths so the
// same files work from the desktop program's URI scheme and the test host.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const here = dirname(fileURLToPath(import.meta.url));
const pkg = JSON.parse(readFileSync(resolve(here, 'package.json'), 'utf8'));

// Every page: scripts only from the page's own origin and never inline,
// no plug-ins, no remote content. Styles may be inline (the component
// library sets style attributes and its CSS variables in a style element).
export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self'",
  "media-src 'self' blob:",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-src 'none'",
].join('; ');

// Added to the built pages only: the development server's hot reload needs
// an inline script.
function contentSecurityPolicy(): Plugin {
  return {
    name: 'qvx-content-security-policy',
    apply: 'build',
    transformIndexHtml(html, ctx) {
      // Right after the charset, before any script of the page.
      const charset = '<meta charset="UTF-8" />';
      if (!html.includes(charset)) throw new Error(`${ctx.filename}: no ${charset} to place the policy after`);
      const meta = `<meta http-equiv="Content-Security-Policy" content="${CONTENT_SECURITY_POLICY}" />`;
      return html.replace(charset, `${charset}\n    ${meta}`);
    },
  };
}

export default defineConfig({
  root: here,
  base: './',
  plugins: [react(), contentSecurityPolicy()],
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
