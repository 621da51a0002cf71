import { act, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../../../ui/src/testing';
import { InboxCountsProvider, useInboxCounts } from '../../frame/inboxCounts';
import { createBootstrapStore } from '../curation/bootstrap';
import { StatusPill } from './StatusPill';

afterEach(cleanup);

function store() {
  return createBootstrapStore({
    status: async () => null,
    run: () => new Promise(() => {}),
    listen: async () => () => {},
    errorText: String,
  });
}

// The pill reads the frame's counts, as inside the shell.
function InFrame({ children }: { children: ReactNode }) {
  return <InboxCountsProvider value={useInboxCounts(0)}>{children}</InboxCountsProvider>;
}

async function render(answers: Record<string, Reply>, s = store()) {
  const back = fakeBackEnd((name) => answers[name] ?? { ok: false, error: `not_implemented: ${name}` });
  const onOpenInbox = vi.fn();
  const r = await renderWithProviders(
    <InFrame>
      <StatusPill refreshToken={0} onOpenInbox={onOpenInbox} store={s} />
    </InFrame>,
  );
  await settle();
  const pill = () => r.host.querySelector<HTMLElement>('[data-testid="status-pill"]')!;
  return { back, pill, onOpenInbox, host: r.host };
}

describe('status pill', () => {
  it('counts the Inbox work and the last check; failures count as nothing', async () => {
    const { pill, onOpenInbox } = await render({ inbox_counts: { ok: true, value: { work: 3 } }, friction_last_scan: { ok: true, value: Math.floor(Date.now() / 1000) - 120 } });
    expect(pill().textContent).toBe('3 to review · checked 2 min ago');
    await act(async () => pill().click());
    expect(onOpenInbox).toHaveBeenCalled();
    cleanup();
    const none = await render({});
    expect(none.pill().dataset.running).toBe('0');
    expect(none.pill().textContent).toBe('nothing to review · not checked yet');
  });

  it('spins with the bootstrap text while a project is generated, even with no digest running', async () => {
    const s = store();
    s.start('Gra');
    const { pill, host } = await render({ background_overview: { ok: true, value: { status: { digest_running: false } } } }, s);
    expect(pill().dataset.running).toBe('1');
    expect(host.querySelector('[data-testid="status-pill-spinner"]')).not.toBeNull();
    expect(pill().textContent).toMatch(/^Generating the project “Gra” — /);
    await act(async () => s.progress({ project: 'Gra', stage: 'reading', done: 1, total: 4 }));
    expect(pill().textContent).toBe('Generating the project “Gra” — Reading sessions: 2 of 4…');
    await act(async () => s.done('Gra', null, null));
    expect(pill().dataset.running).toBe('0');
  });
});
