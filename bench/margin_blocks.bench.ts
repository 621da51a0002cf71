// The margin splits and hashes the whole text on every keystroke, so that
// work must stay a small multiple of reading the text once, and grow
// linearly with it. Beside each split of a generated Markdown text (of
// 256 KB, 1 MB and 4 MB) runs the floor: one plain pass over every UTF-16
// unit of the same text. The ratio printed first is of the fastest of 30
// interleaved runs of each (steady on a busy machine); Vitest's table and
// its "… times faster than …" follow. The goal is a split at most 5 times
// the floor, at every size.
//   cd ui && npx vitest bench --run --dir .. bench/margin_blocks.bench.ts
import { bench, describe } from 'vitest';
import { splitBlocks } from '../src-dashboard/screens/edit/blocks';

// Paragraphs, lists, quotes, headings and fenced code, as documents have.
function document(bytes: number): string {
  const parts: string[] = ['---\ntitle: Bench\nstatus: draft\n---\n'];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const part =
      i % 10 === 0
        ? `## Section ${i}`
        : i % 10 === 3
          ? `- item ${i} with some words\n- another item of the list\n- and a third one`
          : i % 10 === 6
            ? `> A quoted passage number ${i}, with a [link](https://example.org/${i}) and **bold** words.`
            : i % 10 === 8
              ? '```js\nconst a = 1;\n\nconst b = a + 2;\n```'
              : `Paragraph ${i} talks about the budget, the plan and the people (zażółć gęślą jaźń). It ends with a full stop, like most do.`;
    parts.push(part);
    size += part.length + 2;
  }
  return parts.join('\n\n');
}

// The floor: touch every code unit once.
function plainPass(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h + text.charCodeAt(i)) | 0;
  return h;
}

let sink = 0;

function fastest(fn: () => void, runs: number): number {
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    best = Math.min(best, performance.now() - t0);
  }
  return best;
}

for (const kb of [256, 1024, 4096]) {
  const text = document(kb * 1024);
  const plain = () => void (sink ^= plainPass(text));
  const split = () => void (sink ^= splitBlocks(text).length);
  fastest(plain, 10);
  fastest(split, 10);
  let floor = Infinity;
  let work = Infinity;
  for (let i = 0; i < 30; i++) {
    floor = Math.min(floor, fastest(plain, 1));
    work = Math.min(work, fastest(split, 1));
  }
  console.log(`${kb} KB: one plain pass ${floor.toFixed(2)} ms, split and hash ${work.toFixed(2)} ms (${splitBlocks(text).length} blocks), ratio ${(work / floor).toFixed(2)}x`);
  describe(`${kb} KB`, () => {
    bench('one plain pass', () => {
      sink ^= plainPass(text);
    }, { time: 1000 });
    bench('split and hash', () => {
      sink ^= splitBlocks(text).length;
    }, { time: 1000 });
  });
}
