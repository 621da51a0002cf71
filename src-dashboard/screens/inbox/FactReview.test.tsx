import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { ReviewView } from '../../api/records';
import type { Plan } from '../../frame/data';
import { FactReview } from './FactReview';
import { fact, review } from './fixtures';

afterEach(cleanup);

let host: HTMLElement;
let back: FakeBackEnd;

async function render(reviews: ReviewView[], plan: Plan = 'free', answers: Record<string, Reply> = {}) {
  back = fakeBackEnd((name) => answers[name] ?? { ok: true, value: null });
  const onChanged = vi.fn();
  host = (await renderWithProviders(<FactReview reviews={reviews} plan={plan} onChanged={onChanged} />)).host;
  await settle();
  return onChanged;
}

async function press(key: string, target: EventTarget = document.body, mods: KeyboardEventInit = {}) {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }));
  });
  await settle();
}
const el = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const focusedKey = () => host.querySelector<HTMLElement>('[data-testid="fact-row"][data-focused="1"]')?.dataset.key ?? null;
const calls = () => back.calls.filter((c) => c.name !== 'desktop_facts_overview').map((c) => [c.name, c.args]);

const three = () => [review('A', { facts: [fact('1'), fact('2')] }), review('B', { facts: [fact('3')] })];

describe('fact review list', () => {
  it('decides the focused row by key and moves on; modifiers and text fields are ignored', async () => {
    const onChanged = await render(three());
    expect(focusedKey()).toBe('A:1');
    await press('a', document.body, { ctrlKey: true });
    const input = document.createElement('input');
    document.body.appendChild(input);
    await press('a', input);
    input.remove();
    expect(calls()).toEqual([]);
    await press('A');
    expect(calls()).toEqual([['decide_session_fact', { id: 'A', key: '1', decision: 'share' }]]);
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(focusedKey()).toBe('A:2');
    await press('j');
    expect(focusedKey()).toBe('B:3');
    await press('k');
    expect(focusedKey()).toBe('A:2');
  });

  it('takes no keys while a hidden pane holds it (another tab in front), and takes them once shown', async () => {
    back = fakeBackEnd(() => ({ ok: true, value: null }));
    const tree = (hidden: boolean) => (
      <div hidden={hidden}>
        <FactReview reviews={three()} plan="free" onChanged={() => {}} />
      </div>
    );
    const r = await renderWithProviders(tree(true));
    host = r.host;
    await settle();
    for (const key of ['a', 'z', 'r', 'u', 'j', 'k']) await press(key);
    expect(calls()).toEqual([]);
    expect(focusedKey()).toBe('A:1');
    await r.rerender(tree(false));
    await settle();
    await press('z');
    expect(calls()).toEqual([['decide_session_fact', { id: 'A', key: '1', decision: 'keep' }]]);
  });

  it('"u" after keep-all undoes the batch and drops the "all kept" line; "u" again undoes the decision before it', async () => {
    await render(three(), 'free', { keep_all_session_facts: { ok: true, value: { batch: 'b1', count: 2 } } });
    await press('z');
    await act(async () => el('fact-keep-all')!.click());
    await settle();
    expect(el('fact-keep-all-line')?.textContent).toContain('all kept');
    await press('u');
    expect(el('fact-keep-all-line')?.textContent).not.toContain('all kept');
    await press('u');
    await press('u');
    expect(calls()).toEqual([
      ['decide_session_fact', { id: 'A', key: '1', decision: 'keep' }],
      ['keep_all_session_facts', {}],
      ['undo_session_batch', { batch: 'b1' }],
      ['undo_session_fact', { id: 'A', key: '1' }],
    ]);
  });

  it('a failure shows above the rows and keeps the stack; decided rows show pill and undo', async () => {
    const kept = { decision: 'share' as const, file: null, at: 1, origin: 'single' as const, batch: null };
    await render([review('A', { project_shared: true, facts: [fact('1', { decision: kept }), fact('2')] })], 'org', {
      decide_session_fact: { ok: false, error: 'fact_decided' },
      desktop_facts_overview: { ok: true, value: { summary: { shared: 2, accepted: 1, pending: 0, returned: 0, rejected: 0 }, projects: 1 } },
    });
    expect(el('fact-handed')?.textContent).toBe('Handed to the company: 2 facts · 1 accepted');
    expect(el('row-pill')?.textContent).toBe('shared · in the project and with the curator');
    expect(el('fact-keep-all')).toBeNull();
    await press('r');
    expect(el('fact-error')?.textContent).toBe('Error: This fact already has a decision.');
    await press('u');
    expect(calls()).toEqual([['decide_session_fact', { id: 'A', key: '2', decision: 'reject' }]]);
  });
});
