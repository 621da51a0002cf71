import { expect, it } from 'vitest';
import { isConfident, ulvoErrorCode } from './rules';

it('acts on confident decisions and knows the service own failures', () => {
  expect([0.69, 0.7, 1].map((c) => isConfident({ confidence: c }))).toEqual([false, true, true]);
  expect(isConfident({})).toBe(false);
  expect(ulvoErrorCode('rate_limited')).toBe('rate_limited');
  expect(ulvoErrorCode('outside_workspace')).toBeNull();
});
