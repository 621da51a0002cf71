import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { DecisionRequest } from '../../api/records';
import { decisions } from './cache';
import { request } from './fixtures';
import { InboxDecisions, useOpenDecisionCount } from './InboxDecisions';

const SOON = new Date(Date.now() + 10 * 60_000).toISOString();
const PAST = new Date(Date.now() - 60_000).toISOString();
const OPEN = request({ id: 1, can: { accept: true, answer: true }, context: 'for the new hire' });
const UNDOABLE = request({ id: 2, status: 'accepted', answer: 'ok', answeredAt: PAST, undoUntil: SOON, can: { undo: true } });
const SETTLED = request({ id: 3, status: 'answered', answer: 'no', undoUntil: PAST, can: { undo: true } });

let back: FakeBackEnd;
function backEnd(requests: DecisionRequest[], act: (args: Record<string, unknown>) => Reply) {
  back = fakeBackEnd((name, args) => {
    if (name === 'get_identity') return { ok: true, value: { id: 8, team_id: 3, teams: [] } };
    if (name === 'get_config') return { ok: true, value: { selected_team_id: null } };
    if (name === 'decision_requests') return { ok: true, value: { requests, truncated: false } };
    if (name === 'act_on_decision_request') return act(args);
    return { ok: false, error: `not_implemented: ${name}` };
  });
}
const lists = () => back.calls.filter((c) => c.name === 'decision_requests').map((c) => c.args);
const actions = () => back.calls.filter((c) => c.name === 'act_on_decision_request').map((c) => c.args);
const row = (id: number) => document.getElementById(`dr-${id}`);
async function click(el: Element | null | undefined) {
  expect(el).toBeTruthy();
  await act(async () => (el as HTMLElement).click());
  await settle();
}

afterEach(() => {
  cleanup();
  decisions.clear();
  vi.restoreAllMocks();
});

describe('inbox decisions', () => {
  it('shows the open and still undoable requests addressed to the user, and nothing without them', async () => {
    backEnd([OPEN, UNDOABLE, SETTLED], () => ({ ok: false, error: 'unknown' }));
    await renderWithProviders(<InboxDecisions refreshToken={0} />);
    await settle();
    expect(lists()[0]).toEqual({ which: 'to_me', projectId: null, status: 'recent' });
    const section = document.getElementById('ib-decisions')!;
    expect(section.textContent).toContain('Decisions waiting for you');
    expect([...section.querySelectorAll('[data-testid="decision-row"]')].map((r) => r.id)).toEqual(['dr-1', 'dr-2']);
    expect(row(1)!.textContent).toContain('Beta · Ann · for the new hire · sent 14.12');
    expect(row(1)!.textContent).toContain('Ann will see your decision in the project Beta. You can undo it for 15 minutes.');
    expect(row(2)!.textContent).toContain('Your answer: “ok”');
    expect(row(2)!.querySelector('[data-testid="decision-undo"]')).not.toBeNull();

    cleanup();
    decisions.clear();
    backEnd([SETTLED], () => ({ ok: false, error: 'unknown' }));
    await renderWithProviders(<InboxDecisions refreshToken={0} />);
    await settle();
    expect(document.getElementById('ib-decisions')).toBeNull();
  });

  it('answers with the trimmed text and a fresh action id, then refreshes the decisions', async () => {
    const announced = vi.fn();
    window.addEventListener('qvx-decisions-to-me', announced);
    backEnd([OPEN], (args) => ({ ok: true, value: { ...OPEN, status: 'answered', revision: 4, answer: (args.body as { text: string }).text, can: {} } }));
    await renderWithProviders(<InboxDecisions refreshToken={0} />);
    await settle();
    await click(row(1)!.querySelector('[data-testid="decision-answer"]'));
    const field = row(1)!.querySelector('textarea')!;
    expect((row(1)!.querySelector('[data-testid="decision-send-answer"]') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field, '  Buy it  ');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(row(1)!.querySelector('[data-testid="decision-send-answer"]'));
    const [sent] = actions();
    expect(sent.id).toBe(1);
    expect(sent.body).toEqual({ action: 'answer', expectedRevision: 3, actionId: expect.stringMatching(/^[0-9a-f]{32}$/), text: 'Buy it' });
    expect(lists()).toContainEqual({ which: 'to_me', projectId: null, status: 'open' });
    expect(announced).toHaveBeenCalled();
    window.removeEventListener('qvx-decisions-to-me', announced);
  });

  it('adopts the request a stale-revision refusal brings, says why and reads the list again', async () => {
    const now = { ...OPEN, status: 'withdrawn', revision: 5, can: {} };
    backEnd([OPEN], () => ({ ok: false, error: `Conflict:stale_revision ${JSON.stringify({ request: now })}` }));
    await renderWithProviders(<InboxDecisions refreshToken={0} />);
    await settle();
    const before = lists().length;
    await click(row(1)!.querySelector('[data-testid="decision-accept"]'));
    expect(actions()[0].body).toEqual({ action: 'accept', expectedRevision: 3, actionId: expect.any(String) });
    expect(row(1)?.textContent ?? '').toContain('The request changed in the meantime — showing the current state.');
    expect(lists().length).toBeGreaterThan(before);
  });
});

describe('open decision count', () => {
  function Count() {
    return <span data-testid="count">{useOpenDecisionCount(0)}</span>;
  }
  const count = () => document.querySelector('[data-testid="count"]')!.textContent;

  it('counts the open requests of the open list, recounts on the event, and is 0 when the list fails', async () => {
    let answer: Reply = { ok: true, value: { requests: [OPEN, { ...OPEN, id: 5 }, UNDOABLE], truncated: false } };
    back = fakeBackEnd((name) => {
      if (name === 'get_identity') return { ok: true, value: { id: 8, team_id: 3, teams: [] } };
      if (name === 'get_config') return { ok: true, value: { selected_team_id: null } };
      return answer;
    });
    await renderWithProviders(<Count />);
    await settle();
    expect(lists()).toEqual([{ which: 'to_me', projectId: null, status: 'open' }]);
    expect(count()).toBe('2');
    answer = { ok: false, error: 'offline' };
    decisions.clear();
    await act(async () => window.dispatchEvent(new Event('qvx-decisions-to-me')));
    await settle();
    expect(count()).toBe('0');
  });
});
