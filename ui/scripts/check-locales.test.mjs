// The checker must catch each kind of fault it exists for: run it on a small
// pair of dictionaries, once sound and once with one fault at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const checker = join(dirname(fileURLToPath(import.meta.url)), 'check-locales.mjs');

const schema = {
  namespaces: [['common', 2], ['tray', 1]],
  backendNamespaces: ['tray'],
  backendKeys: [],
  keys: ['common.save', 'common.files', 'tray.quit'],
};
const sound = {
  pl: { common: { save: 'Zapisz', files: '{count, plural, one {# plik} few {# pliki} many {# plików} other {# pliku}}' }, tray: { quit: 'Zakończ' } },
  en: { common: { save: 'Save', files: '{count, plural, one {# file} other {# files}}' }, tray: { quit: 'Quit' } },
};
const givenSound = { 'Settings screen': { 'common.save': { en: 'Save', pl: 'Zapisz' } } };

function run(mutate) {
  const dir = mkdtempSync(join(tmpdir(), 'qvx-locales-'));
  const files = structuredClone({ schema, given: givenSound, ...sound });
  mutate?.(files);
  for (const [name, body] of Object.entries(files)) writeFileSync(join(dir, `${name}.json`), JSON.stringify(body));
  const r = spawnSync(process.execPath, [checker, dir], { encoding: 'utf8' });
  return { ok: r.status === 0, out: r.stderr + r.stdout };
}

test('sound dictionaries pass', () => {
  const r = run();
  assert.ok(r.ok, r.out);
});

const faults = [
  ['a key in one language only', (f) => { f.en.common.extra = 'x'; }, /not in the record|texts, the record/],
  ['a missing key', (f) => { delete f.pl.common.files; }, /missing common.files/],
  ['keys out of order', (f) => { f.pl.common = { files: f.pl.common.files, save: 'Zapisz' }; }, /out of the documented order/],
  ['a namespace count off', (f) => { f.schema.namespaces[0][1] = 3; }, /has 2 texts, the record says 3/],
  ['invalid ICU', (f) => { f.en.common.save = 'Save {'; }, /not a valid ICU/],
  ['Polish category in English', (f) => { f.en.common.files = '{count, plural, one {#} few {#} other {#}}'; }, /category "few"/],
  ['placeholders differ', (f) => { f.pl.common.save = 'Zapisz {name}'; }, /placeholders differ/],
  ['a tag in a back-end text', (f) => { f.pl.tray.quit = '<b>Zakończ</b>'; f.en.tray.quit = '<b>Quit</b>'; }, /may hold no tag/],
  ['raw HTML', (f) => { f.pl.common.save = '<a>Zapisz</a>'; f.en.common.save = '<a>Save</a>'; }, /would need raw HTML/],
  ['a given text changed', (f) => { f.en.common.save = 'Store'; }, /differs from the text of "Settings screen"/],
];
for (const [name, mutate, want] of faults) {
  test(`flags ${name}`, () => {
    const r = run(mutate);
    assert.equal(r.ok, false, `passed although: ${name}`);
    assert.match(r.out, want);
  });
}
