import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, dictionaries, fakeBackEnd, renderWithProviders } from '../../../ui/src/testing';
import type { CandidateView, SessionContextView } from '../../api/records';
import { candidatePill, caughtFooter, clip } from './contextRules';
import { SessionContextPanel, type SessionContextPanelProps } from './SessionContextPanel';

const en = dictionaries.en as { sessionCtx: Record<string, string> & { section: Record<string, string> } };

const VIEW: SessionContextView = {
  located: true,
  catching_up: false,
  org_cards: [],
  knowledge: [],
  candidates: [],
  curation_on: true,
  digest_hour: 18,
  digest_every_hours: null,
  tasks: [],
  tasks_file: true,
};

const candidate = (key: string, over: Partial<CandidateView> = {}): CandidateView => ({
  review_id: 'r1',
  key,
  statement: `Fact ${key}`,
  quote: 'q',
  decision: null,
  score: null,
  ...over,
});

type Answers = Record<string, (args: Record<string, unknown>, n: number) => Reply>;

function backEnd(answers: Answers) {
  const counts: Record<string, number> = {};
  return fakeBackEnd((name, args) => {
    const n = (counts[name] = (counts[name] ?? 0) + 1) - 1;
    const a = answers[name];
    if (a) return a(args, n);
    if (name === 'ulvo_status') return { ok: true, value: { enabled: false, mode: 'off', region: 'eu', notice: false, noticeShown: false } };
    return { ok: true, value: null };
  });
}

let host: HTMLElement;
let rerender: (p: Partial<SessionContextPanelProps>) => Promise<void>;
const base: SessionContextPanelProps = { sessionId: 'abc-1', cwd: '/w/Alpha', attached: false, active: true, refreshToken: 0, onOpenInbox: () => {} };

