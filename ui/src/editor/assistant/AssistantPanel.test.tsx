import { act, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../bridge';
import { cleanup, dictionaries, fakeBackEnd, renderWithProviders, settle } from '../../testing';
import type { BlockRange, CollectionRecord, Edit, EditorOps } from '../types';
import { AssistantPanel } from './AssistantPanel';

const en = dictionaries.en as { editor: Record<string, string>; common: Record<string, string> };
const CARD = '/sync/Team/Docs/karta.md';
const CHAT = '/sync/Team/Docs/.editor/chat/karta.json';
const collection = (callbackId = 'cb-5'): CollectionRecord => ({ name: 'Docs', path: '/sync/Team/Docs', callbackId, files: [] });

// The back end: a file store behind the file commands (the collection
// folder holds its `.config`), a token unless signed out.
function backEnd(opts: { token?: string | null; files?: Record<string, string> } = {}) {
  const files: Record<string, string> = { '/sync/Team/Docs/.config': '{"callbackId":"cb-5"}', ...opts.files };
  const be = fakeBackEnd((name, args): Reply => {
    const path = String(args.path ?? '');
    if (name === 'get_token') return { ok: true, value: opts.token === undefined ? 'tok-1' : opts.token };
    if (name === 'get_config') return { ok: true, value: { dashboard_url: 'https://portal.example/' } };
    if (name === 'read_local_file') return path in files ? { ok: true, value: files[path] } : { ok: false, error: 'No such file or directory' };
    if (name === 'write_local_file') {
      files[path] = String(args.content);
      return { ok: true, value: null };
    }
    return { ok: true, value: null };
  });
  return { be, files };
}

interface Call {
  url: string;
  body: Record<string, unknown>;
  headers: Record<string, string>;
}

// The portal: each chat request answered by the next script; a script is
// a status or the chunks of a stream (a chunk `null` leaves the stream
// open until the request is cancelled).
function portal(...scripts: ({ status: number; statusText: string } | (string | null)[])[]) {
  const calls: Call[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    calls.push({ url, body: JSON.parse(String(init.body)), headers: init.headers as Record<string, string> });
    if (url.endsWith('/provide-document')) return { ok: true, status: 200, statusText: 'OK', body: null };
    const script = scripts.shift() ?? [];
    if (!Array.isArray(script)) return { ok: false, ...script, body: null };
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (const chunk of script) {
          if (chunk === null) {
            init.signal?.addEventListener('abort', () => c.error(new DOMException('aborted', 'AbortError')));
            return;
          }
          c.enqueue(new TextEncoder().encode(chunk));
        }
        c.close();
      },
    });
    return { ok: true, status: 200, statusText: 'OK', body };
  });
  vi.stubGlobal('fetch', fetch);
  return { calls, chats: () => calls.filter((c) => c.url.endsWith('/chat')) };
}

const line = (type: string, data: unknown = {}) => `data: ${JSON.stringify({ type, data })}\n`;

function fakeOps(range: BlockRange | null = null) {
  const blocks = ['# Tytuł', 'Pierwszy', 'Drugi', 'Trzeci', 'Czwarty', 'Piąty'];
  const ops = {
    documentText: vi.fn((r?: BlockRange | null) =>
      blocks.map((text, index) => ({ index, text })).filter((b) => !r || (b.index >= r.startBlock && b.index <= r.endBlock)),
    ),
    selectedRange: vi.fn(() => range),
    clearSelection: vi.fn(),
    applyProposal: vi.fn(async (_edits: Edit[]) => {}),
    acceptProposal: vi.fn(async () => {}),
    rejectProposal: vi.fn(async () => {}),
  } satisfies EditorOps;
  return ops;
}

let host: HTMLElement;
let rerender: (n: ReactNode) => Promise<void>;
let unmount = () => {};

type FakeOps = ReturnType<typeof fakeOps>;

