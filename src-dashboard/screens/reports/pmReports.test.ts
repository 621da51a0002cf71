import { beforeEach, describe, expect, it } from 'vitest';
import { useLocale } from '../../../ui/src/testing';
import type { WeeklyReport } from '../../api/records';
import { report } from './fixtures';
import {
  actionIdFor,
  assessmentBody,
  canUndo,
  failureEffect,
  readDraft,
  recipientNotice,
  recipientSignature,
  reminderItems,
  reportErrorMessage,
  storedSignature,
  waitingCount,
  writeDraft,
} from './pmReports';
import { forgetReports, type ReportEntry } from '../../frame/pmReports';

const tr = useLocale('en');
const { t } = tr;
const list = (xs: readonly string[]) => tr.list(xs);

beforeEach(() => {
  localStorage.clear();
  forgetReports();
});

describe('the action id of an assessment click', () => {
  const body = assessmentBody('send', { week: '2025-W13', revision: 3 }, { status: 'at_risk', reason: '  late supplier  ' });

  it('builds the body from the week and the draft, the reason trimmed, status and reason only for send', () => {
    expect(body).toEqual({ action: 'send', week: '2025-W13', expectedRevision: 3, status: 'at_risk', reason: 'late supplier' });
    expect(assessmentBody('pause', { week: '2025-W13', revision: 3 }, { status: 'at_risk', reason: 'x' })).toEqual({ action: 'pause', week: '2025-W13', expectedRevision: 3 });
  });

  it('repeats the kept id for the same content after an unclear failure and makes a new one otherwise', () => {
    let n = 0;
    const make = () => `id-${++n}-abcdefgh`;
    const first = actionIdFor(null, body, make);
    const kept = failureEffect('offline').keepRetry ? { id: first, body: JSON.stringify(body) } : null;
    expect(actionIdFor(kept, body, make)).toBe(first);
    const changed = assessmentBody('send', { week: '2025-W13', revision: 3 }, { status: 'at_risk', reason: 'another reason' });
    expect(actionIdFor(kept, changed, make)).not.toBe(first);
  });

  it('makes ids the portal accepts', () => {
    expect(actionIdFor(null, body)).toMatch(/^[A-Za-z0-9_-]{8,64}$/);
  });

  it.each([
    ['unknown', true, true],
    ['offline', true, false],
    ['Conflict:week_mismatch', false, true],
    ['Conflict:invalid_transition', false, true],
    ['Forbidden:not_pm', false, false],
    ['Conflict:idempotency_conflict', false, false],
    ['RateLimited', false, false],
  ])('%s: keep the id %s, reload %s', (text, keep, reload) => {
    expect(failureEffect(text)).toMatchObject({ keepRetry: keep, reload, thisWeek: null });
  });

  it('takes the current week from a stale revision', () => {
    const tw = { state: 'sent', week: '2025-W13', revision: 4, status: 'on_track', unchanged: false, undoUntil: null };
    expect(failureEffect(`Conflict:stale_revision ${JSON.stringify({ thisWeek: tw })}`)).toEqual({ keepRetry: false, reload: true, thisWeek: tw });
    expect(failureEffect('Conflict:stale_revision').thisWeek).toBeNull();
  });

  it.each([
    ['Forbidden:not_pm', 'The project PM sends the assessment.'],
    ['NotFound:project_not_found', "The project isn't available in this organization."],
    ['unknown', "It's unclear whether the assessment arrived — checking the current state."],
    ['offline', 'No connection to the server — nothing was sent.'],
    ['invalid_input', "It didn't work. Refresh the view and try again in a moment."],
  ])('words %s', (text, message) => {
    expect(reportErrorMessage(t, text)).toBe(message);
  });
});

