import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../../../ui/src/testing';
import { InboxFactsLine } from './FactsLine';

afterEach(() => cleanup());
const ORG = { teams: [{ id: 3, name: 'Acme', slug: 'acme' }] };

async function line(identity: { teams: { id: number; name: string; slug: string }[] } | null, reply: Reply) {
  const be = fakeBackEnd(() => reply);
  await renderWithProviders(<InboxFactsLine identity={identity} />);
  await settle();
  return { be, el: document.querySelector<HTMLElement>('[data-testid="inbox-facts-line"]') };
}

describe('the Inbox facts line', () => {
  it('sums what the shared projects handed over, counts in the monospace font', async () => {
    const { el } = await line(ORG, { ok: true, value: { summary: { shared: 12, accepted: 10, pending: 2, rejected: 0, returned: 0 }, projects: 2 } });
    expect(el?.textContent).toBe('Handed to the company: 12 facts · 10 accepted, 2 with the curator');
    expect([...el!.querySelectorAll('span[style]')].map((s) => s.textContent)).toEqual(['12', '10', '2']);
  });

  it.each([
    ['a null overview', ORG, { ok: true, value: null } as Reply],
    ['a failure', ORG, { ok: false, error: 'Unauthorized' } as Reply],
  ])('shows nothing after %s', async (_what, identity, reply) => {
    expect((await line(identity, reply)).el).toBeNull();
  });

  it('does not ask for a user without a team', async () => {
    const { be, el } = await line({ teams: [] }, { ok: true, value: null });
    expect(el).toBeNull();
    expect(be.calls).toEqual([]);
  });
});
