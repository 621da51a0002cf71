// The only way a page reaches the back end: `invoke(name, args)` runs a
// command and `listen(event, handler)` subscribes to back-end events.
//
// Two transports, chosen once when the page starts:
//
// - In the desktop program the window shell registers the script message
//   handler "qvx" with reply. A call posts {name, args} and the promise
//   resolves with {ok: true, value} or {ok: false, error} (an object, or
//   the same as JSON text). Events arrive by script evaluation: the shell
//   calls `window.__qvxDeliver({event, id, payload, target?})` in every
//   page view.
// - In the test host (tests/webhost) the page is served over loopback HTTP:
//   a call is POST /invoke/{name} with the arguments as the JSON body and
//   the token in the "X-Qvx-Token" header, answered 200 with the same reply
//   object; events are one Server-Sent Events stream at /events whose
//   messages carry {event, id, payload} as JSON.
//
// A failed command rejects with its error value, unchanged (a text for the
// back end's errors); what the user sees is decided by the command client.
//
// Calls of the window shell itself (its open-file dialog) are not commands:
// the desktop program takes them as {shell, args} on the same handler, the
// test host as POST /shell/{name}. Only the program's own pages reach them.

export type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

export interface BridgeEvent {
  event: string;
  id: number;
  payload: unknown;
  // The window or web view the event was sent to; absent for every page.
  target?: string;
}

export interface Transport {
  readonly kind: 'webkit' | 'http' | 'none' | 'test';
  call(name: string, args: Record<string, unknown>): Promise<Reply>;
  // Starts the event stream (once) and resolves when events flow to `sink`.
  connect(sink: (e: BridgeEvent) => void): Promise<void>;
  // A call of the window shell; transports without a shell lack it.
  shell?(name: string, args: Record<string, unknown>): Promise<Reply>;
}

export type EventHandler = (e: BridgeEvent) => void;
export type Unlisten = () => void;

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, WebKitHandler | undefined> };
    __qvxDeliver?: (e: BridgeEvent) => void;
  }
}

export const TOKEN_HEADER = 'X-Qvx-Token';
const TOKEN_STORAGE_KEY = 'qvx.token';

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// A reply as the transports see it: an object or its JSON text. Anything
// else is a broken shell and fails the call.
export function readReply(raw: unknown): Reply {
  let r = raw;
  if (typeof r === 'string') {
    try {
      r = JSON.parse(r);
    } catch {
      return { ok: false, error: `bad reply: ${raw}` };
    }
  }
  if (r && typeof r === 'object' && 'ok' in r) {
    const o = r as { ok: unknown; value?: unknown; error?: unknown };
    if (o.ok === true) return { ok: true, value: o.value ?? null };
    if (o.ok === false) return { ok: false, error: o.error ?? null };
  }
  return { ok: false, error: `bad reply: ${JSON.stringify(raw)}` };
}

// Drops undefined members the way the back end would read them (a missing
// key), so both transports send the same arguments.
function plainArgs(args: Record<string, unknown> | undefined): Record<string, unknown> {
  return args ? (JSON.parse(JSON.stringify(args)) as Record<string, unknown>) : {};
}

export function webkitTransport(win: Window, handler: WebKitHandler): Transport {
  let connected = false;
  return {
    kind: 'webkit',
    async call(name, args) {
      try {
        return readReply(await handler.postMessage({ name, args }));
      } catch (e) {
        // The shell rejects only for its own failures (no such handler,
        // a message it cannot read).
        return { ok: false, error: errorText(e) };
      }
    },
    async connect(sink) {
      if (!connected) {
        win.__qvxDeliver = (e) => sink(e);
        connected = true;
      }
    },
    async shell(name, args) {
      try {
        return readReply(await handler.postMessage({ shell: name, args }));
      } catch (e) {
        return { ok: false, error: errorText(e) };
      }
    },
  };
}

// The test host's token: from the page address on first load, then from
// session storage, so in-page navigation without the query still works.
export function pageToken(win: Window): string | null {
  let token: string | null = null;
  try {
    token = new URL(win.location.href).searchParams.get('token');
  } catch {
    token = null;
  }
  try {
    if (token) win.sessionStorage.setItem(TOKEN_STORAGE_KEY, token);
    else token = win.sessionStorage.getItem(TOKEN_STORAGE_KEY);
  } catch {
    // Storage may be unavailable; the cookie set by the host still works.
  }
  return token;
}

export interface HttpOptions {
  base: string; // origin and path prefix, e.g. "http://127.0.0.1:4123"
  token: string | null;
  fetch?: typeof fetch;
  EventSource?: typeof EventSource;
}

