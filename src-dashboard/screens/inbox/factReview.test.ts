import { afterEach, describe, expect, it } from 'vitest';
import { setActiveTranslator } from '../../../ui/src/i18n';
import { useLocale } from '../../../ui/src/testing';
import type { FactDecision } from '../../api/records';
import { fact, review } from './fixtures';
import {
  correctionsText,
  dropLinks,
  effectKey,
  expiryDays,
  factRows,
  focusIndex,
  handedText,
  keyAction,
  pillKey,
  shareLabelKey,
  shorten,
  similarKey,
  stepFocus,
  variantOf,
} from './factReview';

afterEach(() => setActiveTranslator(null));

const kept: FactDecision = { decision: 'keep', file: null, at: 1, origin: 'single', batch: null };

describe('focus', () => {
  const rows = factRows([review('A', { facts: [fact('1', { decision: kept }), fact('2'), fact('3', { decision: kept }), fact('4')] }), review('B', { facts: [fact('5', { decision: kept })] })]);

  it('starts on the first undecided row and skips decided ones both ways', () => {
    expect(focusIndex(rows, null)).toBe(1);
    expect(focusIndex(rows, 'A:4')).toBe(3);
    expect(focusIndex(rows, 'gone')).toBe(1);
    expect(stepFocus(rows, 1, 1)).toBe(3);
    expect(stepFocus(rows, 3, 1)).toBe(3);
    expect(stepFocus(rows, 3, -1)).toBe(1);
    expect(stepFocus(rows, 1, -1)).toBe(1);
    expect(stepFocus(rows, 99, -1)).toBe(3);
  });

  it('with nothing undecided the first row holds the focus and nothing moves it', () => {
    const done = factRows([review('A', { facts: [fact('1', { decision: kept }), fact('2', { decision: kept })] })]);
    expect(focusIndex(done, null)).toBe(0);
    expect(stepFocus(done, 0, 1)).toBe(0);
    expect(stepFocus(done, 0, -1)).toBe(0);
    expect(expiryDays(done)).toBeNull();
  });

  it('expiry is the smallest days left among undecided rows', () => {
    expect(expiryDays(factRows([review('A', { days_left: 3, facts: [fact('1', { decision: kept })] }), review('B', { days_left: 5, facts: [fact('2')] })]))).toBe(5);
  });
});

describe('keys', () => {
  const input = document.createElement('input');
  const area = document.createElement('textarea');
  const select = document.createElement('select');
  const editable = document.createElement('div');
  editable.contentEditable = 'true';
  Object.defineProperty(editable, 'isContentEditable', { value: true });
  const plain = document.createElement('div');

  it.each([
    ['j', {}, plain, 'next'],
    ['K', {}, plain, 'prev'],
    ['a', {}, plain, 'share'],
    ['Z', {}, plain, 'keep'],
    ['r', {}, plain, 'reject'],
    ['u', {}, plain, 'undo'],
    ['x', {}, plain, null],
    ['a', { metaKey: true }, plain, null],
    ['a', { ctrlKey: true }, plain, null],
    ['u', { altKey: true }, plain, null],
    ['A', { shiftKey: true }, plain, 'share'],
    ['a', {}, input, null],
    ['j', {}, area, null],
    ['u', {}, select, null],
    ['z', {}, editable, null],
    ['a', {}, null, 'share'],
  ])('%s %j on %s', (key, mods, target, want) => {
    expect(keyAction({ key, ...mods, target })).toBe(want);
  });
});

describe('wording by plan and shared project', () => {
  it.each([
    ['anon', true, 'shareAnon', 'inbox.pill.savedInProject', 'inbox.share.anon'],
    ['anon', false, 'shareAnon', 'inbox.pill.savedInProject', 'inbox.share.anon'],
    ['free', true, 'shareTeam', 'inbox.pill.sharedTeam', 'inbox.share.team'],
    ['free', false, 'shareUnshared', 'inbox.pill.savedInProject', 'inbox.share.team'],
    ['org', true, 'shareOrg', 'inbox.pill.sharedOrg', 'inbox.share.team'],
    ['org', false, 'shareUnshared', 'inbox.pill.savedInProject', 'inbox.share.team'],
  ] as const)('%s, shared %s', (plan, shared, variant, pill, label) => {
    expect(variantOf('share', plan, shared)).toBe(variant);
    expect(effectKey('share', plan, shared)).toBe(`inbox.effect.${variant}`);
    expect(pillKey('share', plan, shared)).toBe(pill);
    expect(shareLabelKey(plan)).toBe(label);
    expect(variantOf('keep', plan, shared)).toBe('keep');
    expect(pillKey('reject', plan, shared)).toBe('inbox.pill.reject');
  });

  it.each([
    [{ similar: false, duplicate: 'company' }, 'org', 'inbox.similar.companyOrg'],
    [{ similar: true, duplicate: 'company' }, 'free', 'inbox.similar.company'],
    [{ similar: true, duplicate: null }, 'org', 'inbox.similar.projectOrg'],
    [{ similar: false, duplicate: 'project' }, 'anon', 'inbox.similar.projectNote'],
    [{ similar: false, duplicate: null }, 'org', null],
  ] as const)('similarity %j for %s', (f, plan, want) => {
    expect(similarKey(f, plan)).toBe(want);
  });

  it('shortens at whole words within 32 characters, the first word always', () => {
    expect(shorten('short  card')).toBe('short card');
    expect(shorten('one two three four five six seven eight')).toBe('one two three four five six…');
    const long = 'x'.repeat(40);
    expect(shorten(long)).toBe(`${long}…`);
  });

  it('one corrected card gets the single drop link, two get one each; corrections list uses ids for empty statements', () => {
    const pl = useLocale('pl').t;
    expect(dropLinks([{ id: 'c1', statement: 'A' }], pl)).toEqual([{ card: 'c1', label: 'to nie ta karta' }]);
    const en = useLocale('en').t;
    expect(dropLinks([{ id: 'c1', statement: 'A card' }, { id: 'c2', statement: '' }], en)).toEqual([
      { card: 'c1', label: 'not “A card”' },
      { card: 'c2', label: 'not “c2”' },
    ]);
    expect(correctionsText([{ id: 'c1', statement: 'A' }, { id: 'c2', statement: '' }], 'free', en)).toBe('corrects company cards: “A”, c2');
    expect(correctionsText([{ id: 'c1', statement: 'A' }], 'org', en)).toBe('corrects company card: “A” — share it and the curator replaces it');
  });

  it('handed-over summary lists the non-zero parts in order', () => {
    const pl = useLocale('pl').t;
    expect(handedText({ shared: 0, accepted: 0, pending: 0, returned: 0, rejected: 0 }, pl)).toBe('Przekazane firmie: jeszcze nic');
    expect(handedText({ shared: 3, accepted: 0, pending: 0, returned: 0, rejected: 0 }, pl)).toBe('Przekazane firmie: 3 fakty');
    expect(handedText({ shared: 5, accepted: 2, pending: 0, returned: 1, rejected: 2 }, pl)).toBe(
      'Przekazane firmie: 5 faktów · 2 przyjęte, 1 wrócił do Ciebie, 2 odrzucone',
    );
  });
});
