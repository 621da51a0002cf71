import { afterEach, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../../../ui/src/testing';
import { LeadLine } from './LeadLine';

const LEAD = { lead: { pm: { userId: 8, name: 'Bo' } }, can: { setLead: true }, candidates: [{ userId: 7, name: 'Ann' }, { userId: 8, name: 'Bo' }] };
const REPORT = { recipients: [{ group: { id: 1, name: 'Design' }, recipient: { userId: 9, name: 'Cy' }, since: '2026-12-01T08:00:00Z' }] };
const ok = (value: unknown): Reply => ({ ok: true, value });
const failed = (error: string): Reply => ({ ok: false, error });

afterEach(() => cleanup());

async function render(lead: Reply, report: Reply) {
  fakeBackEnd((name) => (name === 'project_lead' ? lead : name === 'project_report' ? report : { ok: false, error: `not_implemented: ${name}` }));
  await renderWithProviders(<LeadLine cloudId={42} userId={7} />);
  await settle();
  return document.querySelector('[data-testid="lead-line-text"]')?.textContent ?? null;
}

it.each([
  ['both answers', ok(LEAD), ok(REPORT), 'Weekly report: PM Bo · recipient: Cy (manager of team Design)'],
  ['no report: no recipient part', ok(LEAD), failed('NotFound:project_not_found'), 'Weekly report: PM Bo'],
  ['no lead: no line at all', failed('Forbidden:not_participant'), ok(REPORT), null],
])('%s', async (_, lead, report, text) => {
  expect(await render(lead, report)).toBe(text);
});
