import { afterEach, describe, expect, it } from 'vitest';
import { setActiveTranslator } from '../../../ui/src/i18n';
import { fakeBackEnd, settle, useLocale } from '../../../ui/src/testing';
import type { BootstrapProgress, BootstrapSummary } from '../../api/records';
import {
  createBootstrapStore,
  IDLE,
  PAGE_DEPS,
  progressText,
  statusText,
  summaryText,
  type BootstrapDeps,
  type BootstrapState,
  type BootstrapStore,
} from './bootstrap';

afterEach(() => setActiveTranslator(null));

const summary = (s: Partial<BootstrapSummary> = {}): BootstrapSummary => ({
  sessions: 3, fragments: 10, chosen: 6, batches: 2, facts: 4, tasks: 1, failed: 0, ...s,
});
const reading = (done: number, total: number, project = 'Alpha'): BootstrapProgress => ({ project, stage: 'reading', done, total });

// A store over hand-made commands and an event table the test emits into.
function storeWith(over: Partial<BootstrapDeps> = {}) {
  const handlers = new Map<string, (p: unknown) => void>();
  const listened: string[] = [];
  const deps: BootstrapDeps = {
    status: async () => null,
    run: async () => summary(),
    listen: async (name, h) => {
      listened.push(name);
      handlers.set(name, h);
    },
    errorText: (e) => `readable ${String(e)}`,
    ...over,
  };
  const store = createBootstrapStore(deps);
  const emit = (name: string, payload: unknown) => handlers.get(name)?.(payload);
  return { store, emit, listened };
}

