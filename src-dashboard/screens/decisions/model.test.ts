import { afterEach, describe, expect, it, vi } from 'vitest';
import { createTranslator } from '../../../ui/src/i18n';
import en from '../../../ui/locales/en.json';
import type { ProjectLead, ProjectReport } from '../../api/records';
import { request } from './fixtures';
import {
  actionBody,
  askablePeople,
  canUndoNow,
  checkComposer,
  type ComposerForm,
  decisionErrorMessage,
  findSent,
  keepsClientRequestId,
  reloadsAfter,
  requestState,
  requestSubline,
  requestTitle,
  staleRequest,
} from './model';

const t = createTranslator('en', en).t;
afterEach(() => vi.restoreAllMocks());

describe('request texts', () => {
  it('adds the amount to the title and joins the subline parts there are', () => {
    expect(requestTitle(request({ amount: '12000.00' }), 'pl')).toBe('Extra licence: 12 000 zł');
    expect(requestTitle(request(), 'en')).toBe('Extra licence');
    expect(requestSubline(request({ context: 'for the new hire' }))).toBe('Beta · Ann · for the new hire');
    expect(requestSubline(request({ context: '  ', requester: { name: '' } }))).toBe('Beta');
  });

  it.each([
    ['open', 'open', 'plain'],
    ['accepted', 'accepted', 'ok'],
    ['answered', 'answered', 'plain'],
    ['withdrawn', 'withdrawn', 'plain'],
    ['expired', 'expired', 'plain'],
  ])('state %s reads %j (%s)', (status, label, tone) => {
    expect(requestState(status, t)).toEqual({ label, tone });
  });

  it('can be undone only while the portal allows it and before its time', () => {
    const now = Date.parse('2026-12-14T10:00:00Z');
    expect(canUndoNow({ can: { undo: true }, undoUntil: '2026-12-14T10:05:00Z' }, now)).toBe(true);
    expect(canUndoNow({ can: { undo: true }, undoUntil: '2026-12-14T10:00:00Z' }, now)).toBe(false);
    expect(canUndoNow({ can: { undo: true }, undoUntil: null }, now)).toBe(false);
    expect(canUndoNow({ can: { undo: false }, undoUntil: '2026-12-14T10:05:00Z' }, now)).toBe(false);
  });
});

describe('action bodies', () => {
  it.each([
    ['answer', '  Yes, buy it  ', { text: 'Yes, buy it' }],
    ['accept', '  ', {}],
    ['accept', ' ok ', { text: 'ok' }],
    ['withdraw', 'ignored', {}],
    ['undo', '', {}],
  ] as const)('%s with %j', (action, text, more) => {
    expect(actionBody(request(), action, 'abcdef123456', text)).toEqual({ action, expectedRevision: 3, actionId: 'abcdef123456', ...more });
  });
});

describe('composer check', () => {
  const form: ComposerForm = { addresseeId: 8, title: ' Extra licence ', context: '', amount: '' };
  const check = (over: Partial<typeof form>, locale = 'en') => checkComposer({ ...form, ...over }, 'crid12345678', 42, locale);

  it('builds the body with the trimmed texts and the read amount', () => {
    expect(check({ context: ' for the hire ', amount: '1 200,5 zł' }, 'pl')).toEqual({
      ok: true,
      body: { clientRequestId: 'crid12345678', projectId: 42, addresseeId: 8, title: 'Extra licence', context: 'for the hire', amount: '1200.50' },
    });
    expect(check({})).toEqual({ ok: true, body: { clientRequestId: 'crid12345678', projectId: 42, addresseeId: 8, title: 'Extra licence' } });
  });

  it.each([
    ['no addressee comes first', { addresseeId: null, title: '' }, 'decision.form.pickAddressee', undefined],
    ['a blank subject', { title: '   ' }, 'decision.form.noTitle', undefined],
    ['a subject of 141 characters', { title: 'x'.repeat(141) }, 'decision.form.titleMax', { max: 140 }],
    ['a context of 601 characters after trimming', { context: ` ${'y'.repeat(601)} ` }, 'decision.form.contextMax', { max: 600 }],
    ['an amount English cannot read', { amount: '1,5' }, 'decision.form.amountInvalid', undefined],
  ])('%s', (_, over, key, args) => {
    expect(check(over)).toEqual(args ? { ok: false, key, args } : { ok: false, key });
  });

  it('counts characters, not UTF-16 units, and allows exactly the limits', () => {
    expect(check({ title: '😀'.repeat(140), context: 'z'.repeat(600) }).ok).toBe(true);
  });
});

describe('people to ask', () => {
  const lead: ProjectLead = { lead: { pm: null }, can: { setLead: false }, candidates: [{ userId: 9, name: 'Żaneta' }, { userId: 7, name: 'Ann' }, { userId: 8, name: 'Bo' }] };
  const report: ProjectReport = {
    recipients: [
      { group: { id: 1, name: 'Design' }, recipient: { userId: 8, name: 'Bo (manager)' } },
      { group: { id: 2, name: 'Ops' }, recipient: { userId: 10, name: 'Zoe' } },
    ],
  };
  it('takes the candidates, then the recipients, without the user, once each, by name', () => {
    expect(askablePeople(lead, report, 7, 'pl').map((p) => [p.userId, p.name])).toEqual([[8, 'Bo'], [10, 'Zoe'], [9, 'Żaneta']]);
    expect(askablePeople(null, null, 7, 'en')).toEqual([]);
  });
});

describe('after a failed send', () => {
  it.each([
    ['unknown', true],
    ['offline', true],
    ['Conflict:idempotency_conflict', true],
    ['API error: 500', true],
    ['RateLimited', true],
    ['Forbidden:addressee_not_allowed', false],
    ['invalid_input', false],
  ])('%s keeps the client request id: %s', (text, kept) => {
    expect(keepsClientRequestId(text)).toBe(kept);
  });

  it('finds the open request to the same person in the same project with the same subject', () => {
    const list = [request({ id: 1, status: 'withdrawn' }), request({ id: 2, addressee: { userId: 9, name: 'Cy' } }), request({ id: 3, title: ' Extra licence ' })];
    expect(findSent(list, 42, 8, 'Extra licence')?.id).toBe(3);
    expect(findSent(list, 43, 8, 'Extra licence')).toBeNull();
  });
});

describe('failure messages', () => {
  it.each([
    ['Forbidden:addressee_not_allowed', "This person can't be asked for a decision in this project."],
    ['Conflict:undo_expired', '15 minutes have passed — the decision can no longer be undone.'],
    ['NotFound:project_not_found', "The project isn't available in this organization."],
    ['invalid_input', 'Check the form — something is missing or too long.'],
    ['offline', 'No connection to the server — nothing was sent.'],
    ['API error: 500', "It didn't work. Refresh the view and try again in a moment."],
  ])('%s', (text, message) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(decisionErrorMessage(t, text)).toBe(message);
  });

  it('takes the current request from a stale-revision refusal, and reloads after the unclear ones', () => {
    const now = request({ status: 'accepted', revision: 4 });
    expect(staleRequest(`Conflict:stale_revision ${JSON.stringify({ request: now })}`)).toEqual(now);
    expect(staleRequest('Conflict:stale_revision')).toBeNull();
    expect(staleRequest('Conflict:invalid_transition {"request":{"id":1}}')).toBeNull();
    expect(['Conflict:stale_revision', 'Conflict:invalid_transition', 'unknown', 'offline'].map(reloadsAfter)).toEqual([true, true, true, false]);
  });
});
