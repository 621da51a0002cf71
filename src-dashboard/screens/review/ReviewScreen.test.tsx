import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import { setPrefStore } from '../../frame/prefs';
import type { FrameActions, ScreenProps } from '../../frame/types';
import { ReviewScreen } from './ReviewScreen';
import type { Identity } from '../../api/records';

const PATH = '/w/P/deliverables/plan.md';
const KEY = `qvx.reviewNotes:${PATH}`;
const ann: Identity = { id: 1, name: 'Ann Lee', email: 'ann@x.pl', team_id: 1, teams: [], role: null, groups: [] };

type Answers = Record<string, (args: Record<string, unknown>) => Reply>;
const ok = (value: unknown) => (): Reply => ({ ok: true, value });

function backEnd(file: string, overrides: Answers = {}): FakeBackEnd {
  const answers: Answers = {
    read_local_file: ok(file),
    file_history: ok([]),
    read_comments: ok([]),
    read_tasks: ok({ columns: [{ title: 'To do', tasks: [] }] }),
    add_comment: ok(null),
    set_file_status: ok(null),
    move_task: ok(null),
    ...overrides,
  };
  return fakeBackEnd((name, args) => (answers[name] ?? (() => ({ ok: false, error: `not_implemented: ${name}` })))(args));
}

let mem: Map<string, string>;
let host: HTMLElement;

beforeEach(() => {
  mem = new Map();
  setPrefStore({ getItem: (k) => mem.get(k) ?? null, setItem: (k, v) => void mem.set(k, v), removeItem: (k) => void mem.delete(k) });
});
afterEach(() => {
  cleanup();
  setPrefStore(undefined);
});

async function render(identity: Identity | null) {
  const noop = () => {};
  const actions = new Proxy({}, { get: () => noop }) as unknown as FrameActions;
  const props: ScreenProps = {
    view: { kind: 'review', path: PATH },
    root: '/w',
    refreshToken: 0,
    identity,
    inboxWork: 0,
    collections: [],
    lint: [],
    approvals: [],
    folders: [],
    manager: null,
    filter: '',
    actions,
  };
  ({ host } = await renderWithProviders(<ReviewScreen {...props} />));
  await settle(6);
}

const byTest = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
async function click(id: string) {
  const el = byTest(id);
  expect(el, id).not.toBeNull();
  await act(async () => el!.click());
  await settle(6);
}
const storedNotes = () => (mem.has(KEY) ? JSON.parse(mem.get(KEY)!) : null);
const called = (be: FakeBackEnd, name: string) => be.calls.filter((c) => c.name === name).map((c) => c.args);

const FILE = '---\nstatus: review\nauthor: bob\n---\n# Plan\n\nBody.\n';

