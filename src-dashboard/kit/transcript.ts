// The chat of an agent session, built from its transcript lines as they
// arrive. Each line is read once: items are appended and only the turn a
// line touches is replaced, so a replay of a long transcript stays linear.

export interface EditHunk {
  old: string;
  new: string;
}
export interface ToolEdit {
  file: string;
  hunks: EditHunk[];
}
export type ToolStatus = 'pending' | 'ok' | 'error';

export type ChatItem =
  | { kind: 'user'; id: string; text: string }
  // A slash command the user ran, its output, and an interruption: user
  // lines the CLI writes for itself, not the user's own words.
  | { kind: 'command'; id: string; name: string; args: string }
  | { kind: 'output'; id: string; text: string; error: boolean }
  | { kind: 'notice'; id: string; notice: 'interrupted' }
  | { kind: 'text'; id: string; turnId: string; text: string }
  | { kind: 'thinking'; id: string; turnId: string; text: string }
  | { kind: 'tool'; id: string; turnId: string; tool: string; label: string; detail: string; status: ToolStatus; edit?: ToolEdit }
  | { kind: 'result'; id: string; turnId: string; toolUseId: string; ok: boolean; summary: string }
  | { kind: 'file'; id: string; turnId: string; path: string };

export type WorkItem = Extract<ChatItem, { kind: 'tool' | 'result' | 'thinking' }>;
export type TextItem = Extract<ChatItem, { kind: 'text' }>;

export interface Turn {
  turnId: string;
  work: WorkItem[];
  texts: TextItem[];
  // Earliest and latest timestamp (ms) of the lines the work came from.
  first?: number;
  last?: number;
}

export type LoneItem = Extract<ChatItem, { kind: 'user' | 'command' | 'output' | 'notice' | 'file' }>;

// A turn's group is replaced (with a higher `rev`) whenever the turn
// changes; the turn itself grows in place.
export type ChatGroup = { kind: 'turn'; turn: Turn; rev: number } | { kind: 'item'; item: LoneItem };

// Whole seconds of a turn's work, or undefined when unknown.
export function turnSeconds(turn: Turn): number | undefined {
  if (turn.first === undefined || turn.last === undefined) return undefined;
  return Math.round((turn.last - turn.first) / 1000);
}

type Obj = Record<string, unknown>;

// The identity a line is shown once under: its `uuid`, else its whole text.
export function lineIdentity(text: string, obj: Obj | null = parseObject(text)): string {
  return obj && typeof obj.uuid === 'string' ? `u:${obj.uuid}` : `t:${text}`;
}

function parseObject(text: string): Obj | null {
  if (!text || text.trim() === '') return null;
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : null;
  } catch {
    return null;
  }
}

const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

const DELIVERABLE = /deliverables\/[\p{L}\p{N}._/-]*\.[A-Za-z0-9]{1,6}/gu;
const DETAIL_KEYS = ['file_path', 'path', 'command', 'pattern', 'query', 'url', 'notebook_path', 'prompt'];

function toolEdit(tool: string, input: Obj): ToolEdit | undefined {
  const file = str(input.file_path) ?? str(input.path) ?? '';
  if (tool === 'Edit') return { file, hunks: [{ old: str(input.old_string) ?? '', new: str(input.new_string) ?? '' }] };
  if (tool === 'Write') return { file, hunks: [{ old: '', new: str(input.content) ?? '' }] };
  if (tool === 'MultiEdit') {
    const edits = Array.isArray(input.edits) ? input.edits : [];
    const hunks: EditHunk[] = [];
    for (const e of edits) {
      if (!isObj(e)) continue;
      const h = { old: str(e.old_string) ?? '', new: str(e.new_string) ?? '' };
      if (h.old !== '' || h.new !== '') hunks.push(h);
    }
    return { file, hunks };
  }
  return undefined;
}

