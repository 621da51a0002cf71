import { describe, expect, it } from 'vitest';
import { accountPlan, isAdministrator } from './account';

describe('the account', () => {
  it('takes the plan from the identity', () => {
    expect(accountPlan(null)).toBe('anon');
    expect(accountPlan({ email: 'a@b', teams: [] })).toBe('free');
    expect(accountPlan({ email: 'a@b' })).toBe('free');
    expect(accountPlan({ email: 'a@b', teams: [{ id: 1, name: 'T', slug: 't' }] })).toBe('org');
  });

  it.each([
    [undefined, false],
    ['USER', false],
    ['MODERATOR', true],
    ['ADMINISTRATOR', true],
  ] as const)('role %s administers: %s', (role, yes) => {
    expect(isAdministrator({ role })).toBe(yes);
  });
});
