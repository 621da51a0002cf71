import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fakeBackEnd } from '../testing';
import { chatFile, djb2Name, historyDir } from './storage';

afterEach(cleanup);

describe('djb2Name', () => {
  // 5381·33 + 97 = 177670; ·33 + 46 = 5863156; ·33 + 109 = 193484257;
  // ·33 + 100 = 6384980581 ≡ 2090013285 (mod 2^32) = 0x7c931265.
  it.each([
    ['a.md', '7c931265'],
    ['', '1505'],
    // Counted in UTF-16 code units: the emoji is two of them.
    ['Stawki 😀.md', 'b2eb4994'],
  ])('%j → %s', (name, hex) => expect(djb2Name(name)).toBe(hex));
});

describe('where versions and chat live', () => {
  it('uses .editor beside card files (the folder holds the collection’s .config file), else .config', async () => {
    fakeBackEnd((name, args) =>
      name === 'read_local_file' && args.path === '/s/T/c/.config' ? { ok: true, value: '{"id":1}' } : { ok: false, error: 'No such file or directory' },
    );
    expect(await historyDir('/s/T/c/a.md')).toBe('/s/T/c/.editor/history/7c931265');
    expect(await chatFile('/s/T/c/a.md')).toBe('/s/T/c/.editor/chat/a.json');
    expect(await historyDir('/s/T/c/sources/a.md')).toBe('/s/T/c/sources/.config/history/7c931265');
  });
});