// The text of a tool result: a string, or the texts of its blocks.
function resultText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (Array.isArray(content))
    return content
      .map((c) => (typeof c === 'string' ? c : isObj(c) ? (str(c.text) ?? str(c.content) ?? '') : ''))
      .filter((s) => s !== '')
      .join('\n');
  if (isObj(content)) return str(content.text) ?? str(content.content) ?? '';
  return '';
}

// A result recorded only as the line's `toolUseResult` object.
function objectResultText(o: Obj): string {
  for (const k of ['content', 'stdout', 'text', 'result', 'message', 'error']) {
    const v = o[k];
    if (typeof v === 'string' && v !== '') return v;
    if (Array.isArray(v)) return resultText(v);
  }
  return '';
}

function userText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  let out = '';
  for (const el of content) {
    if (typeof el === 'string') out += el;
    else if (isObj(el)) {
      const t = str(el.text) ?? str(el.content);
      if (t !== undefined) out += t;
    }
  }
  return out;
}

// What a user line without a tool result stands for. The CLI writes its
// own bookkeeping as user lines too: the caveat before a local command's
// lines (marked `isMeta`), the command itself as tags, its output, and a
// marker when the user interrupted the agent. Only the rest are the user's
// words. Null: nothing to show.
type UserEntry =
  | { kind: 'user'; text: string }
  | { kind: 'command'; name: string; args: string }
  | { kind: 'output'; text: string; error: boolean }
  | { kind: 'notice'; notice: 'interrupted' }
  | null;

