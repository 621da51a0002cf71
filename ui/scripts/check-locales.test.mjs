// The checker must catch each kind of fault it exists for: run it on a small
// pair of dictionaries, once sound and once with one fault at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const checker = join(dirname(fileURLToPath(import.meta.url)), 'check-locales.mjs');

const schema = {
  namespaces: [['common', 2], ['tray', 1], ['errors', 1]],
  backendNamespaces: ['tray'],
  backendKeys: [],
  keys: ['common.save', 'common.files', 'tray.quit', 'errors.note_gone'],
};
const sound = {
  pl: { common: { save: 'Zapisz', files: '{count, plural, one {# plik} few {# pliki} many {# plików} other {# pliku}}' }, tray: { quit: 'Zakończ' }, errors: { note_gone: 'Notatki już nie ma: {detail}' } },
  en: { common: { save: 'Save', files: '{count, plural, one {# file} other {# files}}' }, tray: { quit: 'Quit' }, errors: { note_gone: 'The note is gone: {detail}' } },
};
// Back-end sources: codes with and without a detail, a sentence (no code),
// a code built at run time, and one that never reaches a page.
const sources = {
  'notes.cpp': [
    'if (!p) return err("note_gone");',
    'return err(std::string("note_gone: ") + name);',
    'return err("Brak wybranego workspace");',
    'return err(code);',
    'return err("cookies: no answer");',
    'return some_err("not_a_call");',
  ].join('\n'),
};
const givenSound = { 'Settings screen': { 'common.save': { en: 'Save', pl: 'Zapisz' } } };

function run(mutate) {
  const dir = mkdtempSync(join(tmpdir(), 'qvx-locales-'));
  const files = structuredClone({ schema, given: givenSound, ...sound, sources });
  mutate?.(files);
  const src = join(dir, 'src', 'notes');
  mkdirSync(src, { recursive: true });
  for (const [name, body] of Object.entries(files.sources)) writeFileSync(join(src, name), body);
  delete files.sources;
  for (const [name, body] of Object.entries(files)) writeFileSync(join(dir, `${name}.json`), JSON.stringify(body));
  const r = spawnSync(process.execPath, [checker, dir, join(dir, 'src')], { encoding: 'utf8' });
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
  ['a back-end code without a text', (f) => { f.sources['tasks.h'] = 'return err(std::string("disk_full: ") + e);'; }, /en: no text errors\.disk_full for the error code notes\/tasks\.h returns/],
  ['a back-end code with a text in one language only', (f) => {
    f.sources['x.cpp'] = 'return err("task_gone: " + t);';
    f.pl.errors = { note_gone: f.pl.errors.note_gone, task_gone: 'Zadania nie ma: {detail}' };
  }, /en: no text errors\.task_gone/],
];
for (const [name, mutate, want] of faults) {
  test(`flags ${name}`, () => {
    const r = run(mutate);
    assert.equal(r.ok, false, `passed although: ${name}`);
    assert.match(r.out, want);
  });
}
