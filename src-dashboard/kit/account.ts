// What the signed-in account allows: its plan (signed out, a free account,
// or a member of an organisation) and whether it administers the portal.
import type { Identity } from '../api/records';

export type Plan = 'anon' | 'free' | 'org';

export function accountPlan(identity: Partial<Identity> | null | undefined): Plan {
  if (!identity) return 'anon';
  return (identity.teams?.length ?? 0) > 0 ? 'org' : 'free';
}

export function isAdministrator(identity: Partial<Identity>): boolean {
  const role = identity.role ?? 'USER';
  return role === 'ADMINISTRATOR' || role === 'MODERATOR';
}
