import { describe, expect, it } from 'vitest';
import { createTranslator } from '../../../ui/src/i18n';
import en from '../../../ui/locales/en.json';
import pl from '../../../ui/locales/pl.json';
import type { ProjectLead, RecipientEntry } from '../../api/records';
import { leadLineText, leadLinkKey, leadSaveAllowed, recipientSummary } from './lead';

const t = createTranslator('en', en).t;
const tPl = createTranslator('pl', pl).t;

const entry = (groupId: number, group: string, userId: number, name: string): RecipientEntry => ({
  group: { id: groupId, name: group },
  recipient: { userId, name },
  since: '2026-12-01T08:00:00Z',
});
const ANN = { userId: 7, name: 'Ann' };
const BO = { userId: 8, name: 'Bo' };
const lead = (pm: typeof ANN | null, candidates = [ANN, BO], setLead = true): ProjectLead => ({ lead: { pm }, can: { setLead }, candidates });

describe('recipient summary', () => {
  it('lists each recipient once, in order of first appearance, with their distinct groups', () => {
    const entries = [entry(1, 'Design', 9, 'Cy'), entry(2, 'Ops', 8, 'Bo'), entry(3, 'Sales', 9, 'Cy'), entry(1, 'Design', 9, 'Cy')];
    expect(recipientSummary(entries, t)).toBe('Cy (manager of teams Design, Sales), Bo (manager of team Ops)');
  });

  it('uses the Polish plural forms', () => {
    expect(recipientSummary([entry(1, 'Design', 9, 'Cy')], tPl)).toBe('Cy (menedżer zespołu Design)');
    expect(recipientSummary([entry(1, 'Design', 9, 'Cy'), entry(2, 'Ops', 9, 'Cy')], tPl)).toBe('Cy (menedżer zespołów Design, Ops)');
  });

  it('is empty without entries', () => {
    expect(recipientSummary([], t)).toBe('');
  });
});

describe('lead line', () => {
  it.each([
    ['the user leads, one recipient', lead(ANN), [entry(1, 'Design', 9, 'Cy')], 'Weekly report: PM Ann (you) · recipient: Cy (manager of team Design)'],
    ['someone else leads, no recipient', lead(BO), [], 'Weekly report: PM Bo · no recipient — an admin sets one in Teams'],
    ['no lead, the report failed', lead(null), null, 'Weekly report: no PM, nobody will send the assessment'],
  ])('%s', (_, answer, recipients, text) => {
    expect(leadLineText(answer, recipients, 7, t)).toBe(text);
  });

  it('treats the user id as the same whether it came as a number or a text', () => {
    expect(leadLineText(lead(ANN), null, '7', t)).toBe('Weekly report: PM Ann (you)');
  });
});

describe('lead link', () => {
  it.each([
    ['a lead and two candidates', lead(ANN), 'lead.change'],
    ['a lead and its only candidate', lead(ANN, [ANN]), null],
    ['no lead and one candidate', lead(null, [BO]), 'lead.set'],
    ['no candidates', lead(null, []), null],
    ['not allowed', lead(null, [ANN, BO], false), null],
  ])('%s', (_, answer, key) => {
    expect(leadLinkKey(answer)).toBe(key);
  });
});

describe('lead picker save', () => {
  it.each([
    [7, 8, false, true],
    [7, 7, false, false],
    [null, null, false, false],
    [null, 8, false, true],
    [7, null, false, false],
    [null, 8, true, false],
  ])('current %s, chosen %s, saving %s: %s', (current, choice, saving, allowed) => {
    expect(leadSaveAllowed(current, choice, saving)).toBe(allowed);
  });
});
