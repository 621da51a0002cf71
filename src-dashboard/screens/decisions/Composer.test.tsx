import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import { decisions } from './cache';
import { DecisionComposer } from './Composer';
import { request } from './fixtures';

const LEAD = { lead: { pm: null }, can: { setLead: false }, candidates: [{ userId: 7, name: 'Ann' }, { userId: 8, name: 'Bo' }] };

let back: FakeBackEnd;
function backEnd(create: (body: Record<string, unknown>) => Reply, recent: unknown[] = []) {
  back = fakeBackEnd((name, args) => {
    if (name === 'get_identity') return { ok: true, value: { id: 7, team_id: 3, teams: [] } };
    if (name === 'get_config') return { ok: true, value: { selected_team_id: null } };
    if (name === 'project_lead') return { ok: true, value: LEAD };
    if (name === 'project_report') return { ok: false, error: 'offline' };
    if (name === 'decision_requests') return { ok: true, value: { requests: args.which === 'from_me' ? recent : [], truncated: false } };
    if (name === 'create_decision_request') return create(args.body as Record<string, unknown>);
    return { ok: false, error: `not_implemented: ${name}` };
  });
}
const sentBodies = () => back.calls.filter((c) => c.name === 'create_decision_request').map((c) => c.args.body as Record<string, unknown>);
const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);

async function render() {
  await renderWithProviders(<DecisionComposer cloudId={42} title="Beta" userId={7} opened onClose={() => {}} />);
  await settle();
}
async function fill(testId: string, value: string) {
  const el = byTestId(testId)!;
  const field = (el.matches('input, textarea, select') ? el : el.querySelector('input, textarea, select')) as HTMLInputElement;
  await act(async () => {
    const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(field, value);
    field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}
async function send() {
  await act(async () => byTestId('decision-send')!.click());
  await settle();
}

afterEach(() => {
  cleanup();
  decisions.clear();
  vi.restoreAllMocks();
});

describe('decision composer', () => {
  it('offers the project people without the user, even when the report fails, and checks the form before sending', async () => {
    backEnd(() => ({ ok: false, error: 'unknown' }));
    await render();
    const who = byTestId('decision-who') as HTMLSelectElement;
    const select = (who.matches('select') ? who : who.querySelector('select')) as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['choose a person', 'Bo']);
    await fill('decision-who', '8');
    await fill('decision-what', 'Licence');
    await fill('decision-amount', '1,5');
    await send();
    expect(byTestId('decision-error')?.textContent).toBe('Amount: just a number, e.g. 12,000 or 400.50.');
    expect(sentBodies()).toEqual([]);
  });

  it('keeps the client request id after an unclear failure and renews it after a refusal', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const answers: Reply[] = [{ ok: false, error: 'offline' }, { ok: false, error: 'Forbidden:addressee_not_allowed' }, { ok: false, error: 'offline' }];
    backEnd(() => answers.shift()!);
    await render();
    await fill('decision-who', '8');
    await fill('decision-what', ' Licence ');
    await fill('decision-amount', '12,000');
    await send();
    expect(byTestId('decision-error')?.textContent).toBe('No connection to the server — nothing was sent.');
    await send();
    expect(byTestId('decision-error')?.textContent).toBe("This person can't be asked for a decision in this project.");
    await send();
    const [a, b, c] = sentBodies();
    expect(a).toEqual({ clientRequestId: expect.stringMatching(/^[0-9a-f]{32}$/), projectId: 42, addresseeId: 8, title: 'Licence', amount: '12000.00' });
    expect(b.clientRequestId).toBe(a.clientRequestId);
    expect(c.clientRequestId).not.toBe(a.clientRequestId);
  });

  it('shows a request that did arrive despite an unknown outcome as sent', async () => {
    const arrived = request({ id: 5, title: 'Licence', addressee: { userId: 8, name: 'Bo' } });
    backEnd(() => ({ ok: false, error: 'unknown' }), [request({ id: 4, title: 'Licence', status: 'withdrawn' }), arrived]);
    await render();
    await fill('decision-who', '8');
    await fill('decision-what', 'Licence ');
    await send();
    expect(back.calls.filter((c) => c.name === 'decision_requests').map((c) => c.args)).toContainEqual({ which: 'from_me', projectId: null, status: 'recent' });
    expect(byTestId('decision-sent-title')?.textContent).toBe('Licence · Beta');
    expect(byTestId('decision-error')).toBeNull();
  });
});
