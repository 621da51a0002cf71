// Checks the two dictionaries against each other and against their record:
// the same keys in the documented order and namespace counts, valid ICU
// texts with the plural categories of each language, the same placeholders
// and tags in both languages, no tags in the texts the back end formats, no
// markup beyond the three tags the pages render as elements, the texts
// that screens give unchanged, and a text for every error code the back end
// can return.
//   node scripts/check-locales.mjs [locales folder] [back-end sources folder]
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse, TYPE } from '@formatjs/icu-messageformat-parser';
import { IntlMessageFormat } from 'intl-messageformat';

const here = dirname(fileURLToPath(import.meta.url));
const dir = process.argv[2] ?? join(here, '..', 'locales');
const sourcesDir = process.argv[3] ?? join(here, '..', '..', 'src');
const load = (name) => JSON.parse(readFileSync(join(dir, name), 'utf8'));

const schema = load('schema.json');
const given = load('given.json');
const dicts = { pl: load('pl.json'), en: load('en.json') };
const problems = [];
const problem = (msg) => problems.push(msg);

const ALLOWED_TAGS = new Set(['b', 'n', 'code']);
const PLURAL_KEYS = { en: new Set(['one', 'other']), pl: new Set(['one', 'few', 'many', 'other']) };

function leaves(obj, prefix = '', depth = 0, out = []) {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.push([key, v]);
    else if (v && typeof v === 'object' && !Array.isArray(v) && depth < 3) leaves(v, key, depth + 1, out);
    else problem(`${key}: not a text or too deeply nested`);
  }
  return out;
}

function isBackendKey(key) {
  const ns = key.split('.')[0];
  return schema.backendNamespaces.includes(ns) || schema.backendKeys.includes(key);
}

