import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, renderWithProviders, settle } from '../../../ui/src/testing';
import type { BootstrapProgress, BootstrapSummary } from '../../api/records';
import { BootstrapPanel } from './BootstrapPanel';
import { createBootstrapStore, type BootstrapStore } from './bootstrap';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

const summary = (s: Partial<BootstrapSummary> = {}): BootstrapSummary => ({
  sessions: 2, fragments: 8, chosen: 5, batches: 1, facts: 3, tasks: 1, failed: 0, ...s,
});

// A store whose bootstrap ends when the test says so.
function controlled(status: BootstrapProgress | null = null) {
  const runs: (string | undefined)[] = [];
  let finish: (r: { summary?: BootstrapSummary; error?: string }) => void = () => {};
  const store: BootstrapStore = createBootstrapStore({
    status: async () => status,
    run: (_folder, hint) => {
      runs.push(hint);
      return new Promise((resolve, reject) => {
        finish = (r) => (r.summary ? resolve(r.summary) : reject(r.error));
      });
    },
    listen: async () => {},
    errorText: (e) => `Failed: ${String(e)}`,
  });
  return { store, runs, end: async (r: { summary?: BootstrapSummary; error?: string }) => {
    await act(async () => finish(r));
    await settle();
  } };
}

const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const text = (id: string) => byTestId(id)?.textContent ?? null;

async function click(id: string) {
  const el = byTestId(id);
  expect(el).not.toBeNull();
  await act(async () => el!.click());
  await settle();
}

async function type(value: string) {
  const input = document.querySelector<HTMLInputElement>('input[aria-label="What the project is about"]')!;
  expect(input).not.toBeNull();
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const disabled = (id: string) => (byTestId(id) as HTMLButtonElement | HTMLInputElement).disabled;

describe('bootstrap panel, full form', () => {
  it('generates with the hint, shows progress, then the summary and the Inbox button', async () => {
    const { store, runs, end } = controlled();
    const onOpenInbox = vi.fn();
    await renderWithProviders(<BootstrapPanel folder="/w/Alpha" project="Alpha" large onOpenInbox={onOpenInbox} store={store} />);
    await settle();
    expect(byTestId('bootstrap-panel')?.textContent).toContain('Generate the project from curated knowledge');
    expect(text('bootstrap-note')).toContain('Without this sentence');
    expect(byTestId('bootstrap-status')).toBeNull();

    await type('  a game’s marketing  ');
    expect(byTestId('bootstrap-note')).toBeNull();
    await click('bootstrap-run');
    expect(runs).toEqual(['a game’s marketing']);
    expect(text('bootstrap-status')).toBe('Looking for sessions…');
    expect([disabled('bootstrap-run'), disabled('bootstrap-hint')]).toEqual([true, true]);

    await act(async () => store.progress({ project: 'Alpha', stage: 'summarising', done: 1, total: 2 }));
    expect(text('bootstrap-status')).toBe('Summarising: 2 of 2…');
    expect(byTestId('bootstrap-inbox')).toBeNull();

    await end({ summary: summary() });
    expect(text('bootstrap-status')).toBe('Done: 3 facts and 1 task from 2 sessions wait in the Inbox.');
    expect(disabled('bootstrap-run')).toBe(false);
    await click('bootstrap-inbox');
    expect(onOpenInbox).toHaveBeenCalledTimes(1);
    // With the hint cleared the note stays away while a summary shows.
    await type('');
    expect(byTestId('bootstrap-note')).toBeNull();
  });

  it.each<[string, { summary?: BootstrapSummary; error?: string }, boolean, string]>([
    ['nothing found: no Inbox button', { summary: summary({ facts: 0, tasks: 0, sessions: 4 }) }, true,
      'I went through 4 sessions — nothing about this project. Add one sentence about it and try again.'],
    ['a failure shows its text', { error: 'no_sessions' }, true, 'Failed: no_sessions'],
    ['no way to open the Inbox: no button', { summary: summary() }, false, 'Done: 3 facts and 1 task from 2 sessions wait in the Inbox.'],
  ])('%s', async (_name, outcome, withInbox, status) => {
    const { store, end } = controlled();
    await renderWithProviders(<BootstrapPanel folder="/w/Alpha" project="Alpha" large onOpenInbox={withInbox ? () => {} : undefined} store={store} />);
    await click('bootstrap-run');
    await end(outcome);
    expect(text('bootstrap-status')).toBe(status);
    expect(byTestId('bootstrap-inbox')).toBeNull();
  });

  it('shows at once a bootstrap that was started before the panel opened', async () => {
    const { store } = controlled({ project: 'Alpha', stage: 'reading', done: 0, total: 5 });
    await renderWithProviders(<BootstrapPanel folder="/w/Alpha" project="Alpha" large store={store} />);
    await settle();
    expect(text('bootstrap-status')).toBe('Reading sessions: 1 of 5…');
    expect(disabled('bootstrap-run')).toBe(true);
  });
});

describe('bootstrap panel, short form', () => {
  it('goes through the older sessions with no hint and joins its texts with " · "', async () => {
    const { store, runs, end } = controlled();
    const onOpenInbox = vi.fn();
    await renderWithProviders(<BootstrapPanel folder="/w/Alpha" project="Alpha" large={false} onOpenInbox={onOpenInbox} store={store} />, { locale: 'pl' });
    await settle();
    expect(text('bootstrap-short')).toBe('Przejrzyj starsze sesje (30 dni)');
    expect(byTestId('bootstrap-hint')).toBeNull();
    await click('bootstrap-again');
    expect(runs).toEqual([undefined]);
    expect(text('bootstrap-short')).toBe('Przejrzyj starsze sesje (30 dni) · Szukam sesji…');
    expect(disabled('bootstrap-again')).toBe(true);
    await end({ summary: summary({ facts: 5, tasks: 2, sessions: 1 }) });
    expect(text('bootstrap-short')).toBe('Przejrzyj starsze sesje (30 dni) · Gotowe: 5 faktów i 2 zadania z 1 sesji czeka w Inboxie. · Otwórz Inbox');
    await click('bootstrap-inbox');
    expect(onOpenInbox).toHaveBeenCalledTimes(1);
  });
});
