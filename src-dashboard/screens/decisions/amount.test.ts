import { describe, expect, it } from 'vitest';
import { amountDisplay, readAmount } from './amount';

describe('reading a typed amount', () => {
  it.each([
    ['pl', '1 200,5 zł', '1200.50'],
    ['pl', '1\u00a0200,50\u202fZŁ', '1200.50'],
    ['pl', '400 pln', '400.00'],
    ['pl', '007', '7.00'],
    ['pl', '0,5', '0.50'],
    ['pl', '12.5', '12.50'],
    ['en', '12,000', '12000.00'],
    ['en', '1,234,567.5', '1234567.50'],
    ['en', '400.50 PLN', '400.50'],
    ['en', '999999999999.99', '999999999999.99'],
  ])('%s %j is sent as %s', (locale, typed, amount) => {
    expect(readAmount(typed, locale)).toEqual({ ok: true, amount });
  });

  it.each([
    ['pl', '  '],
    ['en', ''],
    ['pl', 'zł'],
  ])('%s %j is no amount', (locale, typed) => {
    expect(readAmount(typed, locale)).toEqual({ ok: true, amount: null });
  });

  it.each([
    ['en', '1,5'],
    ['en', '12.345'],
    ['pl', '12,345'],
    ['pl', '1234567890123'],
    ['pl', '1,2,3'],
    ['en', '-5'],
    ['en', '12 EUR'],
    ['en', '1e3'],
  ])('%s %j is unreadable', (locale, typed) => {
    expect(readAmount(typed, locale)).toEqual({ ok: false });
  });
});

describe('showing an amount', () => {
  it.each([
    ['pl', '1234567.50', null, '1 234 567,50 zł'],
    ['pl', '4000', null, '4000 zł'],
    ['pl', '12000.00', 'PLN', '12 000 zł'],
    ['pl', '400.5', 'EUR', '400,50 EUR'],
    ['pl', '400.0', null, '400 zł'],
    ['en', '1234567.50', null, '1,234,567.50 PLN'],
    ['en', '12000.00', null, '12,000 PLN'],
    ['en', '4000', 'EUR', '4,000 EUR'],
    ['en', '400.5', null, '400.50 PLN'],
  ])('%s %s %s is %j', (locale, amount, currency, text) => {
    expect(amountDisplay(amount, currency, locale)).toBe(text);
  });
});
