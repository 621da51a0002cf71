// The keystrokes that answer the agent's terminal. The pauses give the
// agent's input handling time to redraw between keys; without them the
// Enter can arrive before the text or the selection has been taken.
import { isFreeAnswer, type Decision } from './screen';
import type { SlashCmd } from '../../api/records';

export type Send = (data: string) => unknown;

export const DOWN = '\x1b[B';
export const ENTER = '\r';

export const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// Chooses an option by its number.
export async function sendOption(send: Send, key: string): Promise<void> {
  send(key);
  await wait(120);
  send(ENTER);
}

// The index of an open question's free-answer option, or -1.
export function freeAnswerIndex(decision: Decision | null): number {
  return decision ? decision.options.findIndex((o) => isFreeAnswer(o.label)) : -1;
}

// Sends a message. With a free-answer option open, the selection is moved
// down to it first and the text becomes the answer (`onAnswer` runs before
// the first key). Resolves with whether the message answered the question.
export async function sendMessage(send: Send, text: string, decision: Decision | null, onAnswer?: () => void): Promise<boolean> {
  const k = freeAnswerIndex(decision);
  if (k >= 0) {
    onAnswer?.();
    for (let i = 0; i < k; i++) {
      if (i > 0) await wait(60);
      send(DOWN);
    }
    await wait(140);
    send(text);
    await wait(200);
    send(ENTER);
    return true;
  }
  send(text);
  await wait(140);
  send(ENTER);
  return false;
}

// 1.5 s after a plain message: one more Enter when `stillWaiting` says the
// message was not taken. Resolves with whether it was sent.
export async function enterAgainLater(send: Send, stillWaiting: () => boolean): Promise<boolean> {
  await wait(1500);
  if (!stillWaiting()) return false;
  send(ENTER);
  return true;
}

// Paths put into the message, quoted when they hold a blank.
export function pathsText(current: string, paths: readonly string[]): string {
  const quoted = paths.map((p) => (/\s/.test(p) ? `"${p}"` : p));
  return [current.replace(/\s+$/, ''), ...quoted].filter((s) => s !== '').join(' ');
}


// Suggestions while the input is one word beginning with "/": names
// holding the word, those beginning with it first, at most eight.
export function slashSuggestions(list: readonly SlashCmd[], input: string): SlashCmd[] {
  if (!/^\/\S*$/.test(input)) return [];
  const word = input.slice(1).toLowerCase();
  const hits = list.filter((c) => c.name.toLowerCase().includes(word));
  const lead = input.toLowerCase();
  const first = hits.filter((c) => c.name.toLowerCase().startsWith(lead));
  const rest = hits.filter((c) => !c.name.toLowerCase().startsWith(lead));
  return [...first, ...rest].slice(0, 8);
}

// What a key does in the message field while slash suggestions show
// (`count` of them, `pick` the highlighted one): moves the highlight, takes
// the highlighted command, hides the list, or nothing of its own (null).
export type SlashKey = { pick: number } | { take: number } | { hide: true } | null;

export function slashKey(key: string, shift: boolean, pick: number, count: number): SlashKey {
  if (count <= 0) return null;
  if (key === 'ArrowDown') return { pick: (pick + 1) % count };
  if (key === 'ArrowUp') return { pick: (pick - 1 + count) % count };
  if ((key === 'Enter' && !shift) || key === 'Tab') return { take: Math.min(pick, count - 1) };
  if (key === 'Escape') return { hide: true };
  return null;
}
