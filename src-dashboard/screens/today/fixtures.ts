// A day item for tests, with the given fields over plain defaults.
import type { DayItem } from '../../api/records';

export function item(key: string, p: Partial<DayItem> = {}): DayItem {
  return {
    key,
    kind: 'due',
    title: key,
    project: 'P',
    project_path: '/w/P/_project.md',
    target_kind: 'task',
    target_path: '',
    task_text: null,
    date: null,
    ts: null,
    day_offset: null,
    overdue: false,
    meta: null,
    ...p,
  };
}
