import { describe, expect, it } from 'vitest';
import { buildChat, buildItems, ChatBuilder, fileTypeWord, lastConversation, resultSummary, turnSeconds, type ChatGroup, type Turn } from './transcript';

const j = (o: unknown) => JSON.stringify(o);

// A short session: a question, a turn with thinking, a read, an edit that
// fails and a write, the answer naming a deliverable.
const SESSION = [
  j({ type: 'user', uuid: 'u1', timestamp: '2026-01-01T10:00:00.000Z', message: { role: 'user', content: 'Fix the notes' } }),
  j({ type: 'assistant', uuid: 'a1', parentUuid: 'u1', requestId: 'r1', timestamp: '2026-01-01T10:00:01.000Z', message: { content: [{ type: 'thinking', thinking: 'Let me look' }, { type: 'tool_use', id: 't1', name: 'Read', input: { file_path: '/w/p/notes.md' } }] } }),
  j({ type: 'user', uuid: 'u2', parentUuid: 'a1', timestamp: '2026-01-01T10:00:02.000Z', message: { content: [{ type: 'tool_result', tool_use_id: 't1', content: [{ type: 'text', text: 'line one' }] }] } }),
  j({ type: 'assistant', uuid: 'a2', parentUuid: 'u2', requestId: 'r1', timestamp: '2026-01-01T10:00:03.000Z', message: { content: [{ type: 'tool_use', id: 't2', name: 'Edit', input: { file_path: '/w/p/notes.md', old_string: 'one', new_string: 'two' } }] } }),
  j({ type: 'user', uuid: 'u3', parentUuid: 'a2', timestamp: '2026-01-01T10:00:04.000Z', toolUseResult: { is_error: true }, message: { content: [{ type: 'tool_result', tool_use_id: 't2', content: 'String not found' }] } }),
  j({ type: 'assistant', uuid: 'a3', parentUuid: 'u3', requestId: 'r1', timestamp: '2026-01-01T10:00:05.000Z', message: { content: [{ type: 'tool_use', id: 't3', name: 'Write', input: { file_path: '/w/p/deliverables/report.pdf', content: 'new text' } }] } }),
  j({ type: 'user', uuid: 'u4', parentUuid: 'a3', timestamp: '2026-01-01T10:00:13.400Z', message: { content: [{ type: 'tool_result', tool_use_id: 't3', content: 'ok' }] } }),
  j({ type: 'assistant', uuid: 'a4', parentUuid: 'u4', requestId: 'r1', timestamp: '2026-01-01T10:00:14.000Z', message: { content: [{ type: 'text', text: 'Done, see deliverables/report.pdf and deliverables/report.pdf.' }] } }),
];

const turns = (groups: ChatGroup[]): Turn[] => groups.filter((g): g is Extract<ChatGroup, { kind: 'turn' }> => g.kind === 'turn').map((g) => g.turn);

