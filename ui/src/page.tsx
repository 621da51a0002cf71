// Starting a page: the language from local storage, its dictionary, the
// translator the command client uses, then the component tree inside the
// component library's and the language's providers. Each page's entry
// brings the component library's styles it needs.
import { createTheme, MantineProvider } from '@mantine/core';
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import {
  createTranslator,
  followLocaleChanges,
  I18nProvider,
  loadDictionary,
  readLocale,
  setActiveTranslator,
  type Translator,
} from './i18n';

export const theme = createTheme({
  fontFamily: 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif',
  primaryColor: 'indigo',
});

export interface PageOptions {
  rootId?: string;
  // The text parts the first screen needs; without, the whole dictionary.
  texts?: readonly string[];
}

export async function startPage(app: (translator: Translator) => ReactNode, { rootId = 'root', texts }: PageOptions = {}): Promise<void> {
  const locale = readLocale();
  // Before the dictionary loads, so a switch made meanwhile is not missed.
  followLocaleChanges(locale);
  const translator = createTranslator(locale, await loadDictionary(locale, texts));
  setActiveTranslator(translator);
  document.documentElement.lang = locale;
  const el = document.getElementById(rootId);
  if (!el) throw new Error(`no #${rootId} element`);
  createRoot(el).render(
    <StrictMode>
      <MantineProvider theme={theme}>
        <I18nProvider translator={translator}>{app(translator)}</I18nProvider>
      </MantineProvider>
    </StrictMode>,
  );
}
