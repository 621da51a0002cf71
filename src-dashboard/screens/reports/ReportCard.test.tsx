import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, renderWithProviders, useLocale } from '../../../ui/src/testing';
import type { Snapshot } from '../../api/records';
import { managerNote, milestoneLabel, nextMilestone, reducedChangeLine, shortTaskLine } from './card';
import { ReportCard, type ReportCardProps } from './ReportCard';

const { t } = useLocale('en');
afterEach(() => cleanup());

const full = (over: Partial<NonNullable<Snapshot['data']>> = {}, rest: Partial<Snapshot> = {}): Snapshot => ({
  observedAt: '2025-03-26T17:00:00Z',
  complete: true,
  data: {
    goal: 'Ship the beta',
    tasks: { todo: 3, doing: 2, review: 1, done: 4, other: 0, overdue: 1, openNoDue: 0, total: 10 },
    milestones: [{ date: '2025-04-02', label: '  ', state: 'planned' }],
    deliverables: [{ path: 'docs/spec.md', status: null }],
    discrepancies: { confirmed: 0 },
    ...over,
  },
  filesChanged: 1,
  ...rest,
});

const base: ReportCardProps = { name: 'Alpha', week: '2025-W13', deadline: '2025-03-28T16:00:00Z', state: 'sent', pm: { name: 'Ann' }, last: null, history: [], snapshot: null };
const text = async (props: Partial<ReportCardProps>) => (await renderWithProviders(<ReportCard {...base} {...props} />)).host.textContent ?? '';

describe('the weekly report card', () => {
  it('shows the full snapshot: task line, overdue line, a blank milestone as the default label, deliverables', async () => {
    const s = await text({ snapshot: full() });
    expect(s).toContain('Weekly report · wk 13');
    expect(s).toContain('Goal · _project.md');
    expect(s).toContain('Ship the beta');
    expect(s).toContain('as of Wed 26.03, 18:00 · computed daily');
    expect(s).toContain('To do 3 · In progress 2 · Review 1 · Done 4');
    expect(s).toContain('overdue: 1');
    expect(s).toContain('2.04Milestoneplanned');
    expect(s).toContain('docs/spec.md · no status');
    expect(s).toContain('confirmed by the curator: none');
    expect(s).toContain('1 file changed since the previous snapshot');
    expect(s).not.toContain('some files');
  });

  it('says the task board could not be read and leaves out the overdue line', async () => {
    const { host } = await renderWithProviders(<ReportCard {...base} snapshot={full({ tasks: null }, { complete: false })} />);
    expect(host.textContent).toContain("the task board couldn't be read");
    expect(host.textContent).toContain(" · some files couldn't be read");
    expect(host.querySelector('[data-testid="tasks-overdue"]')).toBeNull();
  });

  it('shows the reduced snapshot with the no-data branch', async () => {
    const s = await text({ snapshot: { observedAt: null, complete: true, solo: true, goal: null, changedThisWeek: null, milestones: [] } });
    expect(s).toContain('File changes changes in wk 13: no data');
    expect(s).toContain('No milestones.');
    expect(s).not.toContain('Tasks');
  });

  it.each([
    ['sent', true, ''],
    ['awaiting', false, "This week's assessment hasn't arrived yet. Deadline: Fri 28.03, 17:00."],
    ['awaiting', true, "This week's assessment hasn't arrived yet — you see the last one. Deadline: Fri 28.03, 17:00."],
    ['paused', false, 'The deadline is paused this week.'],
    ['paused', true, 'The deadline is paused this week — you see the last assessment.'],
  ])('state %s with a last assessment %s gives the note "%s"', (state, hasLast, note) => {
    const last = hasLast ? { status: 'on_track', sentAt: null, week: null, author: null, reason: null, unchanged: false } : null;
    expect(managerNote(t, state, last, 'Fri 28.03, 17:00')).toBe(note);
  });

  it('shows the last assessment with its author, stamp, week and reason, and the history line', async () => {
    const last = { status: 'at_risk', sentAt: '2025-03-20T08:00:00Z', week: '2025-W12', author: { name: 'Ann' }, reason: 'Supplier late', unchanged: true };
    const history = [
      { week: '2025-W12', status: 'at_risk', unchanged: true },
      { week: '2025-W11', status: null, unchanged: false },
    ];
    const s = await text({ last, history });
    expect(s).toContain('at riskAnn · Thu 20.03, 09:00 · wk 12 · unchanged');
    expect(s).toContain('Supplier late');
    expect(s).toContain('wk 12 at risk (unchanged) · wk 11 no assessment');
    expect(s).toContain("The snapshot doesn't exist yet");
  });

  it('without an assessment tells whether there is a PM at all', async () => {
    expect(await text({ state: 'sent' })).toContain('No assessment sent yet.');
    cleanup();
    expect(await text({ state: 'sent', pm: null })).toContain('The project has no PM — nobody sends an assessment.');
  });
});

describe('the short lines of the manager table', () => {
  it('picks the next milestone not reached by date text, none when all are reached', () => {
    const ms = [
      { date: '2025-05-01', label: 'C', state: 'planned' },
      { date: '2025-03-01', label: 'A', state: 'reached' },
      { date: '2025-04-01', label: 'B', state: 'overdue' },
    ];
    expect(nextMilestone(ms)?.label).toBe('B');
    expect(nextMilestone([ms[1]])).toBeNull();
    expect(milestoneLabel(t, { label: ' Beta ' })).toBe('Beta');
    // The back end's name for a milestone without one reads in the chosen language.
    expect(milestoneLabel(t, { label: 'Kamień milowy' })).toBe('Milestone');
    expect(milestoneLabel(t, { label: '  ' })).toBe('Milestone');
  });

  it('words tasks and reduced changes', () => {
    expect(shortTaskLine(t, { todo: 0, doing: 0, review: 0, done: 4, other: 0, overdue: 0, openNoDue: 0, total: 10 })).toBe('tasks 4/10 Done');
    expect(shortTaskLine(t, null)).toBe('tasks: no data');
    expect(reducedChangeLine(t, 'wk 13', true)).toBe('changes in wk 13: yes');
    expect(reducedChangeLine(t, 'wk 13', false)).toBe('changes in wk 13: no');
  });
});
