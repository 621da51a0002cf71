// Replaying an agent transcript into the chat: the cost per line must not
// grow with the transcript. Prints lines per second for growing replays of
// one long turn (the worst case: every line lands in the same turn).
//   cd ui && npx vitest bench --run --dir .. bench/chat_replay.bench.ts
import { bench, describe } from 'vitest';
import { ChatBuilder } from '../src-dashboard/kit/transcript';

function transcript(calls: number): string[] {
  const lines: string[] = [];
  for (let i = 0; i < calls; i++) {
    lines.push(JSON.stringify({ type: 'assistant', uuid: `a${i}`, requestId: 'r', timestamp: new Date(i * 1000).toISOString(), message: { content: [{ type: 'tool_use', id: `t${i}`, name: 'Bash', input: { command: `echo ${i}` } }] } }));
    lines.push(JSON.stringify({ type: 'user', uuid: `u${i}`, message: { content: [{ type: 'tool_result', tool_use_id: `t${i}`, content: `out ${i}` }] } }));
  }
  return lines;
}

for (const calls of [1000, 10000, 50000]) {
  const lines = transcript(calls);
  describe(`${lines.length} lines in one turn`, () => {
    bench(
      'replay',
      () => {
        const b = new ChatBuilder();
        // A redraw every 50 lines, as the view does while lines stream in.
        for (let i = 0; i < lines.length; i++) {
          b.add(lines[i]);
          if (i % 50 === 0) b.chat();
        }
        b.chat();
      },
      { iterations: 3, time: 0 },
    );
  });
}
