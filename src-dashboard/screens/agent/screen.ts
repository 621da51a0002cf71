// What the agent's terminal screen says: a retry or API problem, the
// activity line with its timer, and an open question with its options.
// The input is the visible rows as text, trailing blanks removed.

export type StatusLine =
  | { key: 'chat.status.apiRetry'; n: number; max: number }
  | { key: 'chat.status.api' | 'chat.status.overloaded' | 'chat.status.connection' };

export function readStatus(lines: readonly string[]): StatusLine | null {
  const text = lines.join('\n');
  const retry = /\bapi\s*error\b[^\n]*?\battempt\s*(\d+)\s*\/\s*(\d+)/i.exec(text);
  if (retry) return { key: 'chat.status.apiRetry', n: Number(retry[1]), max: Number(retry[2]) };
  if (/\bapi\s*error\b/i.test(text)) return { key: 'chat.status.api' };
  if (/\boverloaded\b/i.test(text)) return { key: 'chat.status.overloaded' };
  if (/\bretrying in\s*\d+(?:\.\d+)?\s*s/i.test(text)) return { key: 'chat.status.connection' };
  return null;
}

export interface Activity {
  // The word before "…" on the line, or none (the default label).
  label: string | null;
  seconds: number;
  tokens?: string;
  thought?: number;
}

export function readActivity(lines: readonly string[]): Activity | null {
  for (const line of lines) {
    const m = /\((\d+)s\b([^)]*)/.exec(line);
    if (!m) continue;
    const inside = m[2];
    if (!/\btokens?\b|thought for/i.test(inside) && !line.includes('…')) continue;
    const label = /(\p{L}+)…/u.exec(line)?.[1] ?? null;
    const a: Activity = { label, seconds: Number(m[1]) };
    const tokens = /(\d[\d.,\s]*[km]?)\s*tokens?\b/i.exec(inside);
    if (tokens) a.tokens = tokens[1].replace(/\s+/g, '');
    const thought = /thought for\s*(\d+)s/i.exec(inside);
    if (thought) a.thought = Number(thought[1]);
    return a;
  }
  return null;
}

export interface DecisionOption {
  key: string;
  label: string;
  desc?: string;
}
export interface Decision {
  id: string;
  promptText: string;
  options: DecisionOption[];
  preview?: string[];
}

interface OptionLine {
  at: number;
  num: number;
  label: string;
  framed: boolean;
  pointed: boolean;
}

const OPTION = /^\s*([│|]\s*)?([❯>›▶]\s*)?(\d+)\.\s+(.*?)\s*[│|]?\s*$/;

function optionLine(line: string, at: number): OptionLine | null {
  const m = OPTION.exec(line);
  if (!m || m[4] === '') return null;
  return { at, num: Number(m[3]), label: m[4], framed: !!m[1], pointed: !!m[2] };
}

// A line without the box's side bars.
export function unframed(line: string): string {
  return line.replace(/^\s*[│|]/, '').replace(/[│|]\s*$/, '').trim();
}

const hasWord = (s: string) => /[\p{L}\p{N}]/u.test(s);
const KEY_HINT = /^(?:enter to|esc to|tab to|↑|↓|press )/i;

// The 32-bit djb2 hash, in lower-case hexadecimal.
export function djb2(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h.toString(16);
}

// Runs of consecutively numbered option lines, in screen order.
function runs(options: OptionLine[]): OptionLine[][] {
  const out: OptionLine[][] = [];
  let cur: OptionLine[] = [];
  for (const o of options) {
    if (cur.length > 0 && o.num === cur[cur.length - 1].num + 1) cur.push(o);
    else {
      if (cur.length >= 2) out.push(cur);
      cur = [o];
    }
  }
  if (cur.length >= 2) out.push(cur);
  return out;
}

