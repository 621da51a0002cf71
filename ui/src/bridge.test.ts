import { afterEach, describe, expect, it } from 'vitest';
import { detectTransport, httpTransport, invoke, listen, openFiles, readReply, setTransport, shellCall, TOKEN_HEADER, webkitTransport } from './bridge';

afterEach(() => setTransport(null));

describe('readReply', () => {
  it.each([
    [{ ok: true, value: 3 }, { ok: true, value: 3 }],
    [{ ok: true }, { ok: true, value: null }],
    ['{"ok":false,"error":"no_workspace"}', { ok: false, error: 'no_workspace' }],
    ['not json', { ok: false, error: 'bad reply: not json' }],
    [42, { ok: false, error: 'bad reply: 42' }],
  ])('%j', (raw, reply) => {
    expect(readReply(raw)).toEqual(reply);
  });
});

describe('http transport', () => {
  it('posts the arguments with the token and reads the reply', async () => {
    const seen: { url: string; init: RequestInit }[] = [];
    const fetch = (async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return new Response(JSON.stringify({ ok: false, error: 'Command nope not found' }), { status: 200 });
    }) as unknown as typeof globalThis.fetch;
    setTransport(httpTransport({ base: 'http://127.0.0.1:9', token: 'tok', fetch }));
    await expect(invoke('nope', { a: 1, b: undefined })).rejects.toBe('Command nope not found');
    expect(seen[0].url).toBe('http://127.0.0.1:9/invoke/nope');
    expect(seen[0].init.method).toBe('POST');
    expect((seen[0].init.headers as Record<string, string>)[TOKEN_HEADER]).toBe('tok');
    expect(JSON.parse(seen[0].init.body as string)).toEqual({ a: 1 });
  });

  it('fails a call the host refuses or cannot be reached for', async () => {
    const refused = (async () => new Response('forbidden', { status: 403 })) as unknown as typeof fetch;
    setTransport(httpTransport({ base: '', token: null, fetch: refused }));
    await expect(invoke('get_config')).rejects.toBe('HTTP 403');
    const down = (async () => {
      throw new TypeError('Failed to fetch');
    }) as unknown as typeof fetch;
    setTransport(httpTransport({ base: '', token: null, fetch: down }));
    await expect(invoke('get_config')).rejects.toBe('connection failed: Failed to fetch');
  });

  it('opens one event stream and resolves listen once it is open', async () => {
    const opened: FakeSource[] = [];
    class FakeSource {
      onopen: (() => void) | null = null;
      onmessage: ((m: { data: string }) => void) | null = null;
      constructor(public url: string) {
        opened.push(this);
        setTimeout(() => this.onopen?.(), 0);
      }
    }
    setTransport(httpTransport({ base: 'http://h', token: 't k', EventSource: FakeSource as unknown as typeof EventSource }));
    const got: unknown[] = [];
    await listen('a', (e) => got.push(e.payload));
    await listen('b', (e) => got.push(e.payload));
    expect(opened.map((s) => s.url)).toEqual(['http://h/events?token=t%20k']);
    opened[0].onmessage?.({ data: '{"event":"b","id":1,"payload":"x"}' });
    opened[0].onmessage?.({ data: 'garbage' });
    opened[0].onmessage?.({ data: '{"event":"a","id":2,"payload":"y"}' });
    expect(got).toEqual(['x', 'y']);
  });
});

describe('webkit transport', () => {
  it('posts {name, args} and takes the reply as an object or as JSON text', async () => {
    const posted: unknown[] = [];
    const replies: unknown[] = [{ ok: true, value: '/ws' }, '{"ok":false,"error":"no_workspace"}'];
    const win = {} as Window;
    setTransport(webkitTransport(win, { postMessage: async (m: unknown) => (posted.push(m), replies.shift()) }));
    await expect(invoke('get_workspace')).resolves.toBe('/ws');
    await expect(invoke('list_dir', { path: 'x' })).rejects.toBe('no_workspace');
    expect(posted).toEqual([
      { name: 'get_workspace', args: {} },
      { name: 'list_dir', args: { path: 'x' } },
    ]);
  });

  it('receives events through the function the shell calls', async () => {
    const win = {} as Window;
    setTransport(webkitTransport(win, { postMessage: async () => null }));
    const got: unknown[] = [];
    await listen('open-view', (e) => got.push([e.id, e.payload]));
    win.__qvxDeliver?.({ event: 'open-view', id: 4, payload: 'inbox' });
    expect(got).toEqual([[4, 'inbox']]);
  });

  it('is chosen when the shell registered its handler', () => {
    const withHandler = { webkit: { messageHandlers: { qvx: { postMessage: () => null } } }, location: { protocol: 'qvx:' } };
    expect(detectTransport(withHandler as unknown as Window).kind).toBe('webkit');
    const served = { location: { protocol: 'http:', origin: 'http://127.0.0.1:5', href: 'http://127.0.0.1:5/d.html?token=z' }, sessionStorage: new Map() };
    (served.sessionStorage as unknown as Storage).setItem = () => {};
    expect(detectTransport(served as unknown as Window).kind).toBe('http');
    expect(detectTransport({ location: { protocol: 'file:' } } as unknown as Window).kind).toBe('none');
  });
});

describe('shell calls', () => {
  it('reach the shell apart from commands, on both transports', async () => {
    const posted: unknown[] = [];
    const replies: unknown[] = ['{"ok":true,"value":["/w/a.md","/w/b c.md"]}', { ok: true, value: [] }];
    setTransport(webkitTransport({} as Window, { postMessage: async (m: unknown) => (posted.push(m), replies.shift()) }));
    await expect(openFiles()).resolves.toEqual(['/w/a.md', '/w/b c.md']);
    await expect(openFiles()).resolves.toEqual([]); // a cancel
    expect(posted).toEqual([
      { shell: 'open_files', args: {} },
      { shell: 'open_files', args: {} },
    ]);

    const urls: string[] = [];
    const fetch = (async (url: string) => {
      urls.push(url);
      return new Response('{"ok":false,"error":"the dialog went away without an answer"}', { status: 200 });
    }) as unknown as typeof globalThis.fetch;
    setTransport(httpTransport({ base: 'http://h', token: 't', fetch }));
    await expect(openFiles()).rejects.toBe('the dialog went away without an answer');
    expect(urls).toEqual(['http://h/shell/open_files']);
  });

  it('fail on a transport without a shell', async () => {
    setTransport({ kind: 'test', call: async () => ({ ok: true, value: null }), connect: async () => {} });
    await expect(shellCall('open_files')).rejects.toBe('no window shell for open_files');
  });
});
