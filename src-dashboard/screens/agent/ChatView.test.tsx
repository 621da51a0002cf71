import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type BridgeEvent, type Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, type FakeBackEnd, type Rendered } from '../../../ui/src/testing';
import { ChatView } from './ChatView';
import type { AgentStart } from './start';

const PROMPT = ['╭──────────╮', '│ Do you want to create notes.md? │', '│ ❯ 1. Yes │', '│   2. No  │', '╰──────────╯'];

let view: Rendered | null = null;
let host: HTMLElement;
let be: FakeBackEnd;
let rows: string[];
let sent: string[];

beforeEach(() => {
  vi.useFakeTimers();
  be = fakeBackEnd();
  rows = ['> '];
  sent = [];
});
afterEach(() => {
  cleanup();
  view = null;
  vi.useRealTimers();
});

async function render(shown = true, more: ChatExtras = {}, locale: 'en' | 'pl' = 'en') {
  view = await renderWithProviders(chat(shown, more), { locale });
  host = view.host;
  await act(async () => {
    await vi.advanceTimersByTimeAsync(10);
  });
}

type ChatExtras = { start?: AgentStart; draft?: string; onDraft?: (s: string) => void };
const chat = (shown: boolean, more: ChatExtras = {}) => (
  <ChatView tabId="a1" sessionId="s1" shown={shown} {...more} screen={() => rows} hadOutput={() => true} send={(d) => sent.push(d)} onRawView={() => {}} />
);

// Renders again with the chat shown or hidden behind the terminal.
const show = (shown: boolean) => view!.rerender(chat(shown));

const field = () => host.querySelector<HTMLTextAreaElement>('[data-testid="chat-input"]')!;
async function say(text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field(), text);
    field().dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => {
    field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
}
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const line = (o: unknown) => be.emit({ event: 'agent-transcript:a1', payload: JSON.stringify(o) });

describe('chat view', () => {
  it('follows the transcript of its tab and shows each line once', async () => {
    await render();
    expect(be.calls.map((c) => c.name)).toEqual(expect.arrayContaining(['transcript_tail', 'list_slash_commands']));
    expect(be.calls.find((c) => c.name === 'transcript_tail')!.args).toEqual({ id: 'a1', sessionId: 's1' });
    const hello = { type: 'user', uuid: 'u1', message: { content: 'hi there' } };
    await act(async () => {
      line(hello);
      line(hello);
      line({ type: 'assistant', uuid: 'a1', message: { content: [{ type: 'text', text: 'Hi **you**' }] } });
    });
    await advance(50);
    expect([...host.querySelectorAll('[data-testid="chat-user"]')].map((e) => e.textContent)).toEqual(['hi there']);
    const text = host.querySelector('[data-testid="chat-text"]')!;
    // Rendered as Markdown (the sanitiser itself is tested in Chromium).
    expect(text.querySelector('strong')!.textContent).toBe('you');
  });

  it('sends one more Enter when the message still sits in the input line and nothing came back', async () => {
    await render();
    await say('write the report');
    rows = ['│ > write the report │', '', '', ''];
    await advance(140);
    expect(sent).toEqual(['write the report', '\r']);
    await advance(1500);
    expect(sent).toEqual(['write the report', '\r', '\r']);
  });

  it('never sends the extra Enter onto a question on screen', async () => {
    await render();
    await say('ask');
    // The agent took the text and now asks; the input line is gone.
    rows = ['> ask', ...PROMPT];
    await advance(3000);
    expect(sent).toEqual(['ask', '\r']);
    expect(host.querySelector('[data-testid="chat-decision"]')!.textContent).toContain('Do you want to create notes.md?');
  });

  it('sends no extra Enter once a transcript line arrived', async () => {
    await render();
    await say('hello');
    rows = ['│ > hello │'];
    await advance(500);
    await act(async () => line({ type: 'user', uuid: 'u5', message: { content: 'hello' } }));
    await advance(2000);
    expect(sent).toEqual(['hello', '\r']);
  });

  it('answers with a button: the number, then Enter, and the box closes while the question stays', async () => {
    rows = PROMPT;
    await render();
    await advance(400);
    const box = host.querySelector('[data-testid="chat-decision"]')!;
    const yes = [...box.querySelectorAll('button')].find((b) => b.textContent === 'Yes')!;
    await act(async () => yes.click());
    await advance(120);
    expect(sent).toEqual(['1', '\r']);
    await advance(800);
    expect(host.querySelector('[data-testid="chat-decision"]')).toBeNull();
    expect(be.calls.filter((c) => c.name === 'debug_log')).toHaveLength(1);
  });

  it('marks the session ended only for an exit after the first 1.5 s', async () => {
    await render();
    await act(async () => be.emit({ event: 'agent-exit:a1', payload: null }));
    expect(host.textContent).not.toContain('session ended');
    await advance(1600);
    await act(async () => be.emit({ event: 'agent-exit:a1', payload: null }));
    expect(host.textContent).toContain('session ended');
  });
});

