import { afterEach, expect, it, vi } from 'vitest';
import { leadErrorMessage, parsePortalError, portalMessage } from './portalError';

afterEach(() => vi.restoreAllMocks());

const t = (key: string) => `<${key}>`;

it.each([
  ['offline', 'offline', null],
  ['Conflict:stale_revision {"revision":4}', 'stale_revision', { revision: 4 }],
  ['Forbidden:not_allowed', 'not_allowed', null],
  ['NotFound:project_not_found', 'project_not_found', null],
  ['Invalid:bad_week', 'bad_week', null],
  // Details must be an object; one that does not parse is no details.
  ['Conflict:stale_revision [1]', 'Conflict:stale_revision [1]', null],
  ['Conflict:stale_revision {oops}', 'stale_revision', null],
  // Not the form: the whole text is the code.
  ['Conflict: stale', 'Conflict: stale', null],
  ['Gone:thing', 'Gone:thing', null],
  ['Forbidden:not-allowed', 'Forbidden:not-allowed', null],
  ['Conflict:stale_revision  {"a":1}', 'Conflict:stale_revision  {"a":1}', null],
])('parsePortalError(%j)', (text, code, details) => {
  expect(parsePortalError(text)).toEqual({ code, details });
});

it('words the general codes and logs the unmapped ones', () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  expect(portalMessage(t, 'Unauthorized')).toBe('<portalError.expired>');
  expect(portalMessage(t, 'desktop_only')).toBe('<portalError.expired>');
  expect(portalMessage(t, 'RateLimited')).toBe('<portalError.rateLimited>');
  expect(warn).not.toHaveBeenCalled();
  expect(portalMessage(t, 'Forbidden:whatever')).toBe('<portalError.failed>');
  expect(portalMessage(t, 'whatever', { save: true })).toBe('<portalError.saveFailed>');
  expect(warn).toHaveBeenCalledWith('[portal] unmapped error:', 'whatever');
});

it('the lead pickers word their own codes first', () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  expect(leadErrorMessage(t, 'Forbidden:not_allowed')).toBe('<lead.error.notAllowed>');
  expect(leadErrorMessage(t, 'unknown')).toBe('<lead.error.unknown>');
  expect(leadErrorMessage(t, 'offline')).toBe('<portalError.offline>');
  expect(leadErrorMessage(t, 'Conflict:other')).toBe('<portalError.saveFailed>');
});
