import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../ui/src/bridge';
import { setTransport } from '../../ui/src/bridge';
import { setActiveTranslator } from '../../ui/src/i18n';
import { fakeBackEnd, useLocale } from '../../ui/src/testing';
import { setPrefStore } from './prefs';
import { startTeamSync, vembleKeys, vembleSyncAll, type TeamSync } from './teamSync';

function memoryStore() {
  const m = new Map<string, string>();
  return { m, store: { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) } };
}

// A back end with two live projects and one archived; each vemble_sync
// answer waits `syncMs` of (fake) time.
function backEnd(opts: { enabled: boolean; syncMs?: number }) {
  const folders = [
    { name: 'A', path: '/w/A', isProject: true, status: 'active' },
    { name: 'Old', path: '/w/Old', isProject: true, status: 'archived' },
    { name: 'B', path: '/w/B', isProject: true, status: 'planning' },
  ];
  let inFlight = 0;
  const stats = { most: 0 };
  const be = fakeBackEnd((name) => {
    if (name === 'get_config') return { ok: true, value: { vemble_sync_enabled: opts.enabled } };
    if (name === 'workspace_folders') return { ok: true, value: folders };
    if (name === 'vemble_sync') {
      inFlight++;
      stats.most = Math.max(stats.most, inFlight);
      return new Promise<Reply>((r) =>
        setTimeout(() => {
          inFlight--;
          r({ ok: true, value: { uploaded: 1, downloaded: 0, deleted: 0, conflicts: 1, errors: [] } });
        }, opts.syncMs ?? 0),
      ) as unknown as Reply;
    }
    return { ok: false, error: `not_implemented: ${name}` };
  });
  const syncs = () => be.calls.filter((c) => c.name === 'vemble_sync').map((c) => c.args.project);
  return { be, syncs, stats };
}

describe('team synchronisation loop', () => {
  let loop: TeamSync | null = null;
  let mem: ReturnType<typeof memoryStore>;
  beforeEach(() => {
    vi.useFakeTimers();
    mem = memoryStore();
    setPrefStore(mem.store);
  });
  afterEach(() => {
    loop?.stop();
    loop = null;
    vi.useRealTimers();
    setTransport(null);
    setPrefStore(undefined);
  });

  it('syncs the live projects at start, then once 4 s after the last of a burst of changes', async () => {
    const { syncs } = backEnd({ enabled: true });
    const statuses: string[] = [];
    loop = startTeamSync('/w', { emit: (n) => statuses.push(n), now: () => 1234 });
    await vi.advanceTimersByTimeAsync(10);
    expect(syncs()).toEqual(['/w/A', '/w/B']);
    expect(mem.m.get('qvx.vembleLastSync:/w')).toBe('1234');
    expect(mem.m.get('qvx.vembleConflicts:/w')).toBe('2');
    expect(statuses).toEqual(['vemble-status']);

    // Ten events one second apart: nothing until 4 s after the last.
    for (let i = 0; i < 10; i++) {
      loop.filesChanged();
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(syncs()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2999);
    expect(syncs()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10);
    expect(syncs()).toHaveLength(4);
    expect(statuses).toHaveLength(2);
  });

  it('runs one pass at a time; triggers during a pass give exactly one more', async () => {
    const { syncs, stats } = backEnd({ enabled: true, syncMs: 5000 });
    loop = startTeamSync('/w', { emit: () => {} });
    await vi.advanceTimersByTimeAsync(100);
    void loop.trigger();
    void loop.trigger();
    void loop.trigger();
    await vi.advanceTimersByTimeAsync(8_900); // t = 9 s: the first pass, both projects
    expect(syncs()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10_000); // t = 19 s: the one repeat
    expect(syncs()).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(30_000); // t = 49 s: nothing more
    expect(syncs()).toHaveLength(4);
    expect(stats.most).toBe(1);
    await vi.advanceTimersByTimeAsync(12_000); // the 60-second trigger
    expect(syncs().length).toBeGreaterThan(4);
  });

  it('makes no vemble_sync call while the setting is off, and stores nothing', async () => {
    const { be, syncs } = backEnd({ enabled: false });
    loop = startTeamSync('/w', { emit: () => {} });
    loop.filesChanged();
    await vi.advanceTimersByTimeAsync(130_000);
    expect(syncs()).toEqual([]);
    expect(be.calls.filter((c) => c.name === 'get_config').length).toBeGreaterThanOrEqual(3);
    expect(mem.m.size).toBe(0);
  });

  it('ends the run at a failed pass, without the pass a trigger asked for meanwhile', async () => {
    const be = fakeBackEnd((name) =>
      name === 'get_config'
        ? { ok: true, value: { vemble_sync_enabled: true } }
        : (new Promise<Reply>((r) => setTimeout(() => r({ ok: false, error: 'no_workspace' }), 5000)) as unknown as Reply),
    );
    loop = startTeamSync('/w', { emit: () => {} });
    await vi.advanceTimersByTimeAsync(100);
    void loop.trigger();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(be.calls.filter((c) => c.name === 'workspace_folders')).toHaveLength(1);
    expect(mem.m.size).toBe(0);
  });

  it('stores nothing after a failed pass and stops its timers', async () => {
    const be = fakeBackEnd((name) =>
      name === 'get_config' ? { ok: true, value: { vemble_sync_enabled: true } } : { ok: false, error: 'no_workspace' },
    );
    loop = startTeamSync('/w', { emit: () => {} });
    await vi.advanceTimersByTimeAsync(10);
    expect(mem.m.size).toBe(0);
    loop.stop();
    const before = be.calls.length;
    loop.filesChanged();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(be.calls.length).toBe(before);
  });
});

describe('one pass over the workspace', () => {
  afterEach(() => {
    setTransport(null);
    setActiveTranslator(null);
  });

  it('keeps its last run under the workspace folder', () => {
    expect(vembleKeys()).toEqual({ lastSync: 'qvx.vembleLastSync', conflicts: 'qvx.vembleConflicts' });
    expect(vembleKeys('/w')).toEqual({ lastSync: 'qvx.vembleLastSync:/w', conflicts: 'qvx.vembleConflicts:/w' });
  });

  it('syncs every live project and lists failures by project', async () => {
    useLocale('en');
    const folders = [
      { name: 'A', path: '/w/A', isProject: true, status: 'active' },
      { name: 'notes', path: '/w/notes', isProject: false, status: null },
      { name: 'B', path: '/w/B', isProject: true, status: 'done' },
      { name: 'Old', path: '/w/Old', isProject: true, status: 'archived' },
      { name: 'C', path: '/w/C', isProject: true, status: null },
    ];
    const be = fakeBackEnd((name, args) => {
      if (name === 'workspace_folders') return { ok: true, value: folders };
      if (args.project === '/w/B') return { ok: false, error: 'not_signed_in' };
      const errors = args.project === '/w/C' ? ['x.md: upload failed'] : [];
      return { ok: true, value: { uploaded: 1, downloaded: 2, deleted: 0, conflicts: 1, errors } };
    });
    const { report, errors } = await vembleSyncAll();
    expect(be.calls.map((c) => c.args.project ?? c.name)).toEqual(['workspace_folders', '/w/A', '/w/B', '/w/C']);
    expect(report).toEqual({
      uploaded: 2, downloaded: 4, deleted: 0, conflicts: 2,
      errors: ['B: No connected account — connect it in Settings.', 'C/x.md: upload failed'],
    });
    expect(errors).toEqual(report.errors);
  });
});
