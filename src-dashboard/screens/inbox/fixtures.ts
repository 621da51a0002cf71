// Review views and returned items for the curation rows' tests.
import type { FactView, ReturnedItem, ReviewView, SuggestionView } from '../../api/records';

export function suggestion(index: number, p: Partial<SuggestionView> = {}): SuggestionView {
  return { index, kind: 'task_done', path: `task ${index}`, current: '', suggested: '', reason: '', decision: null, ...p };
}

export function fact(key: string, p: Partial<FactView> = {}): FactView {
  return { key, statement: `fact ${key}`, kind: 'fact', quote: '', sid: 's1', source: null, similar: false, duplicate: null, corrects: [], decision: null, ...p };
}

export function review(id: string, p: Partial<ReviewView> = {}): ReviewView {
  return { id, project: 'Gra', project_shared: false, created_secs: 0, days_left: 10, journal: null, journal_decision: null, suggestions: [], facts: [], ...p };
}

export function returned(p: Partial<ReturnedItem> = {}): ReturnedItem {
  return {
    project: 'Gra', project_dir: '/w/Gra', path: '/w/Gra/knowledge/a.md', kind: 'fact', relPath: 'knowledge/a.md', reason: 'Where from?',
    at: '2026-12-03T10:00:00Z', by: 'Ola', statement: 'The sky is blue', card: null, ...p,
  };
}