describe('bootstrap store', () => {
  type Step = (s: BootstrapStore) => void;
  const start: Step = (s) => s.start('Alpha');
  const progress: Step = (s) => s.progress(reading(1, 5));
  const finished: Step = (s) => s.done('Alpha', summary(), null);
  const failed: Step = (s) => s.done('Alpha', null, 'boom');
  it.each<[string, Step[], BootstrapState]>([
    ['unknown project is idle', [], IDLE],
    ['start runs with nothing yet', [start], { running: true, progress: null, done: null, error: null }],
    ['progress keeps running', [start, progress], { running: true, progress: reading(1, 5), done: null, error: null }],
    ['done keeps the summary', [start, progress, finished], { running: false, progress: null, done: summary(), error: null }],
    ['a failure keeps its text', [start, failed], { running: false, progress: null, done: null, error: 'boom' }],
    ['a new start clears the last summary', [start, finished, start], { running: true, progress: null, done: null, error: null }],
    ['progress clears an earlier error', [failed, progress], { running: true, progress: reading(1, 5), done: null, error: null }],
  ])('%s', (_name, steps, state) => {
    const { store } = storeWith();
    for (const step of steps) step(store);
    expect(store.state('Alpha')).toEqual(state);
    expect(store.state('Beta')).toBe(IDLE);
  });

  it('listens to both events from its first use and tells every subscriber', async () => {
    const { store, emit, listened } = storeWith();
    expect(listened).toEqual([]);
    let told = 0;
    store.subscribe(() => told++);
    expect(listened).toEqual(['bootstrap-progress', 'bootstrap-done']);

    // The back end names a project by its path in the workspace.
    emit('bootstrap-progress', reading(0, 2, 'Clients/Alpha'));
    expect(store.state('Alpha').progress).toMatchObject({ stage: 'reading', done: 0 });
    expect(store.running()?.project).toBe('Alpha');
    emit('bootstrap-progress', { project: 'Alpha' }); // no stage: not a progress record
    emit('bootstrap-done', { project: 'Alpha', error: 'no_sessions' });
    expect(store.state('Alpha')).toEqual({ running: false, progress: null, done: null, error: 'readable no_sessions' });
    expect(store.running()).toBeNull();
    emit('bootstrap-done', { project: 'Alpha', summary: summary({ facts: 0 }) });
    expect(store.state('Alpha').done).toEqual(summary({ facts: 0 }));
    expect(told).toBe(3);
    store.state('Alpha');
    expect(listened).toHaveLength(2);
  });

  it('tries the subscriptions again when the event stream was not there', async () => {
    let fail = true;
    const { store, listened } = storeWith({
      listen: async (name) => {
        listened.push(name);
        if (fail) throw new Error('no stream');
      },
    });
    store.state('Alpha');
    await settle(1);
    fail = false;
    store.state('Alpha');
    store.state('Alpha');
    await settle(1);
    expect(listened).toEqual(['bootstrap-progress', 'bootstrap-done', 'bootstrap-progress', 'bootstrap-done']);
  });

  it('asks the back end once per project on the first look, and takes a running bootstrap from it', async () => {
    const asked: string[] = [];
    const { store } = storeWith({
      status: async (folder) => {
        asked.push(folder);
        return folder === '/w/Alpha' ? reading(2, 7, 'Alpha') : null;
      },
    });
    await store.look('/w/Alpha', 'Alpha');
    await store.look('/w/Alpha', 'Alpha');
    await store.look('/w/Beta', 'Beta');
    expect(asked).toEqual(['/w/Alpha', '/w/Beta']);
    expect(store.state('Alpha')).toEqual({ running: true, progress: reading(2, 7), done: null, error: null });
    expect(store.state('Beta')).toBe(IDLE);
  });

  it.each<[string, () => Promise<BootstrapProgress | null>, ((s: BootstrapStore) => void) | null]>([
    ['a failing status', async () => Promise.reject('lock'), null],
    ['a record of another project', async () => reading(0, 0, 'Beta'), null],
    ['an answer after the user started', async () => reading(0, 0), (s) => s.done('Alpha', summary(), null)],
  ])('the first look ignores %s', async (_name, status, meanwhile) => {
    let answer: () => void = () => {};
    const gate = new Promise<void>((r) => (answer = r));
    const { store } = storeWith({ status: () => gate.then(status) });
    const look = store.look('/w/Alpha', 'Alpha');
    const before = store.state('Alpha');
    meanwhile?.(store);
    const expected = store.state('Alpha');
    answer();
    await look;
    expect(before).toBe(IDLE);
    expect(store.state('Alpha')).toEqual(expected);
  });

  it('generates with the trimmed hint, and a failure becomes its readable text', async () => {
    const runs: [string, string | undefined][] = [];
    let fail = false;
    const { store } = storeWith({
      run: async (folder, hint) => {
        runs.push([folder, hint]);
        if (fail) throw 'bootstrap_running';
        return summary({ facts: 2 });
      },
    });
    const seen: boolean[] = [];
    store.subscribe(() => seen.push(store.state('Alpha').running));
    await store.generate('/w/Alpha', 'Alpha', '  game marketing  ');
    expect(store.state('Alpha').done).toEqual(summary({ facts: 2 }));
    await store.generate('/w/Alpha', 'Alpha', '   ');
    fail = true;
    await store.generate('/w/Alpha', 'Alpha');
    expect(runs).toEqual([['/w/Alpha', 'game marketing'], ['/w/Alpha', undefined], ['/w/Alpha', undefined]]);
    expect(store.state('Alpha')).toEqual({ running: false, progress: null, done: null, error: 'readable bootstrap_running' });
    expect(seen).toEqual([true, false, true, false, true, false]);
  });

  it('over the page bridge: no hint key when empty, the event error in the page language', async () => {
    const t = useLocale('pl');
    const be = fakeBackEnd((name) =>
      name === 'bootstrap_project' ? { ok: false, error: 'no_sessions' } : { ok: true, value: null },
    );
    const store = createBootstrapStore(PAGE_DEPS);
    await store.look('/w/Alpha', 'Alpha');
    await store.generate('/w/Alpha', 'Alpha', ' ');
    expect(be.calls).toEqual([
      { name: 'bootstrap_status', args: { path: '/w/Alpha' } },
      { name: 'bootstrap_project', args: { path: '/w/Alpha' } },
    ]);
    expect(Object.keys(be.calls[1].args)).toEqual(['path']);
    expect(store.state('Alpha').error).toBe(t.t('errors.no_sessions'));

    await settle(1);
    be.emit({ event: 'bootstrap-progress', payload: reading(1, 3) });
    expect(store.state('Alpha').running).toBe(true);
    be.emit({ event: 'bootstrap-done', payload: { project: 'Alpha', error: 'history_unreadable' } });
    expect(store.state('Alpha').error).toBe(t.t('errors.history_unreadable'));
  });
});