export function httpTransport(opts: HttpOptions): Transport {
  const doFetch = opts.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));
  const ES = opts.EventSource ?? (typeof EventSource !== 'undefined' ? EventSource : undefined);
  let stream: Promise<void> | null = null;
  const post = async (route: string, name: string, args: Record<string, unknown>): Promise<Reply> => {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (opts.token) headers[TOKEN_HEADER] = opts.token;
    let res: Response;
    try {
      res = await doFetch(`${opts.base}/${route}/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers,
        body: JSON.stringify(args),
        credentials: 'same-origin',
      });
    } catch (e) {
      return { ok: false, error: `connection failed: ${errorText(e)}` };
    }
    if (res.status !== 200) return { ok: false, error: `HTTP ${res.status}` };
    return readReply(await res.text());
  };
  return {
    kind: 'http',
    call: (name, args) => post('invoke', name, args),
    shell: (name, args) => post('shell', name, args),
    connect(sink) {
      if (stream) return stream;
      if (!ES) return Promise.reject(new Error('no EventSource in this page'));
      const url = `${opts.base}/events${opts.token ? `?token=${encodeURIComponent(opts.token)}` : ''}`;
      stream = new Promise<void>((resolve) => {
        const source = new ES(url);
        source.onopen = () => resolve();
        source.onmessage = (m: MessageEvent) => {
          try {
            sink(JSON.parse(m.data) as BridgeEvent);
          } catch {
            // A malformed message is dropped; the stream goes on.
          }
        };
        // EventSource reconnects by itself after an error.
      });
      return stream;
    },
  };
}

function noTransport(): Transport {
  const why = 'no back end: this page runs outside the desktop program and the test host';
  return {
    kind: 'none',
    async call() {
      return { ok: false, error: why };
    },
    connect() {
      return Promise.reject(new Error(why));
    },
  };
}

export function detectTransport(win: Window | undefined = typeof window === 'undefined' ? undefined : window): Transport {
  if (!win) return noTransport();
  const handler = win.webkit?.messageHandlers?.qvx;
  if (handler && typeof handler.postMessage === 'function') return webkitTransport(win, handler);
  const { protocol, origin } = win.location;
  if (protocol === 'http:' || protocol === 'https:') return httpTransport({ base: origin, token: pageToken(win) });
  return noTransport();
}

// ---- the page's single bridge ----

let transport: Transport | null = null;
let connected: Promise<void> | null = null;
const handlers = new Map<string, Set<{ fn: EventHandler; target?: string }>>();

function current(): Transport {
  if (!transport) transport = detectTransport();
  return transport;
}

// Replaces the transport (tests, or a host that is neither of the two).
export function setTransport(t: Transport | null): void {
  transport = t;
  connected = null;
  handlers.clear();
}

export function transportKind(): Transport['kind'] {
  return current().kind;
}

function deliver(e: BridgeEvent): void {
  const set = handlers.get(e.event);
  if (!set) return;
  for (const h of [...set]) {
    if (h.target !== undefined && e.target !== undefined && e.target !== h.target) continue;
    try {
      h.fn(e);
    } catch (err) {
      console.error(`[bridge] handler of ${e.event} failed`, err);
    }
  }
}

// Runs a command: resolves with its value, rejects with its error value.
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const reply = await current().call(name, plainArgs(args));
  if (reply.ok) return reply.value as T;
  throw reply.error;
}

// Runs a call of the window shell: resolves with its value, rejects with
// its error value, or with a text when this page has no shell.
export async function shellCall<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const t = current();
  if (!t.shell) throw `no window shell for ${name}`;
  const reply = await t.shell(name, plainArgs(args));
  if (reply.ok) return reply.value as T;
  throw reply.error;
}

// The open-file dialog, several files at once: their absolute paths, none
// when the user cancels.
export async function openFiles(): Promise<string[]> {
  const v = await shellCall<unknown>('open_files');
  return Array.isArray(v) ? v.filter((p): p is string => typeof p === 'string') : [];
}

// Subscribes to an event sent to every page, or, with a target label, only
// to events sent to every page or to that window or web view. Resolves once
// the subscription is live, with the function that ends it.
export async function listen(event: string, handler: EventHandler, target?: string): Promise<Unlisten> {
  const entry = { fn: handler, target };
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(entry);
  const t = current();
  try {
    if (!connected) connected = t.connect(deliver);
    await connected;
  } catch (e) {
    set.delete(entry);
    connected = null;
    throw errorText(e);
  }
  return () => {
    handlers.get(event)?.delete(entry);
  };
}
