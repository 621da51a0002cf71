import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, dictionaries, fakeBackEnd, renderWithProviders } from '../../../ui/src/testing';
import { FileChatPanel, needsLogin } from './FileChatPanel';

const en = dictionaries.en as { fileChat: Record<string, string> };
let host: HTMLElement;

afterEach(cleanup);

async function render(onReply = vi.fn()) {
  ({ host } = await renderWithProviders(<FileChatPanel path="/w/Alpha/notes.md" onReply={onReply} />));
  return onReply;
}

const input = () => host.querySelector<HTMLTextAreaElement>('[data-testid="file-chat-input"]')!;

async function type(text: string) {
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
    set.call(input(), text);
    input().dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function enter() {
  await act(async () => {
    input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe('file chat panel', () => {
  it('sends requests, continues the session and reloads the document after each reply', async () => {
    let n = 0;
    const be = fakeBackEnd((name): Reply => (name === 'agent_chat' ? { ok: true, value: { reply: `answer **${++n}**`, sessionId: 'abcd1234-0000' } } : { ok: true, value: null }));
    const onReply = await render();
    expect(host.textContent).toContain(en.fileChat.empty);

    await type('  shorten the intro  ');
    await enter();
    await type('and the ending');
    await enter();

    const chats = be.calls.filter((c) => c.name === 'agent_chat').map((c) => c.args);
    expect(chats).toEqual([
      { filePath: '/w/Alpha/notes.md', message: 'shorten the intro', sessionId: null },
      { filePath: '/w/Alpha/notes.md', message: 'and the ending', sessionId: 'abcd1234-0000' },
    ]);
    expect(onReply).toHaveBeenCalledTimes(2);
    expect(host.querySelector('[data-testid="file-chat-user"]')!.textContent).toBe('shorten the intro');
    expect(host.querySelector('[data-testid="file-chat-reply"] strong')!.textContent).toBe('1');
    expect(input().value).toBe('');
  });

  it('does nothing for an empty request or while a run is going', async () => {
    let release: (r: Reply) => void = () => {};
    const be = fakeBackEnd((name) => (name === 'agent_chat' ? new Promise<Reply>((r) => (release = r)) : { ok: true, value: null }) as unknown as Reply);
    await render();
    await type('   ');
    await enter();
    expect(be.calls).toHaveLength(0);

    await type('first');
    await enter();
    expect(host.textContent).toContain(en.fileChat.working);
    await type('second');
    await enter();
    expect(be.calls.filter((c) => c.name === 'agent_chat')).toHaveLength(1);
    await act(async () => release({ ok: true, value: { reply: 'done', sessionId: '' } }));
    expect(host.textContent).not.toContain(en.fileChat.working);
  });

  it('shows a failure with the sign-in hint when it is about logging in, and forgets the session', async () => {
    const replies: Reply[] = [
      { ok: true, value: { reply: 'fine', sessionId: 'abcd1234-0000' } },
      { ok: false, error: 'Invalid API key · Please run /login' },
      { ok: false, error: 'agent_timeout: 120' },
    ];
    const be = fakeBackEnd((name): Reply => (name === 'agent_chat' ? (replies.shift() ?? { ok: false, error: 'x' }) : { ok: true, value: null }));
    const onReply = await render();
    for (const text of ['one', 'two', 'three']) {
      await type(text);
      await enter();
    }
    const shown = [...host.querySelectorAll('[data-testid="file-chat-error"]')].map((e) => e.textContent ?? '');
    expect(shown).toHaveLength(2);
    expect(shown[0]).toContain('Invalid API key');
    expect(shown[0]).toContain(en.fileChat.loginHint);
    expect(shown[1]).not.toContain(en.fileChat.loginHint);
    expect(be.calls.filter((c) => c.name === 'agent_chat').map((c) => c.args.sessionId)).toEqual([null, 'abcd1234-0000', null]);
    expect(onReply).toHaveBeenCalledOnce();
  });

  it.each([
    ['OAuth token expired', true],
    ['Not logged in', true],
    ['Brak dostępu do pęku kluczy (keychain)', true],
    ['Zaloguj się ponownie', true],
    ['agent_timeout: 120', false],
  ])('tells a sign-in problem: %j', (error, want) => {
    expect(needsLogin(error)).toBe(want);
  });
});
