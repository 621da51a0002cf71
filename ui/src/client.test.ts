import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from './bridge';
import { failureCode, invokeCommand, isErrorCode, listenEvent, localizeError, onceEvent } from './client';
import { setActiveTranslator } from './i18n';
import { fakeBackEnd, useLocale } from './testing';

afterEach(() => {
  setTransport(null);
  setActiveTranslator(null);
});

describe('localizeError', () => {
  it.each([
    ['pl', 'outside_workspace', 'Ta ścieżka jest poza workspace.'],
    ['en', 'outside_workspace', 'This path is outside the workspace.'],
    ['en', 'task_exists_at: 12', 'This task is already in TASKS.md, line 12.'],
    ['en', 'task_exists', 'This task is already in TASKS.md.'],
    // The detail is kept whole: further colons and line breaks included.
    ['en', 'task_gone: a: b\nc', 'This task is gone: a: b\nc'],
    // ": " with nothing after it is a code with an empty detail.
    ['en', 'task_gone: ', 'This task is gone: '],
    // Codes of every corner of the back end have their texts.
    ['pl', 'proposal_pending', 'Ta sesja ma już nową propozycję — najpierw ją rozstrzygnij.'],
    ['pl', 'shutting_down', 'Apka się zamyka — spróbuj ponownie po jej uruchomieniu.'],
    ['en', 'index_md_not_managed: /w/p/index.md', 'index.md is not kept by the app — not overwriting it: /w/p/index.md'],
    // A code with a trailing colon only is not the shape.
    ['en', 'not_a_folder:', 'not_a_folder:'],
    // Unknown code, capitals, blanks, the shell's own messages: unchanged.
    ['en', 'no_such_code', 'no_such_code'],
    ['en', 'Outside_workspace', 'Outside_workspace'],
    ['en', 'outside workspace', 'outside workspace'],
    ['en', 'Command get_confg not found', 'Command get_confg not found'],
    ['en', 'command open_url missing required key url', 'command open_url missing required key url'],
  ] as const)('%s %j', (locale, raw, shown) => {
    useLocale(locale);
    expect(localizeError(raw)).toBe(shown);
  });

  it('gives back the bare code behind a worded failure', () => {
    useLocale('pl');
    expect(failureCode(localizeError('file_not_found') as string)).toBe('file_not_found');
    expect(failureCode('offline')).toBe('offline');
    expect(failureCode('Forbidden:not_allowed')).toBe('Forbidden:not_allowed');
    expect(failureCode('Coś zupełnie innego')).toBe('Coś zupełnie innego');
  });

  it('passes values that are not texts through', () => {
    useLocale('en');
    const obj = { code: 'outside_workspace' };
    expect(localizeError(obj)).toBe(obj);
    expect(localizeError(null)).toBe(null);
    expect(localizeError(7)).toBe(7);
  });

  it('shows codes unchanged before a dictionary is loaded', () => {
    expect(localizeError('outside_workspace')).toBe('outside_workspace');
  });

  it('places the detail into the texts that name it', () => {
    useLocale('pl');
    expect(localizeError('folder_exists: Klient A')).toBe('Folder „Klient A” już istnieje w workspace.');
  });
});

describe('isErrorCode', () => {
  it.each([
    ['not_signed_in', true],
    ['not_signed_in: since yesterday', true],
    ['not_signed_in_yet', false],
    ['not_signed_in:', false],
    ['no_workspace', false],
  ])('%j', (text, expected) => {
    useLocale('en');
    expect(isErrorCode(text, 'not_signed_in')).toBe(expected);
    expect(isErrorCode(new Error(text), 'not_signed_in')).toBe(expected);
  });

  it('recognises an error that invokeCommand already localised', async () => {
    useLocale('pl');
    fakeBackEnd(() => ({ ok: false, error: 'not_signed_in' }));
    const err = await invokeCommand('logout').catch((e) => e);
    expect(err).not.toBe('not_signed_in');
    expect(isErrorCode(err, 'not_signed_in')).toBe(true);
    expect(isErrorCode(err, 'no_workspace')).toBe(false);
  });
});

describe('invokeCommand', () => {
  it('resolves with the value and sends the arguments', async () => {
    const be = fakeBackEnd((name) => ({ ok: true, value: name === 'get_workspace' ? '/ws' : null }));
    await expect(invokeCommand('get_workspace')).resolves.toBe('/ws');
    await invokeCommand('list_dir', { path: '/ws/a', skipped: undefined });
    expect(be.calls).toEqual([
      { name: 'get_workspace', args: {} },
      { name: 'list_dir', args: { path: '/ws/a' } },
    ]);
  });

  it('rejects with the localised text of the failure', async () => {
    useLocale('en');
    fakeBackEnd(() => ({ ok: false, error: 'outside_workspace' }));
    await expect(invokeCommand('list_dir', { path: '/etc' })).rejects.toBe('This path is outside the workspace.');
  });
});

describe('events', () => {
  it('delivers name, id and payload until the subscription ends', async () => {
    const be = fakeBackEnd();
    const seen: unknown[] = [];
    const stop = await listenEvent('files-changed', (e) => seen.push(e));
    be.emit({ event: 'files-changed', payload: null });
    be.emit({ event: 'sync-complete', payload: 'x' });
    stop();
    be.emit({ event: 'files-changed', payload: null });
    expect(seen).toEqual([{ event: 'files-changed', id: 1, payload: null }]);
  });

  it('filters by target when one is given', async () => {
    const be = fakeBackEnd();
    const all: unknown[] = [];
    const mine: unknown[] = [];
    await listenEvent('open-view', (e) => all.push(e.payload));
    await listenEvent('open-view', (e) => mine.push(e.payload), 'dashboard');
    be.emit({ event: 'open-view', payload: 'everyone' });
    be.emit({ event: 'open-view', payload: 'to-dashboard', target: 'dashboard' });
    be.emit({ event: 'open-view', payload: 'to-editor', target: 'editor' });
    expect(all).toEqual(['everyone', 'to-dashboard', 'to-editor']);
    expect(mine).toEqual(['everyone', 'to-dashboard']);
  });

  it('onceEvent ends the subscription before the handler runs', async () => {
    const be = fakeBackEnd();
    const seen: unknown[] = [];
    await onceEvent('index-updated', (e) => {
      be.emit({ event: 'index-updated', payload: 'again' });
      seen.push(e.payload);
    });
    be.emit({ event: 'index-updated', payload: 'first' });
    be.emit({ event: 'index-updated', payload: 'later' });
    expect(seen).toEqual(['first']);
  });
});
