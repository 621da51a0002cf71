import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../testing';
import { SyncSettings } from './SyncSettings';

const CONFIG = { dashboard_url: 'https://a.test', sync_dir: '/cards', sync_interval_secs: 300, enabled_collection_ids: [6], selected_team_id: null };
const team = (id: number, name: string, collections: [number, string, number][]) => ({
  id,
  name,
  slug: name,
  collections: collections.map(([cid, cname, cardCount]) => ({ id: cid, name: cname, callbackId: `cb-${cid}`, cardCount, status: 'active', lastModified: null })),
});
const TEAMS = [team(3, 'Zespół', [[5, 'Docs', 4], [6, 'Archive', 1]])];
const SYNCED = [
  { team: 'Zespół', name: 'Docs', path: '/w/.quorvance/knowledge/Zespół/Docs', hasObsidianVault: false },
  // Same name under another team: no button for the one above.
  { team: 'Other', name: 'Archive', path: '/w/.quorvance/knowledge/Other/Archive', hasObsidianVault: false },
];

function backEnd(answers: Record<string, unknown> = {}): FakeBackEnd {
  const all: Record<string, unknown> = {
    get_config: CONFIG,
    get_sync_status: { isSyncing: false, lastSync: null, lastError: null },
    fetch_manifest: { teams: TEAMS },
    list_synced_collections: SYNCED,
    is_url_configurable: false,
    ...answers,
  };
  return fakeBackEnd((name): Reply => {
    const a = all[name];
    return a instanceof Error ? { ok: false, error: a.message } : { ok: true, value: a ?? null };
  });
}

let host: HTMLElement;
async function render() {
  ({ host } = await renderWithProviders(<SyncSettings />));
  await settle();
}
const boxes = () => [...host.querySelectorAll<HTMLElement>('[role="checkbox"]')];
const names = (be: FakeBackEnd, name: string) => be.calls.filter((c) => c.name === name).map((c) => c.args);
async function click(el: Element | null | undefined) {
  expect(el).toBeTruthy();
  await act(async () => (el as HTMLElement).click());
  await settle();
}

afterEach(cleanup);

describe('SyncSettings', () => {
  it('saves ticks through set_enabled_collections, never the whole record', async () => {
    const be = backEnd();
    await render();
    expect(boxes().map((b) => [b.textContent, b.getAttribute('aria-checked')])).toEqual([
      ['Docs4 cards', 'false'],
      ['✓Archive1 card', 'true'],
    ]);
    await click(boxes()[0]);
    await click(boxes()[1]);
    expect(names(be, 'set_enabled_collections')).toEqual([{ ids: [6, 5] }, { ids: [5] }]);
    expect(boxes().map((b) => b.getAttribute('aria-checked'))).toEqual(['true', 'false']);
    expect(names(be, 'save_config')).toEqual([]);
    // Toggling starts no pass of its own.
    expect(names(be, 'trigger_sync')).toEqual([]);
  });

  it('labels teams only when there are several, and offers Obsidian for a matching folder only', async () => {
    const be = backEnd({ fetch_manifest: { teams: [...TEAMS, team(4, 'Idle', [[9, 'Empty', 0]])] } });
    await render();
    expect([...host.querySelectorAll('.sw-team-name')].map((e) => e.textContent)).toEqual(['Zespół', 'Idle']);
    const obsidian = host.querySelectorAll('button[title="Open in Obsidian"]');
    expect(obsidian).toHaveLength(1);
    await click(obsidian[0]);
    expect(names(be, 'open_collection_in_obsidian')).toEqual([{ collectionPath: SYNCED[0].path }]);
    expect(names(be, 'set_enabled_collections')).toEqual([]);
  });

  it('shows the address row only when the server may be changed, saving it and signing out', async () => {
    backEnd();
    await render();
    expect(host.querySelector('[data-testid="sw-advanced"]')).toBeNull();
    cleanup();

    const be = backEnd({ is_url_configurable: true, get_config: { ...CONFIG, selected_team_id: 4 } });
    await render();
    const input = host.querySelector<HTMLInputElement>('[data-testid="sw-advanced"] input')!;
    expect(input.value).toBe('https://a.test');
    expect(host.querySelector('[data-testid="sw-advanced"] button')).toBeNull();
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, 'https://b.test');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(host.querySelector('[data-testid="sw-advanced"] button'));
    expect(names(be, 'save_config')).toEqual([{ config: { ...CONFIG, selected_team_id: 4, dashboard_url: 'https://b.test' } }]);
    expect(be.calls.map((c) => c.name).slice(-1)).toEqual(['logout']);
  });

  it('gives the sync button back when a pass ends in an error', async () => {
    let status = { isSyncing: false, lastSync: null as string | null, lastError: null as string | null };
    const be = fakeBackEnd((name): Reply => {
      const values: Record<string, unknown> = { get_config: CONFIG, get_sync_status: status, fetch_manifest: { teams: TEAMS }, list_synced_collections: [] };
      return { ok: true, value: values[name] ?? null };
    });
    await render();
    const button = () => [...host.querySelectorAll('button')].find((b) => b.textContent === 'Sync now')!;
    await click(button());
    expect(names(be, 'trigger_sync')).toEqual([{}]);
    await act(async () => be.emit({ event: 'sync-started', payload: null }));
    await settle();
    expect(button().disabled).toBe(true);
    expect(host.querySelector('[data-testid="sw-status"]')!.textContent).toBe('Syncing…');
    status = { isSyncing: false, lastSync: null, lastError: 'HTTP 500' };
    await act(async () => be.emit({ event: 'sync-error', payload: 'HTTP 500' }));
    await settle();
    expect(button().disabled).toBe(false);
    expect(host.querySelector('[data-testid="sw-status"]')!.textContent).toBe('Not synced yet — HTTP 500');
  });
});
