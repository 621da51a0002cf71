import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fakeBackEnd } from '../testing';
import { fileStore } from './files';
import { loadEntries, MAX_VERSIONS, recordVersion, versionDate, type VersionEntry } from './versions';

const CARD = '/s/T/c/a.md';
const DIR = '/s/T/c/.editor/history/7c931265';

// The file commands over a map of paths to texts.
function diskBackEnd() {
  const disk = new Map<string, string>([['/s/T/c/.config', '{"id":1}']]);
  const deleted: string[] = [];
  fakeBackEnd((name, args) => {
    const path = args.path as string;
    if (name === 'read_local_file') return disk.has(path) ? { ok: true, value: disk.get(path) } : { ok: false, error: 'No such file or directory' };
    if (name === 'write_local_file') disk.set(path, args.content as string);
    if (name === 'delete_local_file') {
      deleted.push(path);
      disk.delete(path);
    }
    return { ok: true, value: null };
  });
  return { disk, deleted };
}

const entries = () => loadEntries(fileStore, DIR);
const save = (text: string, source: VersionEntry['source'] = 'user.save', label = 'Auto-save') =>
  recordVersion(fileStore, CARD, text, source, label, Date.now());

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T10:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
  cleanup();
});

describe('recordVersion', () => {
  it('coalesces saves within 10 s, starts a new version after, skips unchanged text', async () => {
    const { disk } = diskBackEnd();
    const t0 = Date.now();
    await save('one');
    vi.advanceTimersByTime(3_000);
    await save('two');
    let list = await entries();
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ timestamp: t0 + 3_000, source: 'user.save', label: 'Auto-save' });
    expect(disk.get(`${DIR}/${list[0].id}`)).toBe('two');
    expect(list[0].id).toMatch(/^[0-9a-z]{1,4}\.md$/);

    vi.advanceTimersByTime(12_000);
    await save('three');
    vi.advanceTimersByTime(1_000);
    await save('three');  // unchanged: nothing, not even a new time
    list = await entries();
    expect(list.map((e) => e.timestamp)).toEqual([t0 + 15_000, t0 + 3_000]);
    expect(disk.get(`${DIR}/${list[0].id}`)).toBe('three');

    // Another source within the 10 s is a version of its own.
    await save('four', 'ai.apply', 'AI edit accepted');
    list = await entries();
    expect(list.map((e) => e.source)).toEqual(['ai.apply', 'user.save', 'user.save']);

    const file = JSON.parse(disk.get(`${DIR}/entries.json`)!);
    expect(Object.keys(file)).toEqual(['resource', 'entries']);
    expect(file.resource).toBe(CARD);
    expect(Object.keys(file.entries[0])).toEqual(['id', 'timestamp', 'source', 'label']);
    expect(disk.get(`${DIR}/entries.json`)).toContain('\n  "entries": [');
  });

  it('keeps 50: the 51st drops the oldest entry and deletes its text', async () => {
    const { disk, deleted } = diskBackEnd();
    for (let i = 0; i < MAX_VERSIONS; i++) {
      await save(`v${i}`);
      vi.advanceTimersByTime(11_000);
    }
    const oldest = (await entries()).at(-1)!;
    expect(disk.get(`${DIR}/${oldest.id}`)).toBe('v0');
    await save('v50');
    const list = await entries();
    expect(list).toHaveLength(MAX_VERSIONS);
    expect(list.some((e) => e.id === oldest.id)).toBe(false);
    expect(deleted).toEqual([`${DIR}/${oldest.id}`]);
    expect(new Set(list.map((e) => e.id)).size).toBe(MAX_VERSIONS);
  });

  it('reads a missing, empty or broken entries.json as no versions', async () => {
    const { disk } = diskBackEnd();
    expect(await entries()).toEqual([]);
    for (const text of ['', '{', '[]', '{"entries":[{"id":"../x"}]}']) {
      disk.set(`${DIR}/entries.json`, text);
      expect(await entries()).toEqual([]);
    }
    await save('after');
    expect(await entries()).toHaveLength(1);
  });
});

describe('versionDate', () => {
  const t = (key: string, args?: Record<string, unknown>) => `${key}(${args?.time})`;
  const now = Date.parse('2026-12-16T10:00:00Z');
  it.each([
    [Date.parse('2026-12-16T08:05:00Z'), 'en', 'editor.today(08:05)'],
    [Date.parse('2026-12-15T23:59:00Z'), 'pl', 'editor.yesterday(23:59)'],
    [Date.parse('2026-11-03T07:30:00Z'), 'en', 'Nov 3, 07:30'],
  ])('%s in %s', (ts, locale, shown) => expect(versionDate(ts, now, locale, 'UTC', t)).toBe(shown));
});
