import { afterEach, expect, it } from 'vitest';
import { setActiveTranslator } from '../../ui/src/i18n';
import { useLocale } from '../../ui/src/testing';
import { worded } from './worded';

afterEach(() => setActiveTranslator(null));

it('worded falls back when the dictionary cannot word the message', () => {
  useLocale('en');
  expect(worded({ key: 'day.milestone', args: { label: 'Beta' } }, 'fb')).toBe('Milestone: Beta');
  expect(worded(null, 'fb')).toBe('fb');
  expect(worded({ key: 'day.nothing' }, 'fb')).toBe('fb');
  expect(worded({ key: 'day' }, 'fb')).toBe('fb');
});
