// The pages' language: the locale chosen at load from local storage, its
// dictionary, the translator that formats ICU messages, the list joiner and
// the provider that hands all of it to components.
import { createContext, createElement, Fragment, useContext, type ReactNode } from 'react';
import { IntlMessageFormat } from 'intl-messageformat';
import { textLoaders } from 'virtual:qvx-texts';

export type Locale = 'pl' | 'en';
export const LOCALES: readonly Locale[] = ['pl', 'en'];
export const DEFAULT_LOCALE: Locale = 'pl';
export const LOCALE_STORAGE_KEY = 'qvx.locale';

export interface Dictionary {
  [key: string]: string | Dictionary;
}
export type MessageArgs = Record<string, unknown>;

export function isLocale(v: unknown): v is Locale {
  return v === 'pl' || v === 'en';
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

// A missing, unreadable or unknown value gives the default.
export function readLocale(store: Storage | null = storage()): Locale {
  try {
    const v = store?.getItem(LOCALE_STORAGE_KEY);
    return isLocale(v) ? v : DEFAULT_LOCALE;
  } catch {
    return DEFAULT_LOCALE;
  }
}

// The language switch: store the choice (a failure to write is ignored)
// and reload, since a page's language is fixed for its lifetime.
export function switchLocale(locale: Locale): void {
  try {
    storage()?.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // ignored
  }
  window.location.reload();
}

// Other open pages follow a switch made in one of them.
export function followLocaleChanges(own: Locale): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === LOCALE_STORAGE_KEY && isLocale(e.newValue) && e.newValue !== own) window.location.reload();
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}

// Each dictionary is its own chunk; a page loads only its language.
const loaders: Record<Locale, () => Promise<{ default: Dictionary }>> = {
  pl: () => import('../locales/pl.json'),
  en: () => import('../locales/en.json'),
};

// Without parts, the whole dictionary. With parts, only their namespaces;
// the page then loads the other parts as the code that needs them arrives
// (loadTexts), into the same object its translator reads.
export async function loadDictionary(locale: Locale, parts?: readonly string[]): Promise<Dictionary> {
  if (!parts) {
    partial = null;
    return (await loaders[locale]()).default;
  }
  partial = { locale, into: {}, loads: new Map() };
  await loadTexts(parts);
  return partial.into;
}

// The dictionary being filled part by part, when the page started so.
let partial: { locale: Locale; into: Dictionary; loads: Map<string, Promise<void>> } | null = null;

// Loads the named parts into the page's dictionary, each once. Nothing to
// do for a page that holds its whole dictionary (and in tests). An unknown
// part is an error, so a misspelt name cannot leave raw keys on a screen.
export function loadTexts(parts: readonly string[]): Promise<void> {
  const p = partial;
  if (!p) return Promise.resolve();
  return Promise.all(
    parts.map((part) => {
      let load = p.loads.get(part);
      if (!load) {
        const loader = textLoaders[p.locale][part];
        if (!loader) return Promise.reject(new Error(`no text part ${part}`));
        load = loader().then(
          (m) => {
            Object.assign(p.into, m.default);
          },
          (e: unknown) => {
            // A failed fetch may be tried again by the next load.
            p.loads.delete(part);
            throw e;
          },
        );
        p.loads.set(part, load);
      }
      return load;
    }),
  ).then(() => undefined);
}