describe('bootstrap texts', () => {
  it.each<['pl' | 'en', BootstrapProgress['stage'], number, number, string]>([
    ['en', 'reading', 0, 5, 'Reading sessions: 1 of 5…'],
    ['pl', 'reading', 4, 5, 'Czytam sesje: 5 z 5…'],
    ['en', 'summarising', 0, 3, 'Summarising: 1 of 3…'],
    // After the last batch the count stays at the total.
    ['en', 'summarising', 5, 5, 'Summarising: 5 of 5…'],
    ['pl', 'finishing', 0, 1, 'Porządkuję: zostawiam aktualne decyzje i łączę powtórzenia…'],
  ])('progress %s %s %i/%i', (locale, stage, done, total, text) => {
    expect(progressText({ stage, done, total }, useLocale(locale).t)).toBe(text);
  });

  it.each<['pl' | 'en', Partial<BootstrapSummary>, string]>([
    ['pl', { facts: 1, tasks: 1, sessions: 1 }, 'Gotowe: 1 fakt i 1 zadanie z 1 sesji czeka w Inboxie.'],
    ['pl', { facts: 3, tasks: 2, sessions: 4 }, 'Gotowe: 3 fakty i 2 zadania z 4 sesji czeka w Inboxie.'],
    ['pl', { facts: 5, tasks: 0, sessions: 12 }, 'Gotowe: 5 faktów i 0 zadań z 12 sesji czeka w Inboxie.'],
    ['pl', { facts: 22, tasks: 12, sessions: 22 }, 'Gotowe: 22 fakty i 12 zadań z 22 sesji czeka w Inboxie.'],
    ['en', { facts: 1, tasks: 0, sessions: 1 }, 'Done: 1 fact and 0 tasks from 1 session wait in the Inbox.'],
    ['pl', { facts: 2, tasks: 1, failed: 1, batches: 3 },
      'Gotowe: 2 fakty i 1 zadanie z 3 sesji czeka w Inboxie. Część historii (1 z 3) nie dała się podsumować — możesz spróbować jeszcze raz.'],
    ['pl', { facts: 0, tasks: 0, sessions: 1 }, 'Przejrzałem 1 sesję — nic na temat tego projektu. Dopisz jedno zdanie o nim i spróbuj jeszcze raz.'],
    ['pl', { facts: 0, tasks: 0, sessions: 3 }, 'Przejrzałem 3 sesje — nic na temat tego projektu. Dopisz jedno zdanie o nim i spróbuj jeszcze raz.'],
    // Nothing found: no word of failed batches.
    ['pl', { facts: 0, tasks: 0, sessions: 5, failed: 2 }, 'Przejrzałem 5 sesji — nic na temat tego projektu. Dopisz jedno zdanie o nim i spróbuj jeszcze raz.'],
    ['en', { facts: 0, tasks: 0, sessions: 2 }, 'I went through 2 sessions — nothing about this project. Add one sentence about it and try again.'],
  ])('summary %s %j', (locale, s, text) => {
    expect(summaryText(summary(s), useLocale(locale).t)).toBe(text);
  });

  it.each<[string, BootstrapState, string]>([
    ['idle', IDLE, ''],
    ['started', { ...IDLE, running: true }, 'Looking for sessions…'],
    ['progress', { ...IDLE, running: true, progress: reading(0, 2) }, 'Reading sessions: 1 of 2…'],
    ['failed', { ...IDLE, error: 'Try again.' }, 'Try again.'],
    ['done', { ...IDLE, done: summary({ facts: 0, tasks: 0, sessions: 1 }) }, 'I went through 1 session — nothing about this project. Add one sentence about it and try again.'],
  ])('status while %s', (_name, state, text) => {
    expect(statusText(state, useLocale('en').t)).toBe(text);
  });
});
