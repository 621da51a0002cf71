import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { WeeklyReport } from '../../api/records';
import { report } from './fixtures';
import { forgetReports } from '../../frame/pmReports';
import { ReportSection, ReportSections, useWaitingReportCount } from './ReportSections';

const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
async function click(el: Element | null) {
  expect(el).not.toBeNull();
  await act(async () => (el as HTMLElement).click());
  await settle();
}
async function type(el: HTMLTextAreaElement, text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const actions = (be: FakeBackEnd) => be.calls.filter((c) => c.name === 'assessment_action').map((c) => c.args as { cloudId: number; body: Record<string, unknown> });

beforeEach(() => {
  localStorage.clear();
  forgetReports();
});
afterEach(() => cleanup());

describe('a weekly report section', () => {
  async function render(r: WeeklyReport, answer: (args: Record<string, unknown>) => Reply) {
    const be = fakeBackEnd((name, args) => (name === 'assessment_action' ? answer(args) : { ok: false, error: 'not_implemented' }));
    const onReload = vi.fn();
    await renderWithProviders(<ReportSection entry={{ cloudId: 5, path: '/w/Alpha', report: r }} primary onReload={onReload} />);
    await settle();
    return { be, onReload };
  }

  it('keeps the draft, sends it once valid, repeats the action id after "offline" and makes a new one after a change', async () => {
    let n = 0;
    const { be, onReload } = await render(report(), () => (++n <= 2 ? { ok: false, error: 'offline' } : { ok: true, value: { thisWeek: { ...report().thisWeek, state: 'sent', status: 'at_risk', revision: 4 }, last: null } }));
    const send = () => byTestId('report-send') as HTMLButtonElement;
    expect(send().disabled).toBe(true);
    await click(document.querySelector('input[value="at_risk"]'));
    expect(send().disabled).toBe(true);
    const reason = document.querySelector('textarea') as HTMLTextAreaElement;
    await type(reason, '   ');
    expect(send().disabled).toBe(true);
    await type(reason, ' Supplier late ');
    expect(JSON.parse(localStorage.getItem('qvx.pmDraft:5:2025-W13')!)).toEqual({ status: 'at_risk', reason: ' Supplier late ' });
    expect(send().disabled).toBe(false);

    await click(send());
    expect(byTestId('report-error')?.textContent).toBe('No connection to the server — nothing was sent.');
    await click(send());
    await type(reason, 'Supplier late again');
    await click(send());
    const [a, b, c] = actions(be);
    expect(a.cloudId).toBe(5);
    expect(a.body).toMatchObject({ action: 'send', week: '2025-W13', expectedRevision: 3, status: 'at_risk', reason: 'Supplier late' });
    expect(b.body.actionId).toBe(a.body.actionId);
    expect(c.body.actionId).not.toBe(a.body.actionId);
    expect(c.body.reason).toBe('Supplier late again');
    // the answer's week replaces the form by the after line, and the list is reloaded
    expect(byTestId('report-after')?.dataset.state).toBe('sent');
    expect(byTestId('report-after')?.textContent).toContain('The assessment is in the report');
    expect(onReload).toHaveBeenCalledTimes(1);
  });

  it('shows the current week from a stale revision at once and reloads', async () => {
    const current = { ...report().thisWeek, state: 'paused', revision: 9 };
    const { onReload } = await render(report({ can: { send: true, same: false, pause: true, undo: true } }), () => ({ ok: false, error: `Conflict:stale_revision ${JSON.stringify({ thisWeek: current })}` }));
    await click(byTestId('report-pause'));
    expect(byTestId('report-error')?.textContent).toBe('The assessment changed in the meantime — showing the current state.');
    expect(byTestId('report-after')?.dataset.state).toBe('paused');
    expect(byTestId('report-after')?.textContent).toContain('deadline paused · wk 13');
    expect(onReload).toHaveBeenCalledTimes(1);
  });

  it('tells the lead of a changed recipient until acknowledged', async () => {
    localStorage.setItem('qvx.pmRecipients:5', '1:9:2025-01-01T00:00:00Z');
    await render(report(), () => ({ ok: true, value: {} }));
    expect(byTestId('report-notice')?.textContent).toContain('The report recipient changed: Bo (manager of team Design), from 1.03.');
    await click([...byTestId('report-notice')!.querySelectorAll('button')][0]);
    expect(byTestId('report-notice')).toBeNull();
    expect(localStorage.getItem('qvx.pmRecipients:5')).toBe('1:8:2025-03-01T10:00:00Z');
  });

  it('words a sent unchanged week with the previous day, and a draft the user may not send', async () => {
    const sent = report({
      thisWeek: { ...report().thisWeek, state: 'sent', status: 'on_track', unchanged: true },
      history: [{ week: '2025-W12', status: 'on_track', unchanged: false, sentAt: '2025-03-20T08:00:00Z' }],
    });
    await render(sent, () => ({ ok: true, value: {} }));
    expect(byTestId('report-after')?.textContent).toContain('sent: unchanged (as on 20.03)');
    expect(byTestId('report-after')?.textContent).toContain('Bo sees “on track” unchanged since 20.03, together with the snapshot.');
    cleanup();
    await render(report({ can: { send: false, same: false, pause: false, undo: false } }), () => ({ ok: true, value: {} }));
    expect(byTestId('report-form')).toBeNull();
    expect(byTestId('report-section')?.textContent).toContain('The project PM sends the assessment.');
  });
});

describe('the report sections of the Inbox', () => {
  function Count() {
    return <span data-testid="count">{useWaitingReportCount(0)}</span>;
  }
  it('counts the waiting reports again when the reports are announced', async () => {
    let state = 'draft';
    fakeBackEnd((name) => {
      if (name === 'get_identity') return { ok: true, value: { id: 7, team_id: 3 } };
      if (name === 'get_config') return { ok: true, value: { selected_team_id: null } };
      if (name === 'workspace_folders') return { ok: true, value: [{ name: 'A', path: '/w/A', isProject: true, cloud_id: 1, status: 'active' }] };
      if (name === 'project_report') return { ok: true, value: report({ thisWeek: { ...report().thisWeek, state } }) };
      return { ok: false, error: 'not_implemented' };
    });
    await renderWithProviders(<Count />);
    await settle();
    expect(byTestId('count')?.textContent).toBe('1');
    state = 'sent';
    forgetReports();
    await act(async () => window.dispatchEvent(new Event('qvx-pm-reports')));
    await settle();
    expect(byTestId('count')?.textContent).toBe('0');
  });

  it('shows only reports with a recipient, in list order, and the first waiting one as the main send', async () => {
    const folders = [
      { name: 'A', path: '/w/A', isProject: true, cloud_id: 1, status: 'active' },
      { name: 'B', path: '/w/B', isProject: true, cloud_id: 2, status: 'active' },
      { name: 'C', path: '/w/C', isProject: true, cloud_id: 3, status: 'active' },
    ];
    const reports: Record<number, WeeklyReport> = {
      1: report({ project: { name: 'A' }, recipients: [] }),
      2: report({ project: { name: 'B' }, thisWeek: { ...report().thisWeek, state: 'sent' } }),
      3: report({ project: { name: 'C' } }),
    };
    fakeBackEnd((name, args) => {
      if (name === 'get_identity') return { ok: true, value: { id: 7, team_id: 3 } };
      if (name === 'get_config') return { ok: true, value: { selected_team_id: null } };
      if (name === 'workspace_folders') return { ok: true, value: folders };
      if (name === 'project_report') return { ok: true, value: reports[args.cloudId as number] };
      return { ok: false, error: 'not_implemented' };
    });
    await renderWithProviders(<ReportSections refreshToken={0} />);
    await settle();
    const sections = [...document.querySelectorAll<HTMLElement>('[data-testid="report-section"]')];
    expect(sections.map((s) => s.id)).toEqual(['ib-report-2', 'ib-report-3']);
    expect(sections[1].textContent).toContain('Weekly report · C');
    expect(sections[1].textContent).toContain('for Bo (manager of team Design) · deadline Fri 28.03, 17:00');
    expect(sections[1].querySelector('[data-testid="report-send"]')?.getAttribute('data-variant')).toBe('filled');
  });
});
