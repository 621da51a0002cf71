import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd, type Rendered } from '../../../ui/src/testing';
import { BackgroundLabel, UlvoNotice } from './UlvoNotice';

const NOTICE = { enabled: true, mode: 'ulvo', notice: true, noticeShown: false };

type Answers = Record<string, (args: Record<string, unknown>) => Reply>;

function backEnd(answers: Answers): FakeBackEnd {
  return fakeBackEnd((name, args) => (answers[name] ? answers[name](args) : { ok: true, value: null }));
}

let view: Rendered;
let host: HTMLElement;
let visibility: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });

async function render(node: React.ReactNode) {
  view = await renderWithProviders(node);
  host = view.host;
  await settle();
}

const el = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const names = (be: FakeBackEnd) => be.calls.map((c) => c.name);

async function click(id: string) {
  expect(el(id)).not.toBeNull();
  await act(async () => el(id)!.click());
  await settle();
}

afterEach(() => {
  cleanup();
  visibility = 'visible';
});

describe('background-analysis notice', () => {
  it('is marked shown only once the window is visible, retried until it answers true', async () => {
    visibility = 'hidden';
    let answers = [{ ok: false, error: 'io' } as Reply, { ok: true, value: true } as Reply];
    const be = backEnd({ ulvo_status: () => ({ ok: true, value: NOTICE }), mark_ulvo_notice_shown: () => answers.shift()! });
    await render(<UlvoNotice />);
    expect(el('ulvo-notice')?.textContent).toContain('short fragments go to servers in the USA');
    expect(names(be)).not.toContain('mark_ulvo_notice_shown');

    visibility = 'visible';
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    await settle();
    expect(names(be).filter((n) => n === 'mark_ulvo_notice_shown')).toHaveLength(1); // failed: no status reload
    expect(names(be).filter((n) => n === 'ulvo_status')).toHaveLength(1);

    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle();
    expect(names(be).filter((n) => n === 'mark_ulvo_notice_shown')).toHaveLength(2);
    expect(names(be).filter((n) => n === 'ulvo_status')).toHaveLength(2);
    answers = [];
  });

  it('turns the service off to "agent" and says so; a failure keeps the notice with its error', async () => {
    let fail = true;
    const be = backEnd({
      ulvo_status: () => ({ ok: true, value: { ...NOTICE, noticeShown: true } }),
      set_background_analysis: () => (fail ? { ok: false, error: 'disk full' } : { ok: true, value: null }),
    });
    await render(<UlvoNotice />);
    await click('ulvo-notice-turn-off');
    expect(el('ulvo-notice-failed')?.textContent).toBe("Couldn't turn Ulvo off — try in Settings.");
    expect((el('ulvo-notice-turn-off') as HTMLButtonElement).disabled).toBe(false);
    expect(names(be)).not.toContain('dismiss_ulvo_notice');

    fail = false;
    await click('ulvo-notice-turn-off');
    expect(be.calls.filter((c) => c.name === 'set_background_analysis').map((c) => c.args)).toEqual([{ mode: 'agent' }, { mode: 'agent' }]);
    expect(names(be)).toContain('dismiss_ulvo_notice');
    expect(el('ulvo-notice')).toBeNull();
    expect(el('ulvo-notice-off')?.textContent).toContain('Ulvo is off');
  });

  it('hides at once on "Got it" and shows nothing without a notice or a status', async () => {
    const be = backEnd({ ulvo_status: () => ({ ok: true, value: { ...NOTICE, noticeShown: true } }) });
    await render(<UlvoNotice />);
    await click('ulvo-notice-understood');
    expect(el('ulvo-notice')).toBeNull();
    expect(el('ulvo-notice-off')).toBeNull();
    expect(names(be)).toContain('dismiss_ulvo_notice');
    expect(names(be)).not.toContain('set_background_analysis');

    view.unmount();
    backEnd({ ulvo_status: () => ({ ok: false, error: 'offline' }) });
    await render(<UlvoNotice />);
    expect(host.querySelector('[data-testid^="ulvo-notice"]')).toBeNull();
  });
});

describe('rail slot', () => {
  it('shows the compact notice off Today, else the analysis label', async () => {
    let status: Record<string, unknown> = { ...NOTICE, noticeShown: true };
    const be = backEnd({ ulvo_status: () => ({ ok: true, value: status }) });
    await render(<BackgroundLabel refreshToken={0} onToday={false} />);
    expect(el('ulvo-notice')?.hasAttribute('data-compact')).toBe(true);

    view.unmount();
    await render(<BackgroundLabel refreshToken={0} onToday />);
    expect(el('ulvo-notice')).toBeNull();
    expect(el('background-label')?.textContent).toBe('Background analysis: Ulvo');

    status = { enabled: false, mode: 'ulvo', reason: 'rate_limited' };
    await act(async () => be.emit({ event: 'background-changed', payload: null }));
    await settle();
    expect(el('background-label')?.textContent).toBe('Background analysis: Ulvo paused');
  });
});