async function open(props: Partial<SessionContextPanelProps> = {}) {
  const r = await renderWithProviders(<SessionContextPanel {...base} {...props} />, { env: 'test' });
  host = r.host;
  rerender = (p) => r.rerender(<SessionContextPanel {...base} {...props} {...p} />);
  await advance(0);
}
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const $ = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const $$ = (id: string) => [...host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const calls = (be: ReturnType<typeof backEnd>, name: string) => be.calls.filter((c) => c.name === name);

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('rules', () => {
  it.each([
    ['share whatever the score', { decision: 'share', score: 0.1 }, undefined, { kind: 'shared' }],
    ['keep', { decision: 'keep', score: null }, undefined, { kind: 'keep' }],
    ['no score', { decision: null, score: null }, undefined, { kind: 'unchecked' }],
    ['0.42 weak', { decision: null, score: 0.42 }, undefined, { kind: 'weak', score: 0.42 }],
    ['0.55 plain', { decision: null, score: 0.55 }, undefined, { kind: 'score', score: 0.55, green: false }],
    ['0.7 green', { decision: null, score: 0.7 }, undefined, { kind: 'score', score: 0.7, green: true }],
    ['a score the page computed', { decision: null, score: null }, 0.9, { kind: 'score', score: 0.9, green: true }],
  ] as const)('pill: %s', (_, c, computed, pill) => {
    expect(candidatePill(c, computed)).toEqual(pill);
  });

  it('clips texts to their limit with an ellipsis', () => {
    expect(clip('  a \n\t b  ', 10)).toBe('a b');
    expect(clip('abcd efgh', 6)).toBe('abcd…');
    expect(clip('x'.repeat(10), 10)).toBe('x'.repeat(10));
  });

  it.each([
    ['candidates', { candidates: [candidate('k')] }, 'sessionCtx.nothingWithoutYou', undefined],
    ['curation off', { curation_on: false }, 'sessionCtx.curationOff', undefined],
    ['every 6 hours', { digest_every_hours: 6 }, 'sessionCtx.digestEvery', { hours: 6 }],
    ['daily at 18:00', {}, 'sessionCtx.digestAt', { hour: '18' }],
  ] as const)('caught footer: %s', (_, over, key, args) => {
    const f = caughtFooter({ ...VIEW, ...(over as Partial<SessionContextView>) });
    expect([f.key, f.args]).toEqual([key, args]);
  });
});

describe('the panel', () => {
  it('polls 800 ms apart while catching up, then every 5 s, and 5 s after a failure', async () => {
    const be = backEnd({
      session_context: (_, n) => (n === 2 ? { ok: false, error: 'bad_session_id' } : { ok: true, value: { ...VIEW, catching_up: n === 0 } }),
    });
    await open();
    expect(calls(be, 'session_context')).toHaveLength(1);
    expect(calls(be, 'session_context')[0].args).toEqual({ sessionId: 'abc-1', cwd: '/w/Alpha' });
    expect($('ctx-catching-up')?.textContent).toBe(en.sessionCtx.catchingUp);
    await advance(799);
    expect(calls(be, 'session_context')).toHaveLength(1);
    await advance(1);
    expect(calls(be, 'session_context')).toHaveLength(2);
    expect($('ctx-catching-up')).toBeNull();
    await advance(4_999);
    expect(calls(be, 'session_context')).toHaveLength(2);
    await advance(1);
    expect(calls(be, 'session_context')).toHaveLength(3);
    expect($('ctx-read-failed')?.textContent).toBe(en.sessionCtx.readFailed.replace('{message}', 'Bad session id.'));
    expect($('ctx-section-task')).not.toBeNull(); // the last good view stays
    await advance(5_000);
    expect(calls(be, 'session_context')).toHaveLength(4);
    expect($('ctx-read-failed')).toBeNull();
  });

  it('makes no call while hidden and polls at once when shown', async () => {
    const be = backEnd({ session_context: () => ({ ok: true, value: VIEW }) });
    await open({ active: false });
    await advance(20_000);
    expect(calls(be, 'session_context')).toHaveLength(0);
    await rerender({ active: true });
    await advance(0);
    expect(calls(be, 'session_context')).toHaveLength(1);
  });

  it.each([
    ['signed out', null, ['shared', 'caught', 'task']],
    ['signed in without a team', { id: 1, email: 'a@b', name: null, team_id: 0, teams: [], role: null, groups: [] }, ['project', 'caught', 'task']],
    ['in a team', { id: 1, email: 'a@b', name: null, team_id: 3, teams: [{ id: 3, name: 'T' }], role: null, groups: [] }, ['org', 'project', 'caught', 'task']],
  ])('sections when %s', async (_, identity, sections) => {
    backEnd({ session_context: () => ({ ok: true, value: VIEW }), get_identity: () => ({ ok: true, value: identity }) });
    await open();
    expect([...host.querySelectorAll('[data-testid^="ctx-section-"]')].map((e) => e.getAttribute('data-testid')!.slice(12))).toEqual(sections);
  });

  it('shows five rows and a link for the rest, and transcript texts as plain text', async () => {
    const knowledge = Array.from({ length: 7 }, (_, i) => ({ rel_path: `knowledge/${i}.md`, title: `<b>T${i}</b>`, author: null, via: 'read' as const }));
    backEnd({
      session_context: () => ({ ok: true, value: { ...VIEW, knowledge } }),
      get_identity: () => ({ ok: true, value: { id: 1, email: 'a', name: null, team_id: 0, teams: [], role: null, groups: [] } }),
    });
    await open();
    expect($$('ctx-knowledge-row')).toHaveLength(5);
    expect($$('ctx-knowledge-row')[0].textContent).toBe('<b>T0</b>');
    expect(host.querySelector('.qvx-sctx b')).toBeNull();
    expect($$('ctx-knowledge-row')[0].title).toBe('The agent read knowledge/0.md');
    expect($('ctx-more-project')?.textContent).toBe('Show 2 more');
    await act(async () => $('ctx-more-project')!.click());
    expect($$('ctx-knowledge-row')).toHaveLength(7);
  });

  it('keeps an added task with its undo after the board reports it, and undoes it', async () => {
    let onBoard = false;
    const be = backEnd({
      session_context: () => ({ ok: true, value: { ...VIEW, tasks: [{ text: 'Draft FAQ', status: 'pending', in_tasks: onBoard }, { text: 'Known', status: 'pending', in_tasks: true }] } }),
      session_task_add: () => {
        onBoard = true;
        return { ok: true, value: { column: 'Todo', line: '- [ ] Draft FAQ' } };
      },
      session_task_undo: () => {
        onBoard = false;
        return { ok: true, value: null };
      },
    });
    await open();
    expect($$('ctx-task-row').map((r) => r.querySelector('.qvx-sctx-text')!.textContent)).toEqual(['Draft FAQ']);
    expect(host.textContent).toContain(en.sessionCtx.taskEffect);
    await act(async () => $('ctx-task-add')!.click());
    await advance(0);
    expect(calls(be, 'session_task_add')[0].args).toEqual({ cwd: '/w/Alpha', text: 'Draft FAQ' });
    expect(calls(be, 'session_context')).toHaveLength(2); // polled at once
    await advance(5_000);
    expect($$('ctx-task-row')).toHaveLength(1);
    expect($$('ctx-task-row')[0].textContent).toContain(en.sessionCtx.added);
    await act(async () => $('ctx-task-undo')!.click());
    await advance(0);
    expect(calls(be, 'session_task_undo')[0].args).toEqual({ cwd: '/w/Alpha', column: 'Todo', line: '- [ ] Draft FAQ' });
    expect($('ctx-task-add')).not.toBeNull();
  });

  it('shows a failed add under the rows', async () => {
    backEnd({
      session_context: () => ({ ok: true, value: { ...VIEW, tasks: [{ text: 'X', status: 'pending', in_tasks: false }] } }),
      session_task_add: () => ({ ok: false, error: 'no_open_column' }),
    });
    await open();
    await act(async () => $('ctx-task-add')!.click());
    await advance(0);
    expect($('ctx-task-error')?.textContent).toBe('TASKS.md has no open column for new tasks.');
  });

  it('asks the judging service once per key, with the text limits', async () => {
    const long = 'w'.repeat(1_500);
    const be = backEnd({
      ulvo_status: () => ({ ok: true, value: { enabled: true, mode: 'ulvo', region: 'eu', notice: false, noticeShown: false } }),
      get_identity: () => ({ ok: true, value: { id: 1, email: 'a', name: null, team_id: 3, teams: [{ id: 3, name: 'T' }], role: null, groups: [] } }),
      session_context: () => ({
        ok: true,
        value: {
          ...VIEW,
          candidates: [
            candidate('a', { statement: long, quote: 'said  so' }),
            candidate('b', { decision: 'keep' }),
            candidate('c', { score: 0.3 }),
            candidate('d'),
          ],
        },
      }),
      knowledge_candidates: () => ({ ok: true, value: Array.from({ length: 8 }, (_, i) => ({ id: `K-${i}`, text: 'z'.repeat(600) })) }),
      ulvo_decide: (args) => {
        const fact = (args.input as { fact: string }).fact;
        return fact.startsWith('w') ? { ok: true, value: { kind: 'fact_filter', result: { supported: 0.9 }, confidence: 0.8, decisionId: 'x' } } : { ok: false, error: 'offline' };
      },
    });
    await open();
    await advance(0);
    await advance(15_000);
    const decides = calls(be, 'ulvo_decide');
    expect(decides.map((c) => (c.args.input as { fact: string }).fact.slice(0, 5))).toEqual(['wwwww', 'Fact ']);
    const first = decides[0].args as { kind: string; project: string; input: { fact: string; quote: string; cards: { id: string; text: string }[] } };
    expect(first.kind).toBe('fact_filter');
    expect(first.project).toBe('/w/Alpha');
    expect(Array.from(first.input.fact)).toHaveLength(1_000);
    expect(first.input.fact.endsWith('…')).toBe(true);
    expect(first.input.quote).toBe('said so');
    expect(first.input.cards).toHaveLength(6);
    expect(Array.from(first.input.cards[0].text)).toHaveLength(500);
    expect(calls(be, 'knowledge_candidates')[0].args).toMatchObject({ file: '/w/Alpha', sphere: true, text: `${long} said  so` });
    const pills = $$('ctx-pill').map((p) => p.textContent);
    expect(pills).toEqual(['0.90', en.sessionCtx.keep, en.sessionCtx.weak, en.sessionCtx.unchecked]);
  });
});
