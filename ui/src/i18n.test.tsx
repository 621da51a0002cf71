import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { createTranslator, loadDictionary, loadTexts, LOCALE_STORAGE_KEY, readLocale } from './i18n';
import { dictionaries } from './testing';

const pl = createTranslator('pl', dictionaries.pl);
const en = createTranslator('en', dictionaries.en);

describe('translator', () => {
  it.each([
    [en, 'time.daysAgo', 1, '1 day ago'],
    [en, 'time.daysAgo', 3, '3 days ago'],
    [pl, 'tray.pendingFacts', 1, 'Z sesji: 1 fakt do udostępnienia'],
    [pl, 'tray.pendingFacts', 3, 'Z sesji: 3 fakty do udostępnienia'],
    [pl, 'tray.pendingFacts', 22, 'Z sesji: 22 fakty do udostępnienia'],
    // No "many" branch: 5 and 12 fall back to "other".
    [pl, 'tray.pendingFacts', 5, 'Z sesji: 5 faktów do udostępnienia'],
    [pl, 'tray.pendingFacts', 12, 'Z sesji: 12 faktów do udostępnienia'],
  ])('plural %#: %s with %i', (tr, key, count, text) => {
    expect(tr.t(key, { count, n: count })).toBe(text);
  });

  it('leaves a missing argument empty', () => {
    expect(pl.t('tray.curation', { count: 3 })).toBe('Kuracja wiedzy: 3 projekty');
    expect(en.t('tray.curation', { count: 1, last: ' · summary 5 min ago' })).toBe('Knowledge curation: 1 project · summary 5 min ago');
  });

  it('returns the key itself for a missing key or one naming a namespace', () => {
    expect(en.t('tray.noSuchKey')).toBe('tray.noSuchKey');
    expect(en.t('tray')).toBe('tray');
    expect(en.has('tray')).toBe(false);
    expect(en.has('tray.quit')).toBe(true);
    expect(renderToStaticMarkup(<>{en.rich('nope.key')}</>)).toBe('nope.key');
  });

  it('keeps apostrophes as plain characters', () => {
    expect(en.t('common.undoFailed', { message: 'gone' })).toBe("Couldn't undo: gone");
    expect(en.format("it's {x} o'clock", { x: 5 })).toBe("it's 5 o'clock");
    expect(en.format("'{x}'", { x: 'q' })).toBe("'q'");
  });

  it('renders the tags as elements and arguments as text', () => {
    expect(renderToStaticMarkup(<>{en.rich('today.inInbox', { count: 4 })}</>)).toBe('<span class="qvx-n">4</span> in the Inbox');
    expect(renderToStaticMarkup(<>{pl.rich('syncCard.text')}</>)).toContain('jako plik <code>.conflict</code>.');
    const hostile = '<img src=x onerror=alert(1)>';
    const html = renderToStaticMarkup(<>{en.rich('today.inInbox', { count: hostile })}</>);
    expect(html).toBe('<span class="qvx-n">&lt;img src=x onerror=alert(1)&gt;</span> in the Inbox');
  });

  it('drops the tags in plain text', () => {
    expect(en.t('today.inInbox', { count: 4 })).toBe('4 in the Inbox');
  });

  it('joins lists in the language', () => {
    expect(pl.list(['Ala', 'Ola', 'Ela'])).toBe('Ala, Ola i Ela');
    expect(en.list(['Ann', 'Bob'])).toBe('Ann and Bob');
    expect(en.list(['Ann'])).toBe('Ann');
  });

  it('joins lists with common.listAnd where the platform has no list formatter', () => {
    const saved = Intl.ListFormat;
    try {
      (Intl as { ListFormat?: unknown }).ListFormat = undefined;
      expect(createTranslator('pl', dictionaries.pl).list(['Ala', 'Ola', 'Ela'])).toBe('Ala, Ola i Ela');
      expect(createTranslator('en', dictionaries.en).list(['Ann', 'Bob'])).toBe('Ann and Bob');
    } finally {
      (Intl as { ListFormat?: unknown }).ListFormat = saved;
    }
  });
});

describe('readLocale', () => {
  const store = (value: string | null | Error) =>
    ({
      getItem: (k: string) => {
        if (value instanceof Error) throw value;
        return k === LOCALE_STORAGE_KEY ? value : null;
      },
    }) as unknown as Storage;

  it.each([
    ['en', 'en'],
    ['pl', 'pl'],
    [null, 'pl'],
    ['de', 'pl'],
    ['EN', 'pl'],
    [new Error('denied'), 'pl'],
  ])('%s gives %s', (stored, locale) => {
    expect(readLocale(store(stored))).toBe(locale);
  });
});

describe('text parts', () => {
  it('starts with the named parts and adds the others to the same translator', async () => {
    const messages = await loadDictionary('pl', ['first']);
    const tr = createTranslator('pl', messages);
    expect(tr.t('today.show')).toBe(pl.t('today.show'));
    expect(tr.has('settings.title')).toBe(false);
    await Promise.all([loadTexts(['settings', 'backends']), loadTexts(['settings'])]);
    expect(tr.t('settings.title')).toBe(pl.t('settings.title'));
    expect(tr.has('backendCard.portal')).toBe(true);
    // Texts of other pages stay out of the dashboard's dictionary.
    expect(tr.has('tray.curation')).toBe(false);
    await expect(loadTexts(['noSuchPart'])).rejects.toThrow('noSuchPart');
  });

  it('holds every text of the language once all parts are in', async () => {
    const { textParts } = await import('virtual:qvx-texts');
    const messages = await loadDictionary('en', textParts);
    expect(messages).toEqual(dictionaries.en);
    // A page started with the whole dictionary has nothing more to load.
    expect(await loadDictionary('en')).toEqual(dictionaries.en);
    await expect(loadTexts(['noSuchPart'])).resolves.toBeUndefined();
  });
});
