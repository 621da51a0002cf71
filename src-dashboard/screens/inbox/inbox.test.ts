import { describe, expect, it } from 'vitest';
import type { InboxNote, JournalProposal, NewsItem, WorkspaceFolder } from '../../api/records';
import { addReadHere, EMPTY_INBOX, headerCount, newsAuthors, newsRows, newsSourceLine, splitLines, splitTopics, takeAnswers, type InboxAnswers } from './inbox';
import { fact, returned, review, suggestion } from './fixtures';

const note = (n: number): InboxNote => ({ path: `/w/_inbox/${n}.md`, title: `n${n}`, snippet: '', captured_at: n, resource: null });
const folder: WorkspaceFolder = { name: 'Gra', path: '/w/Gra', isProject: true, status: 'active', sharing: null, title: null, brief: null, cloud_id: null, fileCount: 0 };
const proposal = (id: string): JournalProposal => ({ session_id: id, project: 'Gra', cwd: '/w/Gra', created_at: 1, date: '', title: 't', topics: [], decisions: [], artifacts: [], status: 'completed', body: '' });
const news = (project: string, file: string, ts: number, author = 'Ola'): NewsItem => ({ project, file, path: `/w/${project}/knowledge/${file}`, author, statement: `${file} says`, ts, source: 'wiedza 14.03' });

function answers(p: Partial<InboxAnswers> = {}): InboxAnswers {
  return { notes: [note(1)], folders: [folder], proposals: [proposal('aa')], reviews: [], returned: [returned()], news: [news('Gra', 'a.md', 1)], ...p };
}

describe('taking a load in', () => {
  it('without the notes or the folders: notes empty, every other list as it was, the hidden set not yet taken', () => {
    const first = takeAnswers(EMPTY_INBOX, answers({ folders: undefined, reviews: [review('r', { suggestions: [suggestion(0, { decision: 'accepted' })] })] }));
    expect(first).toMatchObject({ loaded: true, notes: [], proposals: [], reviews: [], returned: [], news: [], hidden: null });

    const whole = takeAnswers(first, answers());
    const partial = takeAnswers(whole, answers({ notes: undefined, proposals: [], returned: [], news: [] }));
    expect(partial.notes).toEqual([]);
    expect(partial.folders).toEqual([folder]);
    expect(partial.proposals).toEqual(whole.proposals);
    expect(partial.returned).toEqual(whole.returned);
    expect(partial.news).toEqual(whole.news);
  });

  it('hides what the first whole load found decided, and only that, for the rest of the visit', () => {
    const at = (decided: boolean) =>
      review('r', {
        journal: 'entry',
        journal_decision: decided ? 'accepted' : null,
        suggestions: [suggestion(0, { decision: 'accepted' }), suggestion(1, { decision: decided ? 'rejected' : null })],
        facts: [fact('f1', { decision: { decision: 'keep', file: null, at: 1, origin: 'single', batch: null } }), fact('f2')],
      });
    const first = takeAnswers(EMPTY_INBOX, answers({ reviews: [at(false)] }));
    expect(first.reviews[0].journal).toBe('entry');
    expect(first.reviews[0].suggestions.map((s) => s.index)).toEqual([1]);
    expect(first.reviews[0].facts.map((f) => f.key)).toEqual(['f2']);

    // Decided while the screen is open: still shown, with the decision.
    const later = takeAnswers(first, answers({ reviews: [at(true)] }));
    expect(later.reviews[0].journal_decision).toBe('accepted');
    expect(later.reviews[0].suggestions.map((s) => [s.index, s.decision])).toEqual([[1, 'rejected']]);
    expect(later.hidden).toBe(first.hidden);
  });

  it('a failed session review at the first whole load hides nothing later', () => {
    const first = takeAnswers(EMPTY_INBOX, answers({ reviews: null }));
    expect(first.hidden?.size).toBe(0);
    const later = takeAnswers(first, answers({ reviews: [review('r', { suggestions: [suggestion(0, { decision: 'accepted' })] })] }));
    expect(later.reviews[0].suggestions).toHaveLength(1);
  });
});

describe('the heading count', () => {
  it('adds notes, proposals, undecided digest cards, every returned item, reports and decisions', () => {
    const reviews = [review('r', { journal: '', journal_decision: null, suggestions: [suggestion(0), suggestion(1, { decision: 'accepted' })], facts: [fact('f')] })];
    const s = { notes: [note(1), note(2)], proposals: [proposal('aa')], reviews, returned: [returned(), returned({ kind: 'fix' })] };
    // 2 notes + 1 proposal + (empty journal entry + 1 open suggestion) + 2 returned; facts do not count
    expect(headerCount(s, 0, 0)).toBe(7);
    expect(headerCount(s, 2, 3)).toBe(12);
    expect(headerCount({ notes: [], proposals: [], reviews: [], returned: [] }, 0, 0)).toBe(0);
  });
});

describe('news rows', () => {
  it('one list newest first (ties by item key): a row read here keeps its place', () => {
    const a = news('Gra', 'b.md', 5);
    const b = news('Gra', 'a.md', 5);
    const c = news('Alfa', 'z.md', 9);
    const goneOld = news('Gra', 'old.md', 1);
    const goneNew = news('Gra', 'new.md', 7);
    const rows = newsRows([a, b, c], [goneOld, b, goneNew]);
    expect(rows.map((r) => [`${r.item.project}/${r.item.file}`, r.read])).toEqual([
      ['Alfa/z.md', false],
      ['Gra/new.md', true],
      ['Gra/a.md', true],
      ['Gra/b.md', false],
      ['Gra/old.md', true],
    ]);
  });

  it('a fact read again replaces its earlier read row', () => {
    const first = news('Gra', 'a.md', 1);
    const again = { ...first, statement: 'edited' };
    expect(addReadHere([first], again)).toEqual([again]);
  });

  it('authors are distinct, in row order, blanks left out; the source line skips empty parts', () => {
    const rows = newsRows([news('G', 'a.md', 3, 'Ola'), news('G', 'b.md', 2, ' '), news('G', 'c.md', 1, 'Jan'), news('G', 'd.md', 0, 'Ola')], []);
    expect(newsAuthors(rows)).toEqual(['Ola', 'Jan']);
    expect(newsSourceLine({ author: 'Ola', source: 'wiedza 14.03', file: 'a.md' })).toBe('Ola · wiedza 14.03 · knowledge/a.md');
    expect(newsSourceLine({ author: '', source: '', file: 'a.md' })).toBe('knowledge/a.md');
  });
});

describe('journal proposal fields', () => {
  it.each([
    [' export, PDF ,, ', ['export', 'PDF']],
    ['', []],
    ['one', ['one']],
  ])('topics %j', (text, out) => expect(splitTopics(text)).toEqual(out));
  it('decisions one per line, trimmed, blanks dropped', () => expect(splitLines(' a \r\n\n  \nb')).toEqual(['a', 'b']));
});
