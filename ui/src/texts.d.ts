// The dictionaries cut into parts at build time (see textsPlugin in
// vite.config.ts): the part names and, per language, a loader for each.
declare module 'virtual:qvx-texts' {
  import type { Dictionary, Locale } from './i18n';
  export const textParts: readonly string[];
  export const textLoaders: Record<Locale, Record<string, () => Promise<{ default: Dictionary }>>>;
}
