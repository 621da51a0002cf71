import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import { KnowledgeSourcesCard } from './KnowledgeSourcesCard';

const col = (id: number, name: string, cardCount: number, status = 'processed') => ({ id, name, callbackId: `cb-${id}`, cardCount, status, lastModified: null });
const TEAMS = [{ id: 3, name: 'Zespół', slug: 'zespol', collections: [col(5, 'Docs', 4, 'processing'), col(6, 'Archive', 1, '')] }];

// Every answer at once, except those the test holds back in `held`.
function backEnd(answers: Record<string, Reply>, held: Record<string, Promise<Reply>> = {}): FakeBackEnd {
  return fakeBackEnd(((name: string) => held[name] ?? answers[name] ?? { ok: true, value: null }) as unknown as (name: string) => Reply);
}

let host: HTMLElement;
const boxes = () => [...host.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
const byId = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);

afterEach(cleanup);

describe('KnowledgeSourcesCard', () => {
  const base = { get_config: { ok: true, value: { enabled_collection_ids: [6] } }, fetch_manifest: { ok: true, value: { teams: TEAMS } } } as Record<string, Reply>;

  it('keeps the boxes disabled from the tick until the pass has answered', async () => {
    let passDone!: (r: Reply) => void;
    const be = backEnd(base, { trigger_sync: new Promise<Reply>((r) => (passDone = r)) });
    const changed = vi.fn();
    ({ host } = await renderWithProviders(<KnowledgeSourcesCard onKnowledgeChanged={changed} />));
    await settle();
    const rows = boxes().map((b) => b.closest('.mantine-Checkbox-root')?.textContent);
    expect(rows).toEqual(['Docs 4 cards · processing', 'Archive 1 card']);
    expect(host.textContent).not.toContain('Zespół');

    await act(async () => boxes()[0].click());
    await settle();
    expect(be.calls.filter((c) => c.name === 'set_enabled_collections').map((c) => c.args)).toEqual([{ ids: [6, 5] }]);
    expect(boxes().map((b) => b.disabled)).toEqual([true, true]);
    expect(host.textContent).toContain('Syncing cards…');
    // A click while the change runs is not a second change.
    await act(async () => boxes()[1].click());
    expect(be.calls.filter((c) => c.name === 'set_enabled_collections')).toHaveLength(1);

    await act(async () => passDone({ ok: true, value: null }));
    await settle();
    expect(boxes().map((b) => [b.checked, b.disabled])).toEqual([
      [true, false],
      [true, false],
    ]);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('shows a failed change like a failed load, keeps the boxes as they were and starts no pass', async () => {
    const be = backEnd({ ...base, set_enabled_collections: { ok: false, error: 'config_write_failed: disk full' } });
    ({ host } = await renderWithProviders(<KnowledgeSourcesCard />));
    await settle();
    await act(async () => boxes()[1].click());
    await settle();
    expect(byId('knowledge-error')?.textContent).toContain("Couldn't load the sources.");
    expect(byId('knowledge-error')?.textContent).toContain('disk full');
    expect(boxes().map((b) => [b.checked, b.disabled])).toEqual([
      [false, false],
      [true, false],
    ]);
    expect(be.calls.map((c) => c.name)).not.toContain('trigger_sync');
  });
});