// Walks a parsed message collecting argument names, tags and problems.
function inspect(elements, lang, key, acc) {
  for (const el of elements) {
    switch (el.type) {
      case TYPE.argument:
      case TYPE.number:
      case TYPE.date:
      case TYPE.time:
        acc.args.add(el.value);
        break;
      case TYPE.select:
        acc.args.add(el.value);
        if (!el.options.other) problem(`${lang} ${key}: select without an "other" branch`);
        for (const opt of Object.values(el.options)) inspect(opt.value, lang, key, acc);
        break;
      case TYPE.plural:
        acc.args.add(el.value);
        if (!el.options.other) problem(`${lang} ${key}: plural without an "other" branch`);
        for (const [sel, opt] of Object.entries(el.options)) {
          if (!sel.startsWith('=') && !PLURAL_KEYS[lang].has(sel))
            problem(`${lang} ${key}: plural category "${sel}" is not one of ${[...PLURAL_KEYS[lang]].join('/')}`);
          inspect(opt.value, lang, key, acc);
        }
        break;
      case TYPE.tag:
        acc.tags.add(el.value);
        if (!ALLOWED_TAGS.has(el.value)) problem(`${lang} ${key}: tag <${el.value}> would need raw HTML`);
        inspect(el.children, lang, key, acc);
        break;
      case TYPE.literal:
        if (/&[a-zA-Z#][a-zA-Z0-9]*;/.test(el.value)) problem(`${lang} ${key}: HTML entity in the text`);
        break;
      default:
        break;
    }
  }
}

function analyse(lang, key, text) {
  const acc = { args: new Set(), tags: new Set() };
  let ast;
  try {
    ast = parse(text);
    new IntlMessageFormat(text, lang);  // the pages' own formatter must accept it too
  } catch (e) {
    problem(`${lang} ${key}: not a valid ICU message (${e.message})`);
    return acc;
  }
  inspect(ast, lang, key, acc);
  if (acc.tags.size && isBackendKey(key)) problem(`${lang} ${key}: the back end formats this text, it may hold no tag`);
  // A lone "<" that is not a tag would be inserted as markup by a careless renderer.
  if (/<(?!\/?(b|n|code)>)/.test(text)) problem(`${lang} ${key}: "<" that is not one of the allowed tags`);
  return acc;
}

const flat = {};
for (const lang of ['pl', 'en']) flat[lang] = leaves(dicts[lang]);

// Keys and their order against the record.
for (const lang of ['pl', 'en']) {
  const keys = flat[lang].map(([k]) => k);
  if (keys.length !== schema.keys.length) problem(`${lang}: ${keys.length} texts, the record lists ${schema.keys.length}`);
  const have = new Set(keys);
  for (const k of schema.keys) if (!have.has(k)) problem(`${lang}: missing ${k}`);
  const want = new Set(schema.keys);
  for (const k of keys) if (!want.has(k)) problem(`${lang}: ${k} is not in the record`);
  const order = keys.filter((k) => want.has(k));
  const expected = schema.keys.filter((k) => have.has(k));
  const firstOff = order.findIndex((k, i) => k !== expected[i]);
  if (firstOff >= 0) problem(`${lang}: keys out of the documented order from ${order[firstOff]}`);
  const nsNames = Object.keys(dicts[lang]);
  const wantNs = schema.namespaces.map(([n]) => n);
  if (nsNames.join(',') !== wantNs.join(',')) problem(`${lang}: namespaces differ from the record's list or order`);
  for (const [ns, count] of schema.namespaces) {
    const n = keys.filter((k) => k.split('.')[0] === ns).length;
    if (n !== count) problem(`${lang}: namespace ${ns} has ${n} texts, the record says ${count}`);
  }
}

// Each text valid, and the same placeholders and tags in both languages.
const en = Object.fromEntries(flat.en);
for (const [key, plText] of flat.pl) {
  if (!(key in en)) continue;
  const a = analyse('pl', key, plText);
  const b = analyse('en', key, en[key]);
  const same = (x, y) => x.size === y.size && [...x].every((v) => y.has(v));
  if (!same(a.args, b.args)) problem(`${key}: placeholders differ (pl: ${[...a.args]} / en: ${[...b.args]})`);
  if (!same(a.tags, b.tags)) problem(`${key}: tags differ (pl: ${[...a.tags]} / en: ${[...b.tags]})`);
}

// Texts that a screen gives stand unchanged.
const pl = Object.fromEntries(flat.pl);
for (const [screen, texts] of Object.entries(given)) {
  for (const [key, t] of Object.entries(texts)) {
    if (t.en != null && en[key] !== t.en) problem(`en ${key}: differs from the text of "${screen}"`);
    if (t.pl != null && pl[key] !== t.pl) problem(`pl ${key}: differs from the text of "${screen}"`);
  }
}

// Error codes of the back end. A code is the literal that opens an
// `err("…")` or `err(std::string("…")` call in a .cpp or .h file, when it is
// a lower-case letter followed by lower-case letters, digits or "_" and the
// literal ends there or goes on with ": " (the code and detail the command
// layer maps to "errors.{code}"). Codes built at run time are not seen.
const ERR_CALL = /\berr\((?:std::string\()?"([a-z][a-z0-9_]*)(?:"|: )/g;

// Codes that never reach a page, so they need no text.
const NEVER_SHOWN = {
  cookies: 'read by the window-shell test driver only',
  curation: 'a malformed curator list in a sync answer, only logged',
  eventfd: 'a change watch that cannot start falls back to polling',
  inotify: 'a change watch that cannot start falls back to polling',
  pipe: 'the single-instance hand-over at start-up, before any page',
};

function sourceFiles(folder, out = []) {
  for (const e of readdirSync(folder, { withFileTypes: true })) {
    const p = join(folder, e.name);
    if (e.isDirectory()) sourceFiles(p, out);
    else if (/\.(cpp|h)$/.test(e.name)) out.push(p);
  }
  return out;
}

const backendCodes = new Map();  // code -> first file that returns it
for (const file of sourceFiles(sourcesDir)) {
  for (const m of readFileSync(file, 'utf8').matchAll(ERR_CALL)) {
    if (!backendCodes.has(m[1])) backendCodes.set(m[1], file.slice(sourcesDir.length + 1));
  }
}
for (const lang of ['pl', 'en']) {
  const errors = dicts[lang].errors ?? {};
  for (const [code, file] of backendCodes) {
    if (!(code in NEVER_SHOWN) && typeof errors[code] !== 'string') problem(`${lang}: no text errors.${code} for the error code ${file} returns`);
  }
}
for (const code of Object.keys(NEVER_SHOWN)) {
  if (!backendCodes.has(code)) console.warn(`check-locales: ${code} is listed as never shown but no longer returned`);
}

if (problems.length) {
  for (const p of problems.slice(0, 200)) console.error(p);
  if (problems.length > 200) console.error(`… and ${problems.length - 200} more`);
  console.error(`check-locales: ${problems.length} problem(s)`);
  process.exit(1);
}
console.log(`check-locales: ${flat.pl.length} texts in each language, all consistent`);
