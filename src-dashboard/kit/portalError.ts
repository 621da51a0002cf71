// What the page says when a portal-backed command fails. The back end's
// error text is either a bare code ("offline", "invalid_input", "Unauthorized")
// or one of the portal's forms "Forbidden:code", "NotFound:code",
// "Conflict:code" and "Invalid:code", optionally followed by one blank and a
// JSON object with the details (a stale revision's current state, say).

export interface PortalFailure {
  code: string;
  details: Record<string, unknown> | null;
}

import { failureCode } from '../../ui/src/client';

type T = (key: string, args?: Record<string, string | number>) => string;

const FORM = /^(?:Forbidden|NotFound|Conflict|Invalid):(\w+)(?: (\{[\s\S]*\}))?$/;

export function parsePortalError(text: string): PortalFailure {
  const m = FORM.exec(text);
  if (!m) return { code: failureCode(text), details: null };
  let details: Record<string, unknown> | null = null;
  if (m[2] !== undefined) {
    try {
      const v: unknown = JSON.parse(m[2]);
      if (v && typeof v === 'object' && !Array.isArray(v)) details = v as Record<string, unknown>;
    } catch {
      details = null;
    }
  }
  return { code: m[1], details };
}

const GENERAL: Record<string, string> = {
  Unauthorized: 'portalError.expired',
  desktop_only: 'portalError.expired',
  RouteMissing: 'portalError.routeMissing',
  RateLimited: 'portalError.rateLimited',
  team_unavailable: 'portalError.teamUnavailable',
  offline: 'portalError.offline',
};

// The general text of a code every portal call shares, or null.
export function generalPortalText(t: T, code: string): string | null {
  const key = GENERAL[code];
  return key ? t(key) : null;
}

// The message of a failure no caller-specific table words: the general
// text, else the plain failure (logged, so unmapped codes get noticed).
export function portalMessage(t: T, text: string, opts: { save?: boolean } = {}): string {
  const { code } = parsePortalError(text);
  const general = generalPortalText(t, code);
  if (general !== null) return general;
  console.warn('[portal] unmapped error:', code);
  return t(opts.save ? 'portalError.saveFailed' : 'portalError.failed');
}

// A caller's own table first (code -> dictionary key), then the general texts.
export function portalMessageWith(t: T, text: string, table: Record<string, string>, opts: { save?: boolean } = {}): string {
  const { code } = parsePortalError(text);
  const key = table[code];
  if (key) return t(key);
  return portalMessage(t, text, opts);
}

const LEAD_ERRORS: Record<string, string> = {
  not_allowed: 'lead.error.notAllowed',
  not_participant: 'lead.error.notParticipant',
  admin_only: 'lead.error.adminOnly',
  not_in_team: 'lead.error.notInTeam',
  group_not_found: 'lead.error.groupNotFound',
  project_not_found: 'lead.error.projectNotFound',
  unknown: 'lead.error.unknown',
};

// The lead and recipient pickers' message for a failed save.
export function leadErrorMessage(t: T, text: string): string {
  return portalMessageWith(t, text, LEAD_ERRORS, { save: true });
}
