// The command client every page uses: commands whose failures arrive as
// texts the user can read in the page's language, and event subscriptions.
import type { EventName, SessionEventName } from './events';
import { invoke, listen, type BridgeEvent, type Unlisten } from './bridge';
import { activeTranslator } from './i18n';

export type { BridgeEvent, Unlisten } from './bridge';

// A code, optionally followed by ": " and a detail (which may be empty and
// may span lines). Anything else — a sentence, capitals, the shell's own
// messages — is not a code.
export const ERROR_TEXT_SHAPE = /^([a-z][a-z0-9_]*)(?:: ([\s\S]*))?$/;

// The text to show for a failure value: the dictionary's text of a known
// code with its detail filled in, else the value as it came.
export function localizeError(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  const m = ERROR_TEXT_SHAPE.exec(value);
  if (!m) return value;
  const tr = activeTranslator();
  const key = `errors.${m[1]}`;
  if (!tr || !tr.has(key)) return value;
  return tr.t(key, { detail: m[2] ?? '' });
}

// The bare code behind a failure text: the code whose dictionary text the
// command client gave in its place, else the text as it is. For screens
// that word some codes their own way ("offline", "file_not_found").
export function failureCode(text: string): string {
  if (ERROR_TEXT_SHAPE.test(text)) return text;
  const errors = activeTranslator()?.messages.errors;
  if (!errors || typeof errors !== 'object') return text;
  return Object.keys(errors).find((code) => localizeError(code) === text) ?? text;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return typeof error === 'string' ? error : String(error);
}

// Whether a failure is the given code: raw ("code" or "code: detail") or
// already localised by invokeCommand.
export function isErrorCode(error: unknown, code: string): boolean {
  const text = messageOf(error);
  if (text === code || text.startsWith(`${code}: `)) return true;
  const localized = localizeError(code);
  return localized !== code && text === localized;
}

export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await invoke<T>(name, args);
  } catch (e) {
    throw localizeError(e);
  }
}

export type EventCallback<T = unknown> = (e: { event: string; id: number; payload: T }) => void;

// Subscribes to an event sent to any target, or only to the window or web
// view labelled `target`. Resolves with the function that ends it.
export function listenEvent<T = unknown>(event: EventName | SessionEventName, handler: EventCallback<T>, target?: string): Promise<Unlisten> {
  return listen(event, (e: BridgeEvent) => handler({ event: e.event, id: e.id, payload: e.payload as T }), target);
}

// Like listenEvent, for the first event only: the subscription has ended
// before the handler runs.
export async function onceEvent<T = unknown>(event: EventName | SessionEventName, handler: EventCallback<T>, target?: string): Promise<Unlisten> {
  let done = false;
  let stop: Unlisten | null = null;
  stop = await listenEvent<T>(
    event,
    (e) => {
      if (done) return;
      done = true;
      stop?.();
      handler(e);
    },
    target,
  );
  if (done) stop();  // the first event came before the subscription returned
  return () => {
    done = true;
    stop?.();
  };
}
