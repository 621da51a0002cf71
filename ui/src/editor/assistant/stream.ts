import type { Edit } from '../types';

// The editor service answers a chat request with a stream of text lines.
// Only lines that begin with "data: " carry something: a JSON object
// `{type, data}`. Chunks are cut anywhere, mid-line and mid-character
// included, so the bytes are decoded as one stream and the last, incomplete
// piece waits for the next chunk.

export type StreamEvent =
  | { type: 'status'; status: string }
  | { type: 'agent_message'; content: string }
  | { type: 'request_document'; conversationId: string }
  | { type: 'edit_proposal'; edits: Edit[] }
  | { type: 'editor_error'; message: string }
  | { type: 'done' };

export interface LineSplitter {
  // The lines a chunk completes, without their line feeds.
  push(chunk: Uint8Array): string[];
  // What is left when the stream ends: a last line without a line feed.
  end(): string[];
}

export function lineSplitter(): LineSplitter {
  const decoder = new TextDecoder('utf-8');
  let rest = '';
  const split = (text: string): string[] => {
    const parts = (rest + text).split('\n');
    rest = parts.pop() ?? '';
    return parts;
  };
  return {
    push: (chunk) => split(decoder.decode(chunk, { stream: true })),
    end() {
      const last = rest + decoder.decode();
      rest = '';
      return last === '' ? [] : [last];
    },
  };
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

const ACTIONS = new Set(['replace', 'insert', 'delete']);

// The edits the editor can apply; one without a block index or with an
// unknown action is dropped rather than guessed at.
function readEdits(v: unknown): Edit[] {
  if (!Array.isArray(v)) return [];
  const out: Edit[] = [];
  for (const e of v) {
    if (!e || typeof e !== 'object') continue;
    const { blockIndex, action, newText } = e as Record<string, unknown>;
    if (!Number.isInteger(blockIndex) || (blockIndex as number) < 0 || typeof action !== 'string' || !ACTIONS.has(action)) continue;
    out.push({ blockIndex: blockIndex as number, action: action as Edit['action'], newText: text(newText) });
  }
  return out;
}

// The event a line carries, or null for a line that carries none (not a
// "data: " line, not JSON, a type this panel does not know).
export function parseLine(line: string): StreamEvent | null {
  const l = line.endsWith('\r') ? line.slice(0, -1) : line;
  if (!l.startsWith('data: ')) return null;
  let v: unknown;
  try {
    v = JSON.parse(l.slice(6));
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const { type, data } = v as { type?: unknown; data?: unknown };
  const d = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>;
  switch (type) {
    case 'status':
      return { type, status: text(d.status) };
    case 'agent_message':
      return { type, content: text(d.content) };
    case 'request_document':
      return { type, conversationId: text(d.conversation_id) };
    case 'edit_proposal':
      return { type, edits: readEdits(d.edits) };
    case 'editor_error':
      return { type, message: text(d.message) };
    case 'done':
      return { type };
    default:
      return null;
  }
}

// Reads a response body to its end, handing over each event as its line
// completes. Cancelling the request's signal rejects the read.
export async function readEvents(body: ReadableStream<Uint8Array>, onEvent: (e: StreamEvent) => void): Promise<void> {
  const reader = body.getReader();
  const lines = lineSplitter();
  const handle = (ls: string[]) => {
    for (const l of ls) {
      const e = parseLine(l);
      if (e) onEvent(e);
    }
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (value) handle(lines.push(value));
  }
  handle(lines.end());
}
