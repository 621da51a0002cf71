import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, type FakeBackEnd } from '../../../ui/src/testing';
import type { Collection, KnowledgePages } from '../../api/records';
import { KnowledgeTab } from './KnowledgeTab';

const COLLECTION: Collection = {
  team: 'Team',
  name: 'Docs',
  collectionId: 5,
  path: '/w/.quorvance/knowledge/Team/Docs',
  lastSync: null,
  cards: [{ id: 'k1', title: 'One', cardType: 'fact', importance: 0.8, confidence: 0.5, governed: false, source: null, statement: 's', queries: [], section: null, path: '/k1.md' }],
};
const PAGES: KnowledgePages = {
  collectionId: 5,
  collectionName: 'Docs',
  teamId: 3,
  fetchedAt: 1,
  pages: [{ id: 41, number: 1, title: 'How we deploy', slug: 'x', state: 'current', version: { number: 3, acceptedAt: null, acceptedBy: null }, paragraphs: [] }],
};

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const $$ = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const flush = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

interface Setup {
  collections?: readonly Collection[];
  identity?: unknown;
  pages?: KnowledgePages | null;
  ask?: (n: number) => Reply;
}

function backEnd({ collections = [COLLECTION], identity = { id: 7 }, pages = null, ask }: Setup): FakeBackEnd {
  let asked = 0;
  return fakeBackEnd((name) => {
    if (name === 'list_knowledge') return { ok: true, value: collections };
    if (name === 'get_identity') return { ok: true, value: identity };
    if (name === 'knowledge_pages') return { ok: true, value: pages };
    if (name === 'get_config') return { ok: true, value: { backend_profile: 'portal' } };
    if (name === 'knowledge_ask' && ask) return ask(asked++);
    return { ok: true, value: null };
  });
}

async function open(path = COLLECTION.path) {
  await renderWithProviders(<KnowledgeTab collectionPath={path} label="Docs" refreshToken={0} />, { env: 'test' });
  await flush();
}

async function ask(text: string) {
  const field = $('know-input') as HTMLTextAreaElement;
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
    set.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => $('know-send')!.click());
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date('2026-12-16T12:00:00Z'));
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('opening the tab', () => {
  it.each([
    ['signed out with nothing local: the sign-in view', { identity: null, collections: [] }, COLLECTION.path, 'know-signin'],
    ['signed in, the collection gone: unavailable', { collections: [] }, COLLECTION.path, 'know-unavailable'],
    ['signed out with a local collection of another path: unavailable', { identity: null }, '/elsewhere', 'know-unavailable'],
    ['a collection with pages: the pages view', { pages: PAGES }, COLLECTION.path, 'know-pages'],
    ['a collection without pages: the chat', { pages: null }, COLLECTION.path, 'know-chat'],
  ] as const)('%s', async (_, setup, path, shown) => {
    backEnd(setup);
    await open(path);
    expect($(shown)).not.toBeNull();
  });

  it('reloads the collections after a sync pass', async () => {
    const be = backEnd({});
    await open();
    const before = be.calls.filter((c) => c.name === 'list_knowledge').length;
    await act(async () => be.emit({ event: 'sync-complete', payload: null }));
    await flush();
    expect(be.calls.filter((c) => c.name === 'list_knowledge').length).toBe(before + 1);
  });
});

describe('a paused question', () => {
  const paused: Reply = { ok: false, error: 'AssistantUnavailable:' };
  const answered: Reply = { ok: true, value: { answer: 'It is **back**.', citations: [], message: null, messageId: 12 } };

  it('waits a minute, then asks again with the same history and replaces the waiting message', async () => {
    const be = backEnd({ ask: (n) => (n === 0 ? paused : answered) });
    await open();
    await ask('Is it up?');
    expect($('know-paused')?.textContent).toContain('asks again in a minute');
    await flush(59_000);
    expect(be.calls.filter((c) => c.name === 'knowledge_ask')).toHaveLength(1);
    await flush(1_000);
    const asks = be.calls.filter((c) => c.name === 'knowledge_ask');
    expect(asks).toHaveLength(2);
    expect(asks[1].args).toEqual(asks[0].args);
    expect($('know-paused')).toBeNull();
    expect($('know-answer')?.innerHTML).toContain('<strong>back</strong>');
    expect($('know-helpful')).not.toBeNull();
  });

  it('gives up after five retries', async () => {
    const be = backEnd({ ask: () => paused });
    await open();
    await ask('Is it up?');
    for (let i = 0; i < 5; i++) await flush(60_000);
    await flush(10 * 60_000);
    expect(be.calls.filter((c) => c.name === 'knowledge_ask')).toHaveLength(6);
    expect($('know-paused')).toBeNull();
    expect($$('know-error')).toHaveLength(1);
  });

  it('is not asked again once the chat is cleared', async () => {
    const be = backEnd({ ask: (n) => (n === 0 ? paused : answered) });
    await open();
    await ask('Is it up?');
    await act(async () => $('know-clear')!.click());
    await flush(120_000);
    expect(be.calls.filter((c) => c.name === 'knowledge_ask')).toHaveLength(1);
    expect(localStorage.getItem('qvx.knowChat.5')).toBe('[]');
  });

  it('is not asked again once the view is left, and comes back as over', async () => {
    const be = backEnd({ ask: (n) => (n === 0 ? paused : answered) });
    const r = await renderWithProviders(<KnowledgeTab collectionPath={COLLECTION.path} label="Docs" refreshToken={0} />, { env: 'test' });
    await flush();
    await ask('Is it up?');
    r.unmount();
    await flush(120_000);
    expect(be.calls.filter((c) => c.name === 'knowledge_ask')).toHaveLength(1);
    await open();
    expect($('know-paused')).toBeNull();
    expect($('know-error')?.textContent).toContain('Ask the question again');
  });
});
