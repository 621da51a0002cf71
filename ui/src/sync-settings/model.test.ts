import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { fakeBackEnd, useLocale } from '../testing';
import type { SyncStatus } from '../../../src-dashboard/api/records';
import { followSyncStatus, saveField, statusLine, type FooterEvent } from './model';

afterEach(() => setTransport(null));

describe('saveField', () => {
  // The record as the window loaded it, and as it is stored by the time the
  // user changes something: another page chose a team, switched curation on
  // and the back end set the server profile meanwhile.
  const LOADED = { dashboard_url: 'https://a.test', sync_dir: '/old', sync_interval_secs: 300, selected_team_id: null, curation_digest: false, backend_profile: null };
  const STORED = { ...LOADED, selected_team_id: 4, curation_digest: true, backend_profile: 'portal' };

  it.each([
    ['sync_dir', '/new'],
    ['sync_interval_secs', 3600],
    ['dashboard_url', 'https://b.test'],
  ] as const)('stores %s over the stored record, keeping what others changed', async (field, value) => {
    const be = fakeBackEnd((name) => ({ ok: true, value: name === 'get_config' ? STORED : null }));
    const saved = await saveField(field, value as never);
    expect(be.calls.map((c) => c.name)).toEqual(['get_config', 'save_config']);
    expect(be.calls[1].args).toEqual({ config: { ...STORED, [field]: value } });
    expect(saved).toEqual({ ...STORED, [field]: value });
  });

  it('saves nothing when the stored record cannot be read', async () => {
    const be = fakeBackEnd((name) => (name === 'get_config' ? { ok: false, error: 'boom' } : { ok: true, value: null }));
    await expect(saveField('sync_dir', '/new')).rejects.toBe('boom');
    expect(be.calls.map((c) => c.name)).toEqual(['get_config']);
  });
});

describe('followSyncStatus', () => {
  const status = (isSyncing: boolean, lastError: string | null = null): SyncStatus => ({ isSyncing, lastSync: null, lastError });

  // Each step is an event, or the answer of the n-th status read (from 0),
  // in the order they happen; `shown` is the footer's status at the end.
  type Step = FooterEvent | { answer: number; with: SyncStatus };
  it.each<[string, Step[], SyncStatus]>([
    ['a started pass shows as syncing', ['sync-started'], status(true)],
    ['a finished pass is read again', ['sync-started', 'sync-complete', { answer: 0, with: status(false) }], status(false)],
    [
      'a manifest error ends the syncing state',
      ['sync-started', 'sync-error', { answer: 0, with: status(false, 'HTTP 500') }],
      status(false, 'HTTP 500'),
    ],
    ['an expired token ends it too', ['sync-started', 'auth-expired', { answer: 0, with: status(false, 'Token expired') }], status(false, 'Token expired')],
    [
      "the load's read answering after the pass started does not undo it",
      ['sync-started', { answer: -1, with: status(false) }],
      status(true),
    ],
    [
      'of two reads, the later one counts whatever order they answer in',
      ['sync-error', 'sync-complete', { answer: 1, with: status(false, 'late') }, { answer: 0, with: status(true) }],
      status(false, 'late'),
    ],
  ])('%s', async (_name, steps, shown) => {
    let current: SyncStatus = { isSyncing: false, lastSync: null, lastError: null };
    const reads: ((s: SyncStatus) => void)[] = [];
    const follower = followSyncStatus(
      (update) => (current = update(current)),
      () => new Promise<SyncStatus>((r) => reads.push(r)),
    );
    // The status read of the page's load is read -1.
    void follower.reread();
    const loadRead = reads.shift()!;
    for (const step of steps) {
      if (typeof step === 'string') follower.event(step);
      else if (step.answer === -1) loadRead(step.with);
      else reads[step.answer](step.with);
      await Promise.resolve();
      await Promise.resolve();
    }
    expect(current).toEqual(shown);
  });
});

describe('statusLine', () => {
  const t = useLocale('en').t;
  it.each<[SyncStatus, string, string | null]>([
    [{ isSyncing: true, lastSync: '2026-12-01T10:00:00Z', lastError: null }, 'Syncing…', null],
    [{ isSyncing: false, lastSync: '2026-12-01T10:00:00Z', lastError: null }, `Last sync: ${new Date('2026-12-01T10:00:00Z').toLocaleString('en', { timeZone: 'UTC' })}`, null],
    [{ isSyncing: false, lastSync: null, lastError: 'HTTP 500' }, 'Not synced yet', 'HTTP 500'],
  ])('%j', (s, text, error) => {
    expect(statusLine(s, t, 'en', 'UTC')).toEqual({ text, error });
  });
});