const INTERRUPTED = /^\[Request interrupted by user(?: for tool use)?\]$/;
const LOCAL_OUTPUT = /<local-command-(stdout|stderr)>([\s\S]*?)<\/local-command-\1>/g;
// Colour and cursor sequences a command's output may carry.
const ANSI = /\x1b\[[0-9;?]*[A-Za-z]/g;

function tagText(text: string, name: string): string | undefined {
  const m = new RegExp(`<${name}>([\\s\\S]*?)</${name}>`).exec(text);
  return m ? m[1] : undefined;
}

export function userEntry(text: string, meta: boolean): UserEntry {
  const s = text.trim();
  if (meta || s.startsWith('<local-command-caveat>')) return null;
  if (INTERRUPTED.test(s)) return { kind: 'notice', notice: 'interrupted' };
  if (s.startsWith('<command-name>') || s.startsWith('<command-message>')) {
    const name = tagText(s, 'command-name');
    if (name !== undefined) return { kind: 'command', name: name.trim(), args: (tagText(s, 'command-args') ?? '').trim() };
  }
  if (s.startsWith('<local-command-stdout>') || s.startsWith('<local-command-stderr>')) {
    let out = '';
    let error = false;
    for (const m of s.matchAll(LOCAL_OUTPUT)) {
      const part = m[2].replace(ANSI, '').trim();
      if (part === '') continue;
      out += (out ? '\n' : '') + part;
      if (m[1] === 'stderr') error = true;
    }
    return out === '' ? null : { kind: 'output', text: out, error };
  }
  return { kind: 'user', text };
}

export class ChatBuilder {
  readonly items: ChatItem[] = [];
  private groups: ChatGroup[] = [];
  private turnAt = new Map<string, number>();
  private seen = new Set<string>();
  private files = new Set<string>();
  private calls = new Map<string, { turnId: string; itemId: string }>();
  // Where a tool item stands in `items` and in its turn's work.
  private toolAt = new Map<string, number>();
  private workAt = new Map<string, number>();
  private received = 0;
  private snap: ChatGroup[] | null = null;

  // Adds one line; false when a line of the same identity came before.
  add(text: string): boolean {
    if (typeof text !== 'string') return false;
    const line = parseObject(text);
    const identity = lineIdentity(text, line);
    if (this.seen.has(identity)) return false;
    this.seen.add(identity);
    const index = this.received++;
    if (line) this.read(line, text, index);
    return true;
  }

  // The groups in order. The same array comes back until a line changes it;
  // a turn that did not change keeps its group object.
  chat(): ChatGroup[] {
    if (!this.snap) this.snap = this.groups.slice();
    return this.snap;
  }

  private read(line: Obj, text: string, index: number): void {
    const type = str(line.type);
    const uuid = str(line.uuid) ?? `rec${index}`;
    const message = line.message;
    const time = typeof line.timestamp === 'string' ? Date.parse(line.timestamp) : NaN;

    for (const m of text.matchAll(DELIVERABLE)) {
      const path = m[0];
      if (this.files.has(path)) continue;
      this.files.add(path);
      this.push({ kind: 'file', id: `file:${path}`, turnId: uuid, path }, time);
    }
    if (message === undefined || message === null) return;

    if (type === 'assistant') {
      const turnId = str(line.requestId) ?? str(line.parentUuid) ?? uuid;
      const content = isObj(message) ? message.content : message;
      const blocks = Array.isArray(content) ? content : [content];
      blocks.forEach((b, i) => {
        const id = `${uuid}:${i}`;
        if (typeof b === 'string') {
          if (b !== '') this.push({ kind: 'text', id, turnId, text: b }, time);
          return;
        }
        if (!isObj(b)) return;
        if (b.type === 'text') this.push({ kind: 'text', id, turnId, text: str(b.text) ?? '' }, time);
        else if (b.type === 'thinking') this.push({ kind: 'thinking', id, turnId, text: str(b.thinking) ?? '' }, time);
        else if (b.type === 'tool_use') {
          const tool = str(b.name) ?? 'tool';
          const input = isObj(b.input) ? b.input : {};
          const detail = DETAIL_KEYS.map((k) => input[k]).find((v): v is string => typeof v === 'string') ?? '';
          const item: ChatItem = { kind: 'tool', id, turnId, tool, label: tool, detail, status: 'pending' };
          const edit = toolEdit(tool, input);
          if (edit) item.edit = edit;
          this.push(item, time);
          const callId = str(b.id);
          if (callId) this.calls.set(callId, { turnId, itemId: id });
        }
      });
      return;
    }

    if (type === 'user') {
      const content = isObj(message) ? message.content : message;
      const lineResult = isObj(line.toolUseResult) ? line.toolUseResult : null;
      const results = Array.isArray(content) ? content.filter((b): b is Obj => isObj(b) && b.type === 'tool_result') : [];
      const fallbackTurn = str(line.parentUuid) ?? uuid;
      if (results.length > 0) {
        results.forEach((b, n) => {
          const toolUseId = str(b.tool_use_id) ?? '';
          const call = this.calls.get(toolUseId);
          const ok = !(b.is_error === true || lineResult?.is_error === true);
          const turnId = call?.turnId ?? fallbackTurn;
          this.push({ kind: 'result', id: `${uuid}:tr:${n}`, turnId, toolUseId, ok, summary: resultText(b.content) }, time);
          if (call) this.settle(call.turnId, call.itemId, ok ? 'ok' : 'error');
        });
      } else if (lineResult) {
        const toolUseId = str(lineResult.tool_use_id) ?? '';
        const call = this.calls.get(toolUseId);
        const ok = lineResult.is_error !== true;
        this.push({ kind: 'result', id: `${uuid}:tr:0`, turnId: call?.turnId ?? fallbackTurn, toolUseId, ok, summary: objectResultText(lineResult) }, time);
        if (call) this.settle(call.turnId, call.itemId, ok ? 'ok' : 'error');
      } else {
        const entry = userEntry(userText(content), line.isMeta === true);
        if (entry) this.push({ ...entry, id: uuid }, time);
      }
    }
  }

  private push(item: ChatItem, time: number): void {
    if (item.kind === 'tool') this.toolAt.set(item.id, this.items.length);
    this.items.push(item);
    this.snap = null;
    if (item.kind === 'user' || item.kind === 'command' || item.kind === 'output' || item.kind === 'notice' || item.kind === 'file') {
      this.groups.push({ kind: 'item', item });
      return;
    }
    let at = this.turnAt.get(item.turnId);
    if (at === undefined) {
      at = this.groups.length;
      this.turnAt.set(item.turnId, at);
      this.groups.push({ kind: 'turn', turn: { turnId: item.turnId, work: [], texts: [] }, rev: 0 });
    }
    const turn = this.turnOf(at);
    if (item.kind === 'text') turn.texts.push(item);
    else {
      this.workAt.set(item.id, turn.work.length);
      turn.work.push(item);
      if (!Number.isNaN(time)) {
        turn.first = turn.first === undefined ? time : Math.min(turn.first, time);
        turn.last = turn.last === undefined ? time : Math.max(turn.last, time);
      }
    }
    this.touch(at);
  }

  private turnOf(at: number): Turn {
    return (this.groups[at] as { turn: Turn }).turn;
  }

  private touch(at: number): void {
    const g = this.groups[at] as { turn: Turn; rev: number };
    this.groups[at] = { kind: 'turn', turn: g.turn, rev: g.rev + 1 };
  }

  private settle(turnId: string, itemId: string, status: ToolStatus): void {
    const at = this.turnAt.get(turnId);
    const i = this.workAt.get(itemId);
    const j = this.toolAt.get(itemId);
    if (at === undefined || i === undefined) return;
    const turn = this.turnOf(at);
    const updated = { ...turn.work[i], status } as WorkItem;
    turn.work[i] = updated;
    if (j !== undefined) this.items[j] = updated;
    this.touch(at);
    this.snap = null;
  }
}

// The items of a whole transcript at once (the asleep tab, tests).
export function buildItems(lines: readonly string[]): ChatItem[] {
  const b = new ChatBuilder();
  for (const l of lines) b.add(l);
  return b.items;
}

export function buildChat(lines: readonly string[]): ChatGroup[] {
  const b = new ChatBuilder();
  for (const l of lines) b.add(l);
  return b.chat();
}

// A slash command as the user typed it.
export function commandText(item: { name: string; args: string }): string {
  return item.args ? `${item.name} ${item.args}` : item.name;
}

// The last messages of a session: what the user wrote or ran, and the
// agent's texts.
export function lastConversation(lines: unknown, max = 8): { role: 'user' | 'agent'; text: string }[] {
  if (!Array.isArray(lines)) return [];
  const texts = lines.filter((l): l is string => typeof l === 'string');
  const out: { role: 'user' | 'agent'; text: string }[] = [];
  for (const i of buildItems(texts)) {
    if (i.kind === 'user' || i.kind === 'text') {
      if (i.text.trim() !== '') out.push({ role: i.kind === 'user' ? 'user' : 'agent', text: i.text });
    } else if (i.kind === 'command') out.push({ role: 'user', text: commandText(i) });
  }
  return out.slice(-max);
}

// What a result row shows: white space collapsed, long texts cut.
export function resultSummary(text: string): string {
  const s = text.replace(/\s+/g, ' ').trim();
  return s.length > 160 ? `${s.slice(0, 157)}…` : s;
}

// The dictionary key (under chat.fileType) or the literal word for a
// deliverable's type, chosen by its extension.
export function fileTypeWord(path: string): { key?: string; word?: string } {
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (!ext) return { key: 'chat.fileType.file' };
  if (ext === 'pdf') return { word: 'PDF' };
  if (['xlsx', 'xls', 'csv'].includes(ext)) return { key: 'chat.fileType.sheet' };
  if (['docx', 'doc', 'rtf'].includes(ext)) return { key: 'chat.fileType.document' };
  if (['pptx', 'ppt'].includes(ext)) return { key: 'chat.fileType.presentation' };
  if (['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp'].includes(ext)) return { key: 'chat.fileType.image' };
  if (ext === 'md' || ext === 'markdown') return { word: 'Markdown' };
  if (ext === 'json') return { word: 'JSON' };
  if (['zip', 'tar', 'gz'].includes(ext)) return { key: 'chat.fileType.archive' };
  return { word: ext.toUpperCase() };
}

// Agent texts are shown as Markdown without HTML comments.
export function stripHtmlComments(text: string): string {
  return text.replace(/<!--[\s\S]*?(?:-->|$)/g, '');
}