// The text at a dotted key, or undefined for a missing key or an object.
export function lookup(dict: Dictionary, key: string): string | undefined {
  let node: string | Dictionary | undefined = dict;
  for (const part of key.split('.')) {
    if (!node || typeof node !== 'object' || !Object.prototype.hasOwnProperty.call(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

export interface Translator {
  readonly locale: Locale;
  readonly messages: Dictionary;
  has(key: string): boolean;
  // The key's text formatted as plain text; the key itself when missing.
  t(key: string, args?: MessageArgs): string;
  // The same with the tags b, n and code as React elements. Arguments are
  // always inserted as text (or as the nodes they are), never as markup.
  rich(key: string, args?: MessageArgs): ReactNode;
  // Formats a message text that did not come from a key.
  format(text: string, args?: MessageArgs): string;
  list(items: readonly string[]): string;
}

type Formatter = IntlMessageFormat;

// Apostrophes in the dictionaries are plain characters; ICU would read
// some of them as quoting, so every one is doubled first.
function icuText(text: string): string {
  return text.replace(/'/g, "''");
}

// Arguments a message names, with the value a missing one takes: nothing
// for a placeholder, 0 for a plural, "" (its "other" branch) for a select.
type Ast = ReturnType<IntlMessageFormat['getAst']>;
function collectArgs(ast: Ast, out: Map<string, unknown>): Map<string, unknown> {
  for (const el of ast) {
    const e = el as { type: number; value?: string; options?: Record<string, { value: Ast }>; children?: Ast };
    // Types of the ICU parser: 1 argument, 2 number, 3 date, 4 time,
    // 5 select, 6 plural, 8 tag.
    if ((e.type === 1 || e.type === 2 || e.type === 3 || e.type === 4) && e.value && !out.has(e.value)) out.set(e.value, '');
    if (e.type === 5 && e.value && !out.has(e.value)) out.set(e.value, '');
    if (e.type === 6 && e.value && !out.has(e.value)) out.set(e.value, 0);
    if (e.options) for (const opt of Object.values(e.options)) collectArgs(opt.value, out);
    if (e.children) collectArgs(e.children, out);
  }
  return out;
}

const RICH_TAGS: Record<string, (chunks: ReactNode[]) => ReactNode> = {
  b: (chunks) => createElement('b', null, ...chunks),
  n: (chunks) => createElement('span', { className: 'qvx-n' }, ...chunks),
  code: (chunks) => createElement('code', null, ...chunks),
};
const PLAIN_TAGS: Record<string, (chunks: unknown[]) => string> = {
  b: (chunks) => chunks.join(''),
  n: (chunks) => chunks.join(''),
  code: (chunks) => chunks.join(''),
};

export function createTranslator(locale: Locale, messages: Dictionary): Translator {
  const cache = new Map<string, { fmt: Formatter; defaults: Map<string, unknown> } | null>();
  const compile = (text: string) => {
    if (!cache.has(text)) {
      try {
        const fmt = new IntlMessageFormat(icuText(text), locale);
        cache.set(text, { fmt, defaults: collectArgs(fmt.getAst(), new Map()) });
      } catch {
        cache.set(text, null);
      }
    }
    return cache.get(text) ?? null;
  };
  const run = (text: string, args: MessageArgs | undefined, tags: Record<string, unknown>): unknown => {
    const c = compile(text);
    if (!c) return text;
    const values: Record<string, unknown> = { ...Object.fromEntries(c.defaults), ...tags };
    for (const [k, v] of Object.entries(args ?? {})) if (v !== undefined && v !== null) values[k] = v;
    try {
      return c.fmt.format(values as never);
    } catch {
      return text;
    }
  };
  const asText = (out: unknown): string => (Array.isArray(out) ? out.join('') : String(out));

  let listFormat: Intl.ListFormat | null = null;
  try {
    listFormat = typeof Intl.ListFormat === 'function' ? new Intl.ListFormat(locale, { style: 'long', type: 'conjunction' }) : null;
  } catch {
    listFormat = null;
  }

  const tr: Translator = {
    locale,
    messages,
    has: (key) => lookup(messages, key) !== undefined,
    t(key, args) {
      const text = lookup(messages, key);
      return text === undefined ? key : asText(run(text, args, PLAIN_TAGS));
    },
    rich(key, args) {
      const text = lookup(messages, key);
      if (text === undefined) return key;
      const out = run(text, args, RICH_TAGS);
      return Array.isArray(out) ? createElement(Fragment, null, ...(out as ReactNode[])) : (out as ReactNode);
    },
    format: (text, args) => asText(run(text, args, PLAIN_TAGS)),
    list(items) {
      if (listFormat) return listFormat.format(items);
      if (items.length <= 1) return items.join('');
      return items.slice(0, -1).join(', ') + tr.t('common.listAnd') + items[items.length - 1];
    },
  };
  return tr;
}

// The translator of the running page, for code outside components (the
// command client's error texts). Set once at page start.
let active: Translator | null = null;
export function setActiveTranslator(t: Translator | null): void {
  active = t;
}
export function activeTranslator(): Translator | null {
  return active;
}

export interface I18nValue {
  locale: Locale;
  messages: Dictionary;
  timeZone: string;
  translator: Translator;
  t: Translator['t'];
  rich: Translator['rich'];
  list: Translator['list'];
}

const I18nContext = createContext<I18nValue | null>(null);

export function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

export function I18nProvider({ translator, timeZone, children }: { translator: Translator; timeZone?: string; children?: ReactNode }) {
  const value: I18nValue = {
    locale: translator.locale,
    messages: translator.messages,
    timeZone: timeZone ?? systemTimeZone(),
    translator,
    t: translator.t,
    rich: translator.rich,
    list: translator.list,
  };
  return createElement(I18nContext.Provider, { value }, children);
}

export function useI18n(): I18nValue {
  const v = useContext(I18nContext);
  if (!v) throw new Error('useI18n outside I18nProvider');
  return v;
}
