import { describe, expect, it } from 'vitest';
import { groupFiles, isViewer, sizeText, viewerGroups } from './model';

const file = (relPath: string) => ({ relPath, sizeBytes: 1, updatedAt: null, lastAuthor: null });

describe('the read-only view', () => {
  it('puts top-level files first, then folders in the language order, files in the answer order', () => {
    const groups = groupFiles([file('zeta/b.md'), file('README.md'), file('Łódź/x.md'), file('alpha/z.md'), file('alpha/sub/a.md'), file('notes.txt')], 'pl');
    expect(groups.map((g) => [g.name, g.files.map((f) => f.rest)])).toEqual([
      ['', ['README.md', 'notes.txt']],
      ['alpha', ['z.md', 'sub/a.md']],
      ['Łódź', ['x.md']],
      ['zeta', ['b.md']],
    ]);
  });

  it.each([
    [0, 'B', '0 B', '0 B'],
    [1023, 'B', '1023 B', '1023 B'],
    [1024, 'KiB', '1,0 KB', '1.0 KB'],
    [2560, 'KiB', '2,5 KB', '2.5 KB'],
    [10 * 1024, 'KiB', '10 KB', '10 KB'],
    [1024 * 1024 - 1, 'KiB', '1024 KB', '1,024 KB'],
    [1024 * 1024, 'MiB', '1,0 MB', '1.0 MB'],
    [5_400_000, 'MiB', '5,1 MB', '5.1 MB'],
  ])('%i bytes (%s) read %s in Polish and %s in English', (bytes, _unit, pl, en) => {
    expect(sizeText(bytes, 'pl')).toBe(pl);
    expect(sizeText(bytes, 'en')).toBe(en);
  });

  it('tells members from viewers and names the groups a viewer sees through once', () => {
    expect(isViewer({ access: 'owner' })).toBe(false);
    expect(isViewer({ access: 'participant' })).toBe(false);
    expect(isViewer({ access: 'group' })).toBe(true);
    expect(viewerGroups({ viewerVia: [{ groupName: 'Design' }, { groupName: 'Ops' }, { groupName: 'Design' }] })).toEqual(['Design', 'Ops']);
  });
});
