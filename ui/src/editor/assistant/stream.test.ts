import { describe, expect, it } from 'vitest';
import { lineSplitter, parseLine, readEvents, type StreamEvent } from './stream';

const bytes = (s: string) => new TextEncoder().encode(s);

function splitAll(chunks: Uint8Array[]): string[] {
  const s = lineSplitter();
  return [...chunks.flatMap((c) => s.push(c)), ...s.end()];
}

describe('line splitter', () => {
  const whole = bytes('data: {"type":"agent_message","data":{"content":"Zażółć"}}\nnext line\n');
  const at = (...cuts: number[]) => {
    const out: Uint8Array[] = [];
    let from = 0;
    for (const c of [...cuts, whole.length]) {
      out.push(whole.slice(from, c));
      from = c;
    }
    return out;
  };
  // The byte after it is the middle of 'ż', a two-byte sequence.
  const zAt = new TextEncoder().encode('data: {"type":"agent_message","data":{"content":"Za').length;
  it.each([
    ['one chunk', at()],
    ['cut mid-line', at(10)],
    ['cut inside a UTF-8 sequence', at(zAt + 1)],
    ['byte by byte', Array.from(whole, (b) => Uint8Array.of(b))],
    ['cut right after the line feed', at(whole.indexOf(10) + 1)],
  ])('%s gives the same lines', (_name, chunks) => {
    expect(splitAll(chunks)).toEqual(['data: {"type":"agent_message","data":{"content":"Zażółć"}}', 'next line']);
  });

  it('holds the incomplete piece back until its line feed, and hands over a last line without one at the end', () => {
    const s = lineSplitter();
    expect(s.push(bytes('a\nb\nc'))).toEqual(['a', 'b']);
    expect(s.push(bytes('d'))).toEqual([]);
    expect(s.push(bytes('\n\ne'))).toEqual(['cd', '']);
    expect(s.end()).toEqual(['e']);
  });
});

describe('stream lines', () => {
  it.each<[string, StreamEvent | null]>([
    ['data: {"type":"status","data":{"status":"Myślę"}}', { type: 'status', status: 'Myślę' }],
    ['data: {"type":"status","data":{}}', { type: 'status', status: '' }],
    ['data: {"type":"agent_message","data":{"content":"a"}}\r', { type: 'agent_message', content: 'a' }],
    ['data: {"type":"request_document","data":{"conversation_id":"c-1"}}', { type: 'request_document', conversationId: 'c-1' }],
    ['data: {"type":"editor_error","data":{"message":"limit"}}', { type: 'editor_error', message: 'limit' }],
    ['data: {"type":"done"}', { type: 'done' }],
    // Not "data: " lines, broken JSON and unknown types carry nothing.
    ['event: message', null],
    ['data:{"type":"done"}', null],
    ['data: {"type":"done"', null],
    ['data: "done"', null],
    ['data: {"type":"thinking","data":{}}', null],
    ['', null],
  ])('%s', (line, want) => {
    expect(parseLine(line)).toEqual(want);
  });

  it('keeps the edits of a proposal the editor can apply and drops the rest', () => {
    const line = `data: ${JSON.stringify({
      type: 'edit_proposal',
      data: {
        edits: [
          { blockIndex: 2, action: 'replace', newText: 'Nowy **tekst**' },
          { blockIndex: 5, action: 'delete' },
          { blockIndex: -1, action: 'delete' },
          { blockIndex: 1.5, action: 'insert', newText: 'x' },
          { blockIndex: 3, action: 'rewrite', newText: 'x' },
          'junk',
        ],
      },
    })}`;
    expect(parseLine(line)).toEqual({
      type: 'edit_proposal',
      edits: [
        { blockIndex: 2, action: 'replace', newText: 'Nowy **tekst**' },
        { blockIndex: 5, action: 'delete', newText: '' },
      ],
    });
  });

  it('reads a body of several lines per chunk and lines across chunks in order', async () => {
    const chunks = ['data: {"type":"status","data":{"status":"s"}}\ndata: {"type":"agent_', 'message","data":{"content":"A"}}\nnoise\ndata: {bad}\n', 'data: {"type":"done"}'];
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (const ch of chunks) c.enqueue(bytes(ch));
        c.close();
      },
    });
    const seen: StreamEvent[] = [];
    await readEvents(body, (e) => seen.push(e));
    expect(seen).toEqual([{ type: 'status', status: 's' }, { type: 'agent_message', content: 'A' }, { type: 'done' }]);
  });
});