describe('transcript lines to chat items and turns', () => {
  it('builds the items of a session in order, with tool status, edits and deliverables', () => {
    const items = buildItems(SESSION);
    expect(items.map((i) => `${i.kind}:${i.id}`)).toEqual([
      'user:u1',
      'thinking:a1:0',
      'tool:a1:1',
      'result:u2:tr:0',
      'tool:a2:0',
      'result:u3:tr:0',
      // The Write's input names the deliverable: its chip comes with that line.
      'file:file:deliverables/report.pdf',
      'tool:a3:0',
      'result:u4:tr:0',
      'text:a4:0',
    ]);
    const byId = Object.fromEntries(items.map((i) => [i.id, i]));
    expect(byId['a1:1']).toMatchObject({ tool: 'Read', label: 'Read', detail: '/w/p/notes.md', status: 'ok' });
    expect(byId['u2:tr:0']).toMatchObject({ ok: true, summary: 'line one', toolUseId: 't1', turnId: 'r1' });
    // The line's toolUseResult marks the call failed.
    expect(byId['a2:0']).toMatchObject({ status: 'error', edit: { file: '/w/p/notes.md', hunks: [{ old: 'one', new: 'two' }] } });
    expect(byId['u3:tr:0']).toMatchObject({ ok: false, summary: 'String not found' });
    expect(byId['a3:0']).toMatchObject({ status: 'ok', edit: { file: '/w/p/deliverables/report.pdf', hunks: [{ old: '', new: 'new text' }] } });
  });

  it('groups one request into one turn and times its work', () => {
    const groups = buildChat(SESSION);
    expect(groups.map((g) => (g.kind === 'turn' ? `turn:${g.turn.turnId}` : g.item.kind))).toEqual(['user', 'turn:r1', 'file']);
    const [turn] = turns(groups);
    expect(turn.work.map((w) => w.id)).toEqual(['a1:0', 'a1:1', 'u2:tr:0', 'a2:0', 'u3:tr:0', 'a3:0', 'u4:tr:0']);
    expect(turn.texts.map((t) => t.id)).toEqual(['a4:0']);
    // 10:00:01 .. 10:00:13.4 (the text line does not count).
    expect(turnSeconds(turn)).toBe(12);
    expect(turnSeconds({ turnId: 'x', work: [], texts: [] })).toBeUndefined();
  });

  it('shows a line once per uuid, and a line without uuid once per text', () => {
    const b = new ChatBuilder();
    expect(b.add(SESSION[0])).toBe(true);
    // Resent after the transcript was shortened: same uuid, other bytes.
    expect(b.add(SESSION[0].replace('Fix the notes', 'Fix the notes '))).toBe(false);
    const plain = j({ type: 'user', message: { content: 'no id' } });
    expect(b.add(plain)).toBe(true);
    expect(b.add(plain)).toBe(false);
    expect(b.items.map((i) => i.id)).toEqual(['u1', 'rec1']);
  });

  it('keeps unchanged turns and returns the same snapshot until a line changes it', () => {
    const b = new ChatBuilder();
    SESSION.slice(0, 3).forEach((l) => b.add(l));
    const first = b.chat();
    expect(b.chat()).toBe(first);
    b.add(j({ type: 'user', uuid: 'u9', message: { content: 'next question' } }));
    const second = b.chat();
    expect(second).not.toBe(first);
    expect(second[1]).toBe(first[1]);
    expect(second).toHaveLength(3);
  });

  it.each([
    ['an empty line', ''],
    ['text that is not JSON', 'not json {'],
    ['a JSON array', '[1,2]'],
    ['a line without message', j({ type: 'assistant', uuid: 'x' })],
    ['a summary line', j({ type: 'summary', uuid: 'y', message: { content: 'ignored' } })],
  ])('gives no items for %s', (_what, line) => {
    expect(buildItems([line])).toEqual([]);
  });

  it('reads the other shapes of content and results', () => {
    const items = buildItems([
      j({ type: 'assistant', uuid: 'a', message: { content: 'plain answer' } }),
      j({ type: 'assistant', uuid: 'b', parentUuid: 'a', message: { content: [{ type: 'tool_use', id: 'm', input: { pattern: 'x', command: 'ls' } }] } }),
      j({ type: 'user', uuid: 'c', message: { content: [{ type: 'text', text: 'Hello ' }, 'there', { content: '!' }, 7] } }),
      j({ type: 'user', uuid: 'd', parentUuid: 'b', toolUseResult: { stdout: 'out text' }, message: { content: [] } }),
      j({ type: 'user', uuid: 'e', message: { content: [{ type: 'tool_result', tool_use_id: 'm', is_error: true, content: 'bad' }] } }),
    ]);
    expect(items[0]).toMatchObject({ kind: 'text', id: 'a:0', turnId: 'a', text: 'plain answer' });
    // No name: "tool"; the first detail key in order wins (command before pattern).
    expect(items[1]).toMatchObject({ kind: 'tool', tool: 'tool', detail: 'ls', turnId: 'a', status: 'error' });
    expect(items[2]).toMatchObject({ kind: 'user', text: 'Hello there!' });
    expect(items[3]).toMatchObject({ kind: 'result', id: 'd:tr:0', turnId: 'b', ok: true, summary: 'out text' });
    expect(items[4]).toMatchObject({ kind: 'result', turnId: 'a', ok: false });
  });

  it('makes MultiEdit hunks, leaving out empty pairs, and takes path when file_path is absent', () => {
    const [tool] = buildItems([
      j({
        type: 'assistant',
        uuid: 'm',
        message: { content: [{ type: 'tool_use', id: 'x', name: 'MultiEdit', input: { path: 'doc.md', edits: [{ old_string: 'a', new_string: 'b' }, { old_string: '', new_string: '' }, { new_string: 'c' }] } }] },
      }),
    ]);
    expect(tool).toMatchObject({ edit: { file: 'doc.md', hunks: [{ old: 'a', new: 'b' }, { old: '', new: 'c' }] } });
  });

  it('adds each deliverable path once, with the extension rule', () => {
    const items = buildItems([
      j({ type: 'user', uuid: 'p', message: { content: 'see deliverables/a b.txt, deliverables/plan-v2.docx and deliverables/sub/x.tar.gz; deliverables/noext and deliverables/plan-v2.docx' } }),
    ]);
    expect(items.filter((i) => i.kind === 'file').map((i) => (i as { path: string }).path)).toEqual(['deliverables/plan-v2.docx', 'deliverables/sub/x.tar.gz']);
  });
});

// User lines as the Claude Code CLI writes them around a local slash
// command and an interruption.
const CLI = { parentUuid: null, isSidechain: false, userType: 'external', cwd: '/w/p', sessionId: 's1', version: '2.1.186', type: 'user' };
const userLine = (uuid: string, content: unknown, extra: object = {}) => j({ ...CLI, uuid, ...extra, message: { role: 'user', content } });
const CAVEAT =
  '<local-command-caveat>Caveat: The messages below were generated by the user while running local commands. DO NOT respond to these messages or otherwise consider them in your response unless the user explicitly asks you to.</local-command-caveat>';

