// Amounts of decision requests: what the user types in the composer, read
// into the decimal text the portal keeps ("1200.50"), and that text shown
// back in the page's language. No currency means zloty.
export type AmountReading = { ok: true; amount: string | null } | { ok: false };

const DECIMAL = /^(\d{1,12})(?:\.(\d{1,2}))?$/;

// Blanks of any kind and a final "zł"/"zl"/"pln" go; Polish reads the first
// comma as the decimal point, English drops thousands commas (a comma with
// exactly three digits after it). Nothing left means no amount.
export function readAmount(typed: string, locale: string): AmountReading {
  let s = typed.replace(/\s/gu, '').replace(/(?:zł|zl|pln)$/iu, '');
  s = locale === 'pl' ? s.replace(',', '.') : s.replace(/,(?=\d{3}(?!\d))/g, '');
  if (s === '') return { ok: true, amount: null };
  const m = DECIMAL.exec(s);
  if (!m) return { ok: false };
  const whole = m[1].replace(/^0+(?=\d)/, '');
  return { ok: true, amount: `${whole}.${(m[2] ?? '').padEnd(2, '0')}` };
}

const thousands = (digits: string) => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ' ');

export function amountDisplay(amount: string, currency: string | null | undefined, locale: string): string {
  const [whole, fraction = ''] = amount.split('.');
  const zeroFraction = fraction === '' || /^0+$/.test(fraction);
  if (locale === 'pl') {
    const number = (whole.length >= 5 ? thousands(whole) : whole) + (fraction === '' || fraction === '0' || fraction === '00' ? '' : `,${fraction.padEnd(2, '0')}`);
    return `${number} ${!currency || currency === 'PLN' ? 'zł' : currency}`;
  }
  const value = Number(amount);
  const number = Number.isFinite(value)
    ? new Intl.NumberFormat(locale, zeroFraction ? { maximumFractionDigits: 0 } : { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(value)
    : amount;
  return `${number} ${currency || 'PLN'}`;
}