describe('review decisions', () => {
  it('signed in: sends the notes as comments without a decision, then keeps reviewing', async () => {
    mem.set(KEY, JSON.stringify([{ anchor: 'Body.', text: 'Why?' }]));
    const be = backEnd(FILE);
    await render(ann);
    expect(called(be, 'read_comments')).toEqual([{ filePath: PATH }]);
    await click('review-send');
    expect(called(be, 'add_comment')).toEqual([{ filePath: PATH, text: 'Why?', anchor: 'Body.' }]);
    expect(called(be, 'set_file_status')).toEqual([]);
    expect(storedNotes()).toBeNull();
    expect(byTest('review-decided')?.textContent).toContain("The file's status didn't change.");
    expect(byTest('review-decided')?.textContent).toContain('Comments (1) were sent');
    await click('review-undo');
    expect(byTest('review-send')).not.toBeNull();
    expect(called(be, 'set_file_status')).toEqual([]);
  });

  it('a failure while posting keeps the unposted notes local and makes no decision', async () => {
    mem.set(KEY, JSON.stringify([{ anchor: 'Body.', text: 'one' }, { anchor: '', text: 'two' }]));
    let n = 0;
    const be = backEnd(FILE, { add_comment: () => (++n === 2 ? { ok: false, error: 'offline' } : { ok: true, value: null }) });
    await render(ann);
    await click('review-changes');
    expect(storedNotes()).toEqual([{ anchor: '', text: 'two' }]);
    expect(byTest('review-error')?.textContent).toBe("It didn't work: No connection to the server.");
    expect(called(be, 'set_file_status')).toEqual([]);
    expect(byTest('review-decided')).toBeNull();
  });

  it('accepting a file without a status on a board without a done column sets the status only; undo gives "review"', async () => {
    const be = backEnd('# Plan\n\nBody.\n', {
      read_tasks: ok({ columns: [{ title: 'To do', tasks: [{ done: false, text: 'plan', links: ['deliverables/plan'] }] }] }),
    });
    await render(null);
    expect(called(be, 'read_comments')).toEqual([]);
    expect(byTest('review-send')).toBeNull();
    await click('review-accept');
    expect(called(be, 'set_file_status')).toEqual([{ path: PATH, status: 'done' }]);
    expect(called(be, 'move_task')).toEqual([]);
    expect(called(be, 'add_comment')).toEqual([]);
    await click('review-undo');
    expect(called(be, 'set_file_status')).toEqual([
      { path: PATH, status: 'done' },
      { path: PATH, status: 'review' },
    ]);
  });

  it('past the alignment cap shows the stored text beside the current one, unmarked', async () => {
    const many = (word: string) => Array.from({ length: 501 }, (_, i) => `${word} ${i}`).join('\n\n');
    backEnd(`---\nstatus: review\n---\n${many('new')}`, {
      file_history: ok([{ id: 'v1', ts: 1, author: 'bob' }]),
      read_version: ok(many('old')),
    });
    await render(null);
    expect(byTest('review-base-plain')?.textContent?.startsWith('old 0\n\nold 1')).toBe(true);
    const kinds = new Set([...host.querySelectorAll<HTMLElement>('[data-testid="review-paragraph"]')].map((p) => p.dataset.kind));
    expect([...kinds]).toEqual(['same']);
    expect(host.querySelectorAll('ins, del')).toHaveLength(0);
  });

  it('draws the document as Markdown: the text under a heading, tables, emphasis, links, fenced code; a changed heading keeps its text apart', async () => {
    const doc = '## Plan\nText under the heading.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n*ważne* and [[notes/brief|the brief]] and [[kampania]]\n\n```\nline one\n\nline two\n```\n\n## Budget\nOld sum.';
    backEnd(`---\nstatus: review\n---\n${doc.replace('Old sum.', 'New sum.')}`, {
      file_history: ok([{ id: 'v1', ts: 1, author: 'bob' }]),
      read_version: ok(doc),
    });
    await render(null);
    const paras = [...host.querySelectorAll<HTMLElement>('[data-testid="review-paragraph"]')];
    expect(paras).toHaveLength(5);
    const [heading, table, prose, code, changed] = paras;
    // (The test DOM's sanitiser drops the tag of a fragment's first element, so
    // only what follows it is looked at by tag.)
    expect(heading.querySelector('.qvx-review-text')?.textContent?.trim()).toBe('Plan\nText under the heading.');
    expect(heading.querySelector('p')?.textContent).toBe('Text under the heading.');
    expect(table.querySelector('.qvx-review-text')?.textContent).toMatch(/^\s*a\s*b\s*1\s*2\s*$/);
    expect(prose.querySelector('em')?.textContent).toBe('ważne');
    expect([...prose.querySelectorAll('.qvx-review-link')].map((e) => e.textContent)).toEqual(['the brief', 'kampania']);
    expect(prose.textContent).not.toContain('[[');
    expect(code.querySelector('code')?.textContent).toBe('line one\n\nline two\n');
    expect(changed.dataset.kind).toBe('changed');
    expect(changed.querySelector('.qvx-review-heading')?.textContent).toBe('Budget');
    expect(changed.querySelector('.qvx-review-prose ins')?.textContent).toContain('New');
  });

  it("the author's own file offers no decision", async () => {
    backEnd('---\nstatus: review\nauthor: "@ann"\nreviewer: bob\n---\nBody.\n');
    await render(ann);
    expect(byTest('review-own-file')?.textContent).toContain("It's your file — bob decides");
    expect(byTest('review-accept')).toBeNull();
  });
});