describe('the CLI’s own user lines', () => {
  it.each([
    ['the caveat before a local command (isMeta)', userLine('c1', CAVEAT, { isMeta: true }), []],
    ['the caveat even when not marked', userLine('c2', CAVEAT), []],
    ['any other meta line', userLine('c3', 'Base directory for this skill: /w/.claude/skills/x', { isMeta: true }), []],
    [
      'a slash command without arguments',
      userLine('c4', '<command-name>/mcp</command-name>\n            <command-message>mcp</command-message>\n            <command-args></command-args>'),
      [{ kind: 'command', id: 'c4', name: '/mcp', args: '' }],
    ],
    [
      'a slash command with arguments, message first',
      userLine('c5', '<command-message>review is running…</command-message>\n<command-name>/review</command-name>\n<command-args>PR 12</command-args>'),
      [{ kind: 'command', id: 'c5', name: '/review', args: 'PR 12' }],
    ],
    ['its output', userLine('c6', '<local-command-stdout>Reconnected to github.</local-command-stdout>'), [{ kind: 'output', id: 'c6', text: 'Reconnected to github.', error: false }]],
    [
      'output with colours and an error part',
      userLine('c7', '<local-command-stdout>\u001b[1mTotal cost:\u001b[22m $0.01</local-command-stdout><local-command-stderr>warn</local-command-stderr>'),
      [{ kind: 'output', id: 'c7', text: 'Total cost: $0.01\nwarn', error: true }],
    ],
    ['empty output', userLine('c8', '<local-command-stdout></local-command-stdout>'), []],
    ['an interruption', userLine('c9', [{ type: 'text', text: '[Request interrupted by user]' }]), [{ kind: 'notice', id: 'c9', notice: 'interrupted' }]],
    ['an interruption of a tool', userLine('c10', [{ type: 'text', text: '[Request interrupted by user for tool use]' }]), [{ kind: 'notice', id: 'c10', notice: 'interrupted' }]],
    ['the user’s own words about the tags', userLine('c11', 'why does <command-name> show up?'), [{ kind: 'user', id: 'c11', text: 'why does <command-name> show up?' }]],
    ['the user quoting the marker in a sentence', userLine('c12', 'it said [Request interrupted by user] twice'), [{ kind: 'user', id: 'c12', text: 'it said [Request interrupted by user] twice' }]],
  ])('%s', (_what, line, want) => {
    expect(buildItems([line])).toEqual(want);
  });

  it('stands the command, its output and the notice alone between turns, and keeps the command in the last conversation', () => {
    const lines = [
      userLine('m1', CAVEAT, { isMeta: true }),
      userLine('m2', '<command-name>/mcp</command-name>\n  <command-message>mcp</command-message>\n  <command-args></command-args>'),
      userLine('m3', '<local-command-stdout>Reconnected to github.</local-command-stdout>'),
      userLine('m4', 'Fix the notes'),
      j({ type: 'assistant', uuid: 'm5', parentUuid: 'm4', requestId: 'r9', message: { content: [{ type: 'text', text: 'On it' }] } }),
      userLine('m6', [{ type: 'text', text: '[Request interrupted by user]' }]),
    ];
    expect(buildChat(lines).map((g) => (g.kind === 'turn' ? 'turn' : g.item.kind))).toEqual(['command', 'output', 'user', 'turn', 'notice']);
    expect(lastConversation(lines)).toEqual([
      { role: 'user', text: '/mcp' },
      { role: 'user', text: 'Fix the notes' },
      { role: 'agent', text: 'On it' },
    ]);
  });
});

describe('what the chat shows', () => {
  it.each([
    ['report.PDF', { word: 'PDF' }],
    ['a.csv', { key: 'chat.fileType.sheet' }],
    ['a.rtf', { key: 'chat.fileType.document' }],
    ['a.ppt', { key: 'chat.fileType.presentation' }],
    ['a.webp', { key: 'chat.fileType.image' }],
    ['a.markdown', { word: 'Markdown' }],
    ['a.json', { word: 'JSON' }],
    ['a.gz', { key: 'chat.fileType.archive' }],
    ['a.typ', { word: 'TYP' }],
    ['deliverables/README', { key: 'chat.fileType.file' }],
  ])('names the type of %s', (path, want) => {
    expect(fileTypeWord(path)).toEqual(want);
  });

  it('collapses and cuts result summaries', () => {
    expect(resultSummary('  a\n\n b\tc ')).toBe('a b c');
    expect(resultSummary('x'.repeat(160))).toBe('x'.repeat(160));
    expect(resultSummary('x'.repeat(161))).toBe(`${'x'.repeat(157)}…`);
  });

  it('takes the last conversation of a stored transcript', () => {
    const convo = lastConversation([...SESSION, 42], 2);
    expect(convo).toEqual([
      { role: 'user', text: 'Fix the notes' },
      { role: 'agent', text: 'Done, see deliverables/report.pdf and deliverables/report.pdf.' },
    ]);
    expect(lastConversation(null)).toEqual([]);
  });
});