// A question the agent asks on screen. A numbered list in the agent's own
// text is not one: real prompts put their options inside the box's frame or
// mark the selected one with the pointer, so a run needs either.
export function readDecision(lines: readonly string[]): Decision | null {
  const options: OptionLine[] = [];
  lines.forEach((l, i) => {
    const o = optionLine(l, i);
    if (o) options.push(o);
  });
  if (options.length < 2) return null;
  let best: OptionLine[] | null = null;
  for (const run of runs(options)) {
    const prompt = run.some((o) => o.pointed) || run.every((o) => o.framed);
    if (prompt && (!best || run.length >= best.length)) best = run;
  }
  if (!best) return null;
  const isOption = new Set(options.map((o) => o.at));

  let promptAt = -1;
  for (let i = best[0].at - 1; i >= 0; i--) {
    if (!isOption.has(i) && hasWord(unframed(lines[i]))) {
      promptAt = i;
      break;
    }
  }
  const promptText = promptAt >= 0 ? unframed(lines[promptAt]) : '';

  const result: DecisionOption[] = best.map((o, k) => {
    const end = k + 1 < best.length ? best[k + 1].at : Math.min(lines.length, o.at + 4);
    const desc: string[] = [];
    for (let i = o.at + 1; i < end; i++) {
      if (isOption.has(i)) continue;
      const t = unframed(lines[i]);
      if (t === '' || !hasWord(t) || KEY_HINT.test(t)) continue;
      desc.push(t);
    }
    const opt: DecisionOption = { key: String(o.num), label: o.label };
    if (desc.length > 0) opt.desc = desc.join(' ');
    return opt;
  });

  const decision: Decision = {
    id: djb2([promptText, ...result.map((o) => `${o.key}.${o.label}`)].join('|')),
    promptText,
    options: result,
  };
  if (promptAt > 0) {
    const preview = readPreview(lines, promptAt);
    if (preview.length > 0) decision.preview = preview;
  }
  return decision;
}

// Numbered diff lines just above the prompt, read upwards: a few other
// lines may stand between them and the prompt.
function readPreview(lines: readonly string[], promptAt: number): string[] {
  const run: string[] = [];
  let skipped = 0;
  for (let i = promptAt - 1, read = 0; i >= 0 && read < 60; i--, read++) {
    const t = unframed(lines[i]);
    if (/^\d/.test(t)) run.push(t);
    else if (run.length > 0) break;
    else if (++skipped > 4) break;
  }
  return run.reverse();
}

export type PreviewMark = '+' | '-' | ' ';
export function previewMark(line: string): PreviewMark {
  const m = /^\d+\s*([+-])/.exec(line);
  return m ? (m[1] as PreviewMark) : ' ';
}

// Options that stand for "I'll answer in my own words" and "let's talk".
export function isFreeAnswer(label: string): boolean {
  return /type something|something else/i.test(label);
}
export function isChatAbout(label: string): boolean {
  return /chat about this/i.test(label);
}

// A button's text: the label without its key hint and final full stop, the
// common answers in the user's language.
export function optionText(label: string, t: (key: string) => string): string {
  const s = label
    .replace(/\s*\((?:shift\+tab|esc|tab|enter|ctrl\+\w+)\)\s*$/i, '')
    .replace(/\.\s*$/, '')
    .trim();
  const words: Record<string, string> = {
    yes: 'chat.option.yes',
    no: 'chat.option.no',
    'type something': 'chat.option.typeSomething',
    'chat about this': 'chat.option.chatAbout',
  };
  const key = words[s.toLowerCase()];
  return key ? t(key) : s;
}

// The rows down to the last one with text: a screen that is not full yet
// has its empty rows at the bottom.
function written(lines: readonly string[]): readonly string[] {
  let end = lines.length;
  while (end > 0 && lines[end - 1].trim() === '') end--;
  return lines.slice(0, end);
}

// Whether the terminal's last page shows a selected option (the pointer
// before a number) — an agent waiting for the user.
export function showsPointer(lines: readonly string[]): boolean {
  return written(lines).slice(-15).some((l) => /❯\s*\d/.test(l));
}

// Whether the agent's input line still holds the message the user typed:
// then a lost Enter is what keeps it from being sent. The input line is the
// last one opened by the prompt mark (earlier ones are the conversation);
// a long message wraps onto the rows below it.
export function inputHolds(lines: readonly string[], text: string): boolean {
  const last = text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .pop();
  if (!last) return false;
  // Blanks do not count: the terminal wraps wherever the row ends.
  const bare = (x: string) => x.replace(/\s+/g, '');
  const tail = bare(last).slice(-20);
  const rows = written(lines).map(unframed);
  let input = -1;
  rows.forEach((r, i) => {
    if (/^[>❯›](?!\s*\d+\.)/.test(r)) input = i;
  });
  const from = input >= 0 ? input : Math.max(0, rows.length - 8);
  return bare(rows.slice(from).join('')).includes(tail);
}