async function render(props: Partial<Parameters<typeof AssistantPanel>[0]> = {}): Promise<FakeOps> {
  const ops = props.ops === undefined ? fakeOps() : (props.ops as FakeOps | null);
  const r = await renderWithProviders(<AssistantPanel filePath={CARD} collection={collection()} proposalPending={false} {...props} ops={ops} />);
  host = r.host;
  rerender = r.rerender;
  unmount = r.unmount;
  await settle();
  return ops as FakeOps;
}

const input = () => host.querySelector<HTMLTextAreaElement>('[data-testid="assistant-input"]')!;
const shownMessages = () => [...host.querySelectorAll<HTMLElement>('[data-testid="assistant-message"]')].map((m) => `${m.dataset.role}: ${m.textContent!.trim()}`);

async function send(text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(input(), text);
    input().dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => {
    input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await settle();
}

beforeEach(() => localStorage.clear());
afterEach(async () => {
  // A chat change still waiting is written when the panel goes; let that
  // reach the fake back end before it is taken away.
  unmount();
  await settle();
  cleanup();
  vi.unstubAllGlobals();
});

describe('assistant panel', () => {
  it('streams an answer with the selection, sends only the selected blocks on request and hands the proposal to the editor', async () => {
    backEnd();
    const p = portal([
      line('status', { status: 'Czytam' }),
      line('request_document', { conversation_id: 'srv-1' }).slice(0, 25),
      line('request_document', { conversation_id: 'srv-1' }).slice(25) + line('agent_message', { content: 'Skracam ' }).slice(0, 40),
      line('agent_message', { content: 'Skracam ' }).slice(40) + 'not data\n' + 'data: {oops}\n',
      line('edit_proposal', { edits: [{ blockIndex: 3, action: 'replace', newText: 'Krócej' }] }) + line('done'),
    ]);
    localStorage.setItem('editor-model-tier', 'best');
    const ops = await render({ ops: fakeOps({ startBlock: 2, endBlock: 4, blockCount: 3 }) });
    expect(host.querySelector('[data-testid="assistant-selection"]')!.textContent).toBe('Selection: blocks 2–4 (3 blocks)');
    expect(input().placeholder).toBe(en.editor.editSelection);

    await send('  Skróć to  ');

    const [chat] = p.chats();
    expect(chat.url).toBe('https://portal.example/api/v1/editor/chat');
    expect(chat.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' });
    const message = 'Użytkownik zaznaczył fragment dokumentu (bloki 2–4). Edytuj TYLKO w ramach tego zaznaczenia.\n\nSkróć to';
    expect(chat.body).toMatchObject({ message, messages: [{ role: 'user', content: message }], collection_id: 'cb-5', model_tier: 'best' });
    expect(chat.body.conversation_id).toMatch(/^[0-9a-f-]{36}$/);
    const provided = p.calls.find((c) => c.url.endsWith('/provide-document'))!;
    expect(provided.url).toBe('https://portal.example/api/v1/editor/provide-document');
    expect(provided.body).toEqual({ conversation_id: 'srv-1', blocks: [{ index: 2, text: 'Drugi' }, { index: 3, text: 'Trzeci' }, { index: 4, text: 'Czwarty' }] });
    expect(ops.applyProposal).toHaveBeenCalledWith([{ blockIndex: 3, action: 'replace', newText: 'Krócej' }]);
    expect(shownMessages()).toEqual([`ai: ${en.editor.welcome}`, 'user: Skróć to', `ai: ${en.editor.diffProposed}`]);
    expect(host.querySelector('[data-testid="assistant-status"]')).toBeNull();
    expect(input().disabled).toBe(false);

    // The proposal is pending now: accept and reject sit under its message.
    await rerender(<AssistantPanel filePath={CARD} collection={collection()} proposalPending ops={ops} />);
    await act(async () => host.querySelector<HTMLElement>('[data-testid="assistant-accept"]')!.click());
    expect(ops.acceptProposal).toHaveBeenCalledOnce();

    // The next message rejects it first and carries the whole conversation.
    await send('Jeszcze raz');
    expect(ops.rejectProposal).toHaveBeenCalledOnce();
    expect(p.chats()[1].body.messages).toEqual([
      { role: 'user', content: message },
      { role: 'assistant', content: en.editor.diffProposed },
      { role: 'user', content: 'Użytkownik zaznaczył fragment dokumentu (bloki 2–4). Edytuj TYLKO w ramach tego zaznaczenia.\n\nJeszcze raz' },
    ]);
  });

  it.each([
    ['a collection without callbackId', { callbackId: '' }, en.editor.noCollection, 0],
    ['no token', { token: null }, en.editor.notSignedIn, 0],
    ['a 500 answer', { status: { status: 500, statusText: 'Internal Server Error' } }, 'Connection error: HTTP 500: Internal Server Error', 1],
    ['an editor_error line', { chunks: [line('editor_error', { message: 'limit reached' })] }, 'Error: limit reached', 1],
  ])('%s is shown as the answer', async (_name, c: { callbackId?: string; token?: null; status?: { status: number; statusText: string }; chunks?: string[] }, shownText, requests) => {
    backEnd({ token: c.token });
    const p = portal(c.status ?? c.chunks ?? []);
    await render({ collection: collection(c.callbackId) });
    await send('Pytanie');
    expect(p.chats()).toHaveLength(requests);
    expect(shownMessages()).toEqual([`ai: ${en.editor.welcome}`, 'user: Pytanie', `ai: ${shownText}`]);
  });

  it('leaves no assistant message when the stream says nothing', async () => {
    backEnd();
    portal([line('status', { status: 'Myślę' }), line('done')]);
    await render();
    await send('Pytanie');
    expect(shownMessages()).toEqual([`ai: ${en.editor.welcome}`, 'user: Pytanie']);
  });

  it('renders the service text as Markdown with HTML in it shown as text, and the user text as typed', async () => {
    backEnd();
    portal([line('agent_message', { content: '**Gotowe** <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>' })]);
    await render();
    await send('<b>moje</b>');
    const [, mine, answer] = host.querySelectorAll<HTMLElement>('[data-testid="assistant-message"]');
    expect(mine.querySelector('b')).toBeNull();
    expect(mine.textContent).toBe('<b>moje</b>');
    expect(answer.querySelector('strong')!.textContent).toBe('Gotowe');
    expect(answer.querySelector('img, script')).toBeNull();
    expect(answer.textContent).toContain('<img src=x onerror="window.__pwned=1">');
  });

  it('stops on Escape, keeping the partial answer out of the history', async () => {
    backEnd();
    const p = portal([line('agent_message', { content: 'Częściowa' }), null], [line('agent_message', { content: 'Druga' })]);
    await render();
    await send('Pierwsze');
    expect(host.querySelector('[data-testid="assistant-stop"]')).not.toBeNull();
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    await settle();
    expect(shownMessages()).toEqual([`ai: ${en.editor.welcome}`, 'user: Pierwsze', 'ai: Częściowa']);
    expect(host.querySelector('[data-testid="assistant-stop"]')).toBeNull();

    await send('Drugie');
    expect(p.chats()[1].body.messages).toEqual([
      { role: 'user', content: 'Pierwsze' },
      { role: 'user', content: 'Drugie' },
    ]);
  });

  it('keeps the chat in the file and restores it on reopening with a new conversation id; clearing empties it', async () => {
    const { files } = backEnd();
    const p = portal([line('agent_message', { content: 'Odpowiedź' })], [line('done')]);
    await render();
    await send('Pytanie');
    await act(async () => new Promise((r) => setTimeout(r, 1100)));
    expect(JSON.parse(files[CHAT])).toEqual({
      messages: [
        { role: 'ai', text: en.editor.welcome, hasDiff: false },
        { role: 'user', text: 'Pytanie', hasDiff: false },
        { role: 'ai', text: 'Odpowiedź', hasDiff: false },
      ],
      llmHistory: [
        { role: 'user', content: 'Pytanie' },
        { role: 'assistant', content: 'Odpowiedź' },
      ],
    });

    unmount();
    await settle();
    cleanup();
    const reopened = backEnd({ files });
    await render();
    expect(shownMessages()).toEqual([`ai: ${en.editor.welcome}`, 'user: Pytanie', 'ai: Odpowiedź']);
    await send('Dalej');
    const [first, second] = p.chats();
    expect(second.body.conversation_id).not.toBe(first.body.conversation_id);
    expect(second.body.messages).toHaveLength(3);

    await act(async () => host.querySelector<HTMLElement>('[data-testid="assistant-clear"]')!.click());
    await settle();
    expect(shownMessages()).toEqual([`ai: ${en.editor.welcome}`]);
    expect(reopened.files[CHAT]).toBe('');
  });

  it('keeps a message sent before the chat file was read, after the kept chat', async () => {
    const kept = JSON.stringify({
      messages: [
        { role: 'ai', text: en.editor.welcome, hasDiff: false },
        { role: 'user', text: 'Wcześniej', hasDiff: false },
      ],
      llmHistory: [{ role: 'user', content: 'Wcześniej' }],
    });
    let release = () => {};
    const slowRead = new Promise<void>((r) => (release = r));
    fakeBackEnd((name, args): Reply => {
      const path = String(args.path ?? '');
      if (name === 'get_token') return { ok: true, value: 'tok-1' };
      if (name === 'get_config') return { ok: true, value: { dashboard_url: 'https://portal.example/' } };
      if (name === 'read_local_file' && path === CHAT) return slowRead.then(() => ({ ok: true, value: kept })) as unknown as Reply;
      if (name === 'read_local_file') return path.endsWith('/.config') ? { ok: true, value: '{}' } : { ok: false, error: 'No such file or directory' };
      return { ok: true, value: null };
    });
    const p = portal([line('agent_message', { content: 'Teraz' })], [line('done')]);
    await render();
    await send('Nowe');
    await act(async () => {
      release();
      await slowRead;
    });
    await settle();
    expect(shownMessages()).toEqual([`ai: ${en.editor.welcome}`, 'user: Wcześniej', 'user: Nowe', 'ai: Teraz']);
    await send('Dalej');
    expect(p.chats()[1].body.messages).toEqual([
      { role: 'user', content: 'Wcześniej' },
      { role: 'user', content: 'Nowe' },
      { role: 'assistant', content: 'Teraz' },
      { role: 'user', content: 'Dalej' },
    ]);
  });

  it('follows the editor selection and stores the model tier at once', async () => {
    backEnd();
    portal();
    let range: BlockRange | null = null;
    const ops = fakeOps();
    ops.selectedRange.mockImplementation(() => range);
    await render({ ops });
    expect(input().placeholder).toBe(en.editor.askAi);
    expect(host.querySelector('[data-testid="assistant-selection"]')).toBeNull();

    range = { startBlock: 1, endBlock: 1, blockCount: 1 };
    await act(async () => new Promise((r) => setTimeout(r, 400)));
    expect(host.querySelector('[data-testid="assistant-selection"]')!.textContent).toBe('Selection: blocks 1–1 (1 block)');
    expect(input().placeholder).toBe(en.editor.editSelection);

    const tier = host.querySelector<HTMLSelectElement>('[data-testid="assistant-tier"]')!;
    await act(async () => {
      tier.value = 'cheap';
      tier.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(localStorage.getItem('editor-model-tier')).toBe('cheap');
  });

  it('asks for an open file first', async () => {
    backEnd();
    const p = portal();
    await render({ filePath: null, ops: null, collection: null });
    expect(input().placeholder).toBe(en.editor.openFileFirst);
    expect(input().disabled).toBe(true);
    await send('x');
    expect(p.calls).toHaveLength(0);
  });
});
