// How the pages read the judging service's answers: when a decision is
// sure enough to act on, and which failures are the service's own.

export const ULVO_MIN_CONFIDENCE = 0.7;

export function isConfident(decision: { confidence?: number | null } | null | undefined): boolean {
  return (decision?.confidence ?? -1) >= ULVO_MIN_CONFIDENCE;
}

const ULVO_CODES = new Set(['ulvo_off', 'ulvo_disabled', 'rate_limited', 'ulvo_unavailable', 'no_portal', 'invalid_input', 'notice_pending']);

export function ulvoErrorCode(value: unknown): string | null {
  return typeof value === 'string' && ULVO_CODES.has(value) ? value : null;
}
