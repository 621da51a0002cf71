import { describe, expect, it } from 'vitest';
import { djb2, inputHolds, optionText, previewMark, readActivity, readDecision, readStatus, showsPointer } from './screen';

const screen = (text: string) => text.split('\n');

describe('status line', () => {
  it.each([
    ['  ⎿  API Error (500) · Retrying… attempt 3/10', { key: 'chat.status.apiRetry', n: 3, max: 10 }],
    ['api error: something broke', { key: 'chat.status.api' }],
    // The attempt must be on the same line as the error.
    ['API Error\nattempt 2/5', { key: 'chat.status.api' }],
    ['Overloaded, waiting', { key: 'chat.status.overloaded' }],
    ['Connection lost. Retrying in 5s', { key: 'chat.status.connection' }],
    ['All good', null],
  ])('reads %j', (text, want) => {
    expect(readStatus(screen(text))).toEqual(want);
  });
});

describe('activity line', () => {
  it.each([
    ['✻ Pondering… (12s · ↑ 1.2k tokens · esc to interrupt)', { label: 'Pondering', seconds: 12, tokens: '1.2k' }],
    ['✻ Thinking (40s · thought for 7s)', { label: null, seconds: 40, thought: 7 }],
    ['✶ Compiling… (3s)', { label: 'Compiling', seconds: 3 }],
    ['· 1 234 tokens (5s · 1 234 tokens)', { label: null, seconds: 5, tokens: '1234' }],
  ])('reads %j', (line, want) => {
    expect(readActivity(['', 'other text', line])).toEqual(want);
  });

  it('ignores parentheses that are not a timer', () => {
    expect(readActivity(['The function (20s timeout) returns', 'retry (3 tokens)'])).toBeNull();
  });
});

const PERMISSION = `
╭────────────────────────────────────────╮
│ Create file                             │
│ Do you want to create notes.md?         │
│ ❯ 1. Yes                                │
│   2. No, and tell Claude what to do (esc) │
╰────────────────────────────────────────╯`;

describe('decision on screen', () => {
  it('reads a framed permission prompt with its pointer', () => {
    const d = readDecision(screen(PERMISSION));
    expect(d).toMatchObject({
      promptText: 'Do you want to create notes.md?',
      options: [
        { key: '1', label: 'Yes' },
        { key: '2', label: 'No, and tell Claude what to do (esc)' },
      ],
    });
    expect(d!.id).toBe(djb2('Do you want to create notes.md?|1.Yes|2.No, and tell Claude what to do (esc)'));
  });

  it('reads a question without a frame when the pointer marks the selected option', () => {
    const d = readDecision(screen('Which layout?\n❯ 1. Cards\n  Big tiles with previews\n  2. List\n  Compact rows\n  3. Type something.\n\nEnter to select · ↑/↓ to navigate'));
    expect(d!.promptText).toBe('Which layout?');
    expect(d!.options).toEqual([
      { key: '1', label: 'Cards', desc: 'Big tiles with previews' },
      { key: '2', label: 'List', desc: 'Compact rows' },
      { key: '3', label: 'Type something.' },
    ]);
  });

  it.each([
    ['a numbered list in the agent text', '● Here is the plan:\n  1. Read the brief\n  2. Write the notes\n\n> '],
    ['a list mentioning a pointer elsewhere', '> quoted reply\n1. first\n2. second'],
    ['a single option', '│ ❯ 1. Yes │'],
    ['numbers that are not consecutive', '❯ 1. One\n  3. Three'],
  ])('is not read from %s', (_what, text) => {
    expect(readDecision(screen(text))).toBeNull();
  });

  it('takes the framed run at the bottom over the agent\'s own list above it', () => {
    const d = readDecision(screen(`● Options:\n1. Alpha\n2. Beta\n3. Gamma\n${PERMISSION}`));
    expect(d!.options.map((o) => o.label)).toEqual(['Yes', 'No, and tell Claude what to do (esc)']);
  });

  it('reads the diff preview above the prompt', () => {
    const d = readDecision(
      screen(`Edit file
 notes.md
│ 11  keep this
│ 12 -old line
│ 12 +new line
╌╌╌╌╌╌╌╌╌╌
 Do you want to make this edit to notes.md?
 ❯ 1. Yes
   2. No`),
    );
    expect(d!.preview).toEqual(['11  keep this', '12 -old line', '12 +new line']);
    expect(d!.preview!.map(previewMark)).toEqual([' ', '-', '+']);
    // Without the preview the id stays the same: it covers prompt and options.
    const bare = readDecision(screen(' Do you want to make this edit to notes.md?\n ❯ 1. Yes\n   2. No'));
    expect(bare!.id).toBe(d!.id);
    expect(bare!.preview).toBeUndefined();
  });

  it('hashes with 32-bit djb2 in lower-case hex', () => {
    expect(djb2('')).toBe('1505');
    expect(djb2('a')).toBe('2b606');
    // Wraps at 32 bits instead of growing.
    expect(djb2('x'.repeat(50))).toMatch(/^[0-9a-f]{1,8}$/);
  });
});

describe('option buttons', () => {
  const t = (k: string) => `[${k}]`;
  it.each([
    ['Yes', '[chat.option.yes]'],
    ['no.', '[chat.option.no]'],
    ['No, and tell Claude what to do differently (esc)', 'No, and tell Claude what to do differently'],
    ['Yes, allow all edits during this session (shift+tab)', 'Yes, allow all edits during this session'],
    ['Skip (ctrl+s)', 'Skip'],
    ['Type something.', '[chat.option.typeSomething]'],
    ['Chat about this', '[chat.option.chatAbout]'],
    ['Keep (later)', 'Keep (later)'],
  ])('labels %j', (label, want) => {
    expect(optionText(label, t)).toBe(want);
  });
});

describe('waiting and the input line', () => {
  it('tells a waiting agent by the pointer in the last lines', () => {
    expect(showsPointer(screen(PERMISSION))).toBe(true);
    // A screen not full yet: the empty rows below do not count.
    expect(showsPointer([...screen(PERMISSION), ...Array(30).fill('')])).toBe(true);
    expect(showsPointer(['❯ 1. Yes', ...Array(15).fill('next')])).toBe(false);
    expect(showsPointer(['> 1. quoted'])).toBe(false);
  });

  it('finds the typed message still in the input line', () => {
    const rows = ['● Echo: earlier', '', '╭──────╮', '│ > please write the long report now │', '╰──────╯'];
    expect(inputHolds(rows, 'please write the long report now')).toBe(true);
    expect(inputHolds([...rows, ...Array(20).fill('')], 'please write the long report now')).toBe(true);
    expect(inputHolds(rows, 'something else')).toBe(false);
    expect(inputHolds(['│ > │'], '   ')).toBe(false);
    // Taken: the message is in the conversation above an empty input line.
    expect(inputHolds(['> please write the long report now', '● Sure', '╭──╮', '│ > │', '╰──╯'], 'please write the long report now')).toBe(false);
    // A long message wrapped below the prompt mark.
    expect(inputHolds(['│ > please write the long report about the first │', '│ quarter now │', '', ''], 'please write the long report about the first quarter now')).toBe(true);
    // No prompt mark at all: the last rows count.
    expect(inputHolds(['some output', 'hello there'], 'hello there')).toBe(true);
  });
});