describe('Thursday reminder items', () => {
  const entry = (r: WeeklyReport, cloudId = 5): ReportEntry => ({ cloudId, path: '/w/Alpha', report: r });
  const at = (iso: string) => Date.parse(iso);

  it('gives nothing before Thursday 12:00 Warsaw time and an item from then on', () => {
    expect(reminderItems([entry(report())], at('2025-03-27T10:59:59Z'), t)).toEqual([]);
    const [item] = reminderItems([entry(report())], at('2025-03-27T11:00:00Z'), t);
    expect(item).toMatchObject({
      key: 'pm-report:5:2025-W13',
      kind: 'due',
      title: 'Send your assessment for the weekly report',
      project: 'Alpha',
      project_path: '/w/Alpha/_project.md',
      target_kind: 'inbox',
      target_path: '',
      date: '2025-03-28',
      day_offset: 1,
      overdue: false,
      meta: 'due Fri 28.03, 17:00',
      meta_msg: { key: 'pmReport.metaDue', args: { stamp: 'Fri 28.03, 17:00' } },
    });
  });

  it('words a ready draft, a passed deadline, and leaves out what needs no reminder', () => {
    const now = at('2025-03-28T08:00:00Z');
    writeDraft(5, '2025-W13', { status: 'on_track', reason: 'fine' });
    expect(reminderItems([entry(report())], now, t)[0].meta_msg).toEqual({ key: 'pmReport.metaDraft' });
    const late = reminderItems([entry(report())], at('2025-03-28T16:00:00Z'), t)[0];
    expect(late).toMatchObject({ overdue: true, day_offset: 0, meta_msg: { key: 'pmReport.metaLate' } });
    const none = [
      report({ recipients: [] }),
      report({ thisWeek: { ...report().thisWeek, state: 'sent' } }),
      report({ reminderAt: '2025-03-28T12:00:00Z' }),
    ];
    expect(reminderItems(none.map((r) => entry(r)), now, t)).toEqual([]);
  });

  it('counts a report as waiting only as a sendable draft with recipients', () => {
    const rs = [report(), report({ recipients: [] }), report({ can: { ...report().can, send: false } }), report({ thisWeek: { ...report().thisWeek, state: 'paused' } })];
    expect(waitingCount(rs.map((r) => entry(r)))).toBe(1);
  });
});

describe('local storage of a report section', () => {
  it('reads a missing or unreadable draft as empty', () => {
    expect(readDraft(5, '2025-W13')).toEqual({ status: null, reason: '' });
    localStorage.setItem('qvx.pmDraft:5:2025-W13', '{nope');
    expect(readDraft(5, '2025-W13')).toEqual({ status: null, reason: '' });
    writeDraft(5, '2025-W13', { status: 'blocked', reason: 'why' });
    expect(JSON.parse(localStorage.getItem('qvx.pmDraft:5:2025-W13')!)).toEqual({ status: 'blocked', reason: 'why' });
    expect(readDraft(5, '2025-W14')).toEqual({ status: null, reason: '' });
  });

  it('signs the recipients regardless of their order, and tells a change once stored', () => {
    const two = report({
      recipients: [
        { group: { id: 2, name: 'Ops' }, recipient: { userId: 9, name: 'Cy' }, since: '2025-03-20T09:00:00Z' },
        { group: { id: 1, name: 'Design' }, recipient: { userId: 8, name: 'Bo' }, since: '2025-03-01T10:00:00Z' },
      ],
    });
    const swapped = report({ recipients: [...two.recipients].reverse() });
    expect(recipientSignature(two)).toBe('1:8:2025-03-01T10:00:00Z|2:9:2025-03-20T09:00:00Z');
    expect(recipientSignature(swapped)).toBe(recipientSignature(two));

    expect(recipientNotice(5, two, t, list)).toBeNull();
    expect(storedSignature(5)).toBe(recipientSignature(two));
    expect(recipientNotice(5, swapped, t, list)).toBeNull();
    expect(recipientNotice(5, report(), t, list)).toContain('The report recipient changed: Bo (manager of team Design), from 1.03.');
    expect(recipientNotice(5, report({ recipients: [] }), t, list)).toBe('The report no longer has a recipient — nobody sees your assessments.');
  });
});

describe('undo after the week was sent or paused', () => {
  const now = Date.parse('2025-03-27T12:00:00Z');
  const week = (state: string, undoUntil: string | null) => ({ ...report().thisWeek, state, undoUntil });
  it.each([
    ['paused', null, true, true],
    ['paused', null, false, false],
    ['sent', '2025-03-27T12:10:00Z', false, true],
    ['sent', '2025-03-27T11:50:00Z', true, false],
    ['sent', null, true, true],
    ['draft', null, true, false],
  ])('%s until %s with can.undo %s: %s', (state, until, can, shown) => {
    expect(canUndo(report({ thisWeek: week(state, until), can: { ...report().can, undo: can } }), now)).toBe(shown);
  });
});
