// Test helpers: a transport that records calls and answers from a table,
// the real dictionaries activated for a language, and components rendered
// inside the providers a page gives them.
import { MantineProvider } from '@mantine/core';
import { act, createElement, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import type { BridgeEvent, Reply, Transport } from './bridge';
import { setTransport } from './bridge';
import { createTranslator, I18nProvider, setActiveTranslator, type Dictionary, type Locale, type Translator } from './i18n';
import en from '../locales/en.json';
import pl from '../locales/pl.json';

export const dictionaries: Record<Locale, Dictionary> = { en, pl };

export function useLocale(locale: Locale): Translator {
  const t = createTranslator(locale, dictionaries[locale]);
  setActiveTranslator(t);
  return t;
}

export interface FakeBackEnd {
  calls: { name: string; args: Record<string, unknown> }[];
  emit(e: Omit<BridgeEvent, 'id'> & { id?: number }): void;
}

// `answer` gives each call's reply; by default every call succeeds with null.
export function fakeBackEnd(answer: (name: string, args: Record<string, unknown>) => Reply = () => ({ ok: true, value: null })): FakeBackEnd {
  let sink: ((e: BridgeEvent) => void) | null = null;
  let next = 1;
  const fake: FakeBackEnd = {
    calls: [],
    emit: (e) => sink?.({ id: next++, ...e }),
  };
  const t: Transport = {
    kind: 'test',
    async call(name, args) {
      fake.calls.push({ name, args });
      return answer(name, args);
    },
    async connect(s) {
      sink = s;
    },
  };
  setTransport(t);
  return fake;
}

export interface Rendered {
  host: HTMLElement;
  translator: Translator;
  // Renders another tree in the same place, inside the same providers.
  rerender(node: ReactNode): Promise<void>;
  unmount(): void;
}

const rendered = new Set<Rendered>();

// Renders `node` in a host element attached to the document, inside the
// component library's provider and the language's (its dictionary made the
// active one), and lets its first effects run. The library's "test"
// environment renders without transitions and portals. cleanup() takes
// away every tree still rendered.
export async function renderWithProviders(node: ReactNode, opts: { locale?: Locale; env?: 'default' | 'test' } = {}): Promise<Rendered> {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const translator = useLocale(opts.locale ?? 'en');
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  const inside = (n: ReactNode) => createElement(MantineProvider, { env: opts.env }, createElement(I18nProvider, { translator }, n));
  const r: Rendered = {
    host,
    translator,
    rerender: (n) => act(async () => root.render(inside(n))),
    unmount() {
      if (!rendered.delete(r)) return;
      act(() => root.unmount());
      host.remove();
    },
  };
  rendered.add(r);
  await r.rerender(node);
  return r;
}

export function cleanup(): void {
  for (const r of [...rendered]) r.unmount();
  setTransport(null);
  setActiveTranslator(null);
}

// Lets answers of the fake back end, timers of 0 ms and the re-renders
// they cause run, a few rounds.
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
}