describe('the CLI’s own lines', () => {
  it('shows a slash command, its output and an interruption as such, and no caveat', async () => {
    await render();
    await act(async () => {
      line({ type: 'user', uuid: 'c1', isMeta: true, message: { role: 'user', content: '<local-command-caveat>Caveat: The messages below were generated by the user while running local commands.</local-command-caveat>' } });
      line({ type: 'user', uuid: 'c2', message: { role: 'user', content: '<command-name>/mcp</command-name>\n  <command-message>mcp</command-message>\n  <command-args></command-args>' } });
      line({ type: 'user', uuid: 'c3', message: { role: 'user', content: '<local-command-stdout>Reconnected to github.</local-command-stdout>' } });
      line({ type: 'user', uuid: 'c4', message: { role: 'user', content: [{ type: 'text', text: '[Request interrupted by user]' }] } });
    });
    await advance(50);
    expect(host.querySelectorAll('[data-testid="chat-user"]')).toHaveLength(0);
    expect(host.querySelector('[data-testid="chat-command"]')!.textContent).toBe('/mcp');
    expect(host.querySelector('[data-testid="chat-command-output"]')!.textContent).toBe('Reconnected to github.');
    expect(host.querySelector('[data-testid="chat-notice"]')!.textContent).toBe('Interrupted by you');
    expect(host.textContent).not.toContain('Caveat');
    expect(host.textContent).not.toContain('<');
  });
});

describe('an agent that did not start', () => {
  const failed = (error: string): AgentStart => ({ phase: 'failed', failure: { kind: 'error', error } });

  it('says why in the page’s language, with what to do, instead of a ready agent', async () => {
    await render(true, { start: failed('claude_unavailable: no_pinned_runtime: linux-x64') }, 'pl');
    const box = host.querySelector('[data-testid="chat-start-failed"]')!;
    expect(box.getAttribute('role')).toBe('alert');
    expect(box.querySelector('b')!.textContent).toBe('Agent się nie uruchomił');
    expect(box.querySelector('[data-testid="chat-start-reason"]')!.textContent).toBe(
      "Nie udało się pobrać przypiętej wersji claude (ta wersja programu nie ma przypiętej kopii claude dla linux-x64) i brak 'claude' w PATH. Sprawdź połączenie lub zainstaluj claude (npm i -g @anthropic-ai/claude-code).",
    );
    expect(box.textContent).toContain('PATH powłoki logowania');
    expect(box.textContent).toContain('„Zacznij od nowa”');
    expect(host.textContent).not.toContain('Agent gotowy');
  });

  it('keeps what the user typed, while starting and after a failure, and sends it once the agent runs', async () => {
    const drafts: string[] = [];
    const onDraft = (d: string) => void drafts.push(d);
    await render(true, { start: { phase: 'starting' }, draft: 'earlier text', onDraft });
    expect(field().value).toBe('earlier text');
    expect(host.textContent).toContain('Starting the agent…');
    await say('hello agent');
    await advance(2000);
    expect(sent).toEqual([]);
    expect(field().value).toBe('hello agent');
    expect(drafts.at(-1)).toBe('hello agent');

    await view!.rerender(chat(true, { start: failed('Brak wybranego workspace'), onDraft }));
    await act(async () => field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await advance(2000);
    expect(sent).toEqual([]);
    expect(field().value).toBe('hello agent');
    // Not a missing CLI: no word about where the program looks for it.
    expect(host.querySelector('[data-testid="chat-start-reason"]')!.textContent).toBe('Brak wybranego workspace');
    expect(host.textContent).not.toContain('PATH');

    await view!.rerender(chat(true, { start: { phase: 'running', at: Date.now() }, onDraft }));
    await act(async () => field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await advance(200);
    expect(sent).toEqual(['hello agent', '\r']);
    expect(drafts.at(-1)).toBe('');
  });

  it('shows the last lines of an agent that ended at once', async () => {
    await render(true, { start: { phase: 'failed', failure: { kind: 'exited', output: ['Error: Node.js 18 or newer is required'] } } });
    const box = host.querySelector('[data-testid="chat-start-failed"]')!;
    expect(box.textContent).toContain('The agent ended right after it started.');
    expect(box.querySelector('pre')!.textContent).toBe('Error: Node.js 18 or newer is required');
    expect(box.textContent).toContain('Terminal view');
  });
});

describe('files into the message', () => {
  // The fake back end with a window shell whose open-file dialog answers
  // from `answers` in turn.
  function withShell(answers: Reply[]) {
    let sink: ((e: BridgeEvent) => void) | null = null;
    const shellCalls: string[] = [];
    setTransport({
      kind: 'test',
      call: async () => ({ ok: true, value: null }),
      connect: async (s) => void (sink = s),
      shell: async (name) => (shellCalls.push(name), answers.shift() ?? { ok: true, value: [] }),
    });
    return { shellCalls, drop: (payload: unknown) => act(async () => sink?.({ event: 'file-drop', id: 1, payload })) };
  }
  const attach = () => host.querySelector<HTMLButtonElement>('[data-testid="chat-attach"]')!;

  it('appends the chosen files to what is typed, quoting paths with blanks', async () => {
    const sh = withShell([
      { ok: true, value: ['/w/a.md', '/w/my notes.md'] },
      { ok: true, value: [] }, // cancelled
      { ok: false, error: 'the dialog went away without an answer' },
    ]);
    await render();
    expect(attach().title).toBe('Attach files');
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field(), 'look at ');
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
    for (let i = 0; i < 3; i++) {
      await act(async () => attach().click());
      await advance(0);
    }
    expect(sh.shellCalls).toEqual(['open_files', 'open_files', 'open_files']);
    expect(field().value).toBe('look at /w/a.md "/w/my notes.md"');
  });

  it('takes dropped files only while the chat is shown', async () => {
    const sh = withShell([]);
    await render(false);
    await sh.drop({ paths: ['/w/hidden.md'] });
    expect(field().value).toBe('');
    await show(true);
    await sh.drop({ paths: ['/w/one.pdf', '/w/two words.csv'] });
    await sh.drop({ paths: 'not a list' });
    expect(field().value).toBe('/w/one.pdf "/w/two words.csv"');
  });
});
