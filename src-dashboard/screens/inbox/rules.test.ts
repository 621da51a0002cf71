import { afterEach, describe, expect, it } from 'vitest';
import { setActiveTranslator } from '../../../ui/src/i18n';
import { useLocale } from '../../../ui/src/testing';
import { fact, returned, review, suggestion } from './fixtures';
import { applyHidden, authorOf, fixRequests, factReturns, hiddenSetOf, returnedDate, suggestionKindLabel, suggestionTexts, suggestionTitle, undecidedCards, workCards } from './rules';

afterEach(() => setActiveTranslator(null));

describe('placement and the hidden set', () => {
  const first = [
    review('A', { journal: 'entry', journal_decision: 'accepted', suggestions: [suggestion(0, { decision: 'rejected' }), suggestion(1)], facts: [fact('k1', { decision: { decision: 'keep', file: null, at: 1, origin: 'single', batch: null } }), fact('k2')] }),
    review('B', { journal: 'b entry', suggestions: [suggestion(0)] }),
    review('C', { journal: null, journal_decision: 'rejected' }),
  ];
  const hidden = hiddenSetOf(first);

  it('records only what was decided when the Inbox opened', () => {
    expect([...hidden].sort()).toEqual(['fact:A:k1', 'journal:A', 'suggestion:A:0']);
  });

  it('keeps items decided during the visit in place, in proposal order', () => {
    const later = first.map((r) => (r.id === 'B' ? { ...r, journal_decision: 'accepted' as const, suggestions: [suggestion(0, { decision: 'accepted' })] } : r));
    const shown = applyHidden(later, hidden);
    expect(shown[0].journal).toBeNull();
    expect(shown[0].facts.map((f) => f.key)).toEqual(['k2']);
    const cards = workCards(shown);
    expect(cards.map((c) => (c.type === 'journal' ? `J${c.review.id}` : `S${c.review.id}${c.suggestion.index}`))).toEqual(['SA1', 'JB', 'SB0']);
    expect(undecidedCards(cards)).toBe(1);
    expect(undecidedCards(workCards(applyHidden(first, hidden)))).toBe(3);
  });

  it('shows a journal card for a blank entry but none for null', () => {
    expect(workCards([review('X', { journal: '  ' }), review('Y')]).map((c) => c.review.id)).toEqual(['X']);
  });

  it('splits returned facts from fix requests', () => {
    const items = [returned({ relPath: 'a' }), returned({ kind: 'fix', relPath: 'b' }), returned({ kind: 'other', relPath: 'c' })];
    expect(factReturns(items).map((r) => r.relPath)).toEqual(['a']);
    expect(fixRequests(items).map((r) => r.relPath)).toEqual(['b', 'c']);
  });
});

describe('suggestion texts', () => {
  it.each([
    ['pl', { kind: 'file_status', path: 'a.md', current: '', suggested: 'done' }, 'a.md: bez statusu → Gotowy'],
    ['en', { kind: 'file_status', path: 'a.md', current: '', suggested: 'weird' }, 'a.md: no status → weird'],
    ['en', { kind: 'project_status', path: 'Gra', current: 'active', suggested: 'paused' }, 'Gra: Active → paused'],
    ['en', { kind: 'task_done', path: 'Write intro', current: '', suggested: '' }, 'Write intro'],
    ['en', { kind: 'task_add', path: 'New one', current: 'x', suggested: 'y' }, 'New one'],
  ])('%s title of %j', (locale, s, want) => {
    const t = useLocale(locale as 'pl' | 'en').t;
    expect(suggestionTitle(s as Parameters<typeof suggestionTitle>[0], t)).toBe(want);
  });

  it('chooses the button, note and pill by kind; an unknown kind reads as a status change', () => {
    const t = useLocale('en').t;
    expect(suggestionTexts({ kind: 'task_add', suggested: '' }, t).accept).toBe('Add to tasks');
    expect(suggestionTexts({ kind: 'task_done', suggested: '' }, t).pill).toBe('ticked');
    const odd = suggestionTexts({ kind: 'mood' as never, suggested: 'done' }, t);
    expect(odd.accept).toBe('Change status');
    expect(odd.effect).toBe(`The status changes to “${t('status.file.done')}”.`);
    expect(suggestionKindLabel('mood', t)).toBe('mood');
    expect(suggestionKindLabel('task_add', t)).toBe('new task from a session');
  });
});

describe('returned rows', () => {
  it('names the curator when there is no author and drops a bad date', () => {
    const t = useLocale('pl').t;
    expect(authorOf({ by: null }, t)).toBe('kurator');
    expect(authorOf({ by: 'Ola' }, t)).toBe('Ola');
    expect(returnedDate('not a date', 'pl')).toBe('');
    expect(returnedDate('2026-12-03T10:00:00Z', 'pl')).toBe(' · 3.12');
  });
});
