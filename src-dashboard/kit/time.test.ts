import { afterEach, describe, expect, it } from 'vitest';
import { setActiveTranslator } from '../../ui/src/i18n';
import { useLocale } from '../../ui/src/testing';
import { daysUntil, relativeTime, relativeTimeMs } from './time';

afterEach(() => setActiveTranslator(null));

describe('times', () => {
  const now = 1_700_000_000_000;
  it.each([
    [null, ''],
    [0, ''],
    [now / 1000 + 30, 'just now'],
    [now / 1000 - 59, 'just now'],
    [now / 1000 - 90, '1 min ago'],
    [now / 1000 - 7200, '2 h ago'],
    [now / 1000 - 36 * 3600, 'yesterday'],
    [now / 1000 - 50 * 3600, '2 days ago'],
  ])('relativeTime(%s)', (t, text) => {
    useLocale('en');
    expect(relativeTime(t, now)).toBe(text);
  });

  it('relativeTimeMs counts whole seconds and treats a missing time as none', () => {
    useLocale('pl');
    expect(relativeTimeMs(now - 90_500, now)).toBe('1 min temu');
    expect(relativeTimeMs(undefined, now)).toBe('');
  });

  it('daysUntil rounds up and rejects what does not parse', () => {
    const at = Date.parse('2024-05-01T12:00:00Z');
    expect(daysUntil('2024-05-03', at)).toBe(2);
    expect(daysUntil('2024-05-01T13:00:00Z', at)).toBe(1);
    expect(daysUntil('2024-04-30', at)).toBe(-1);
    expect(daysUntil('soon', at)).toBeNull();
    expect(daysUntil(null, at)).toBeNull();
  });

});
