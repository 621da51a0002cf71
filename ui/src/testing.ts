// Test helpers: a transport that records calls and answers from a table,
// and the real dictionaries activated for a language.
import type { BridgeEvent, Reply, Transport } from './bridge';
import { setTransport } from './bridge';
import { createTranslator, setActiveTranslator, type Dictionary, type Locale, type Translator } from './i18n';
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
