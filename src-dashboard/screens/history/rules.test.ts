import { describe, expect, it } from 'vitest';
import { runActivityUndo } from '../../api/commands';
import { fakeBackEnd, useLocale } from '../../../ui/src/testing';
import { dayGroups, dayLabel, projectsOf, sentence, timeLabel, titleQuote, undoOf } from './rules';
import type { Activity } from '../../api/records';

const en = useLocale('en');
const pl = useLocale('pl');
const entry = (over: Partial<Activity>): Activity => ({ id: '1-0', ts: 0, actor: 'me', kind: 'task_close', title: 'Fix login', ...over });

describe('title quotes', () => {
  const long = 'x'.repeat(130);
  it.each([
    ['Fix login.', '“Fix login”'],
    ['  Fix \n\t the   login  ', '“Fix the login”'],
    ['Use e.g.', '“Use e.g.”'],
    ['Version 1.2.', '“Version 1.2.”'],
    ['Wait...', '“Wait...”'],
    ['Wait..', '“Wait..”'],
    ['.', '“.”'],
    ['', ''],
    ['   ', ''],
    [long, `“${'x'.repeat(119)}…”`],
    [`${'x'.repeat(118)}  yyyy`, `“${'x'.repeat(118)}…”`],
    ['x'.repeat(120), `“${'x'.repeat(120)}”`],
  ])('%j → %j', (title, want) => {
    expect(titleQuote(title, en.t)).toBe(want);
  });

  it('uses the language quotation marks', () => {
    expect(titleQuote('Napraw logowanie.', pl.t)).toBe('„Napraw logowanie”');
  });
});

describe('sentences', () => {
  it.each([
    [{ kind: 'task_close' }, 'Closed the task “Fix login”.'],
    [{ kind: 'note_task', title: '' }, 'Added the task to TASKS.md.'],
    [{ kind: 'fact_reject', title: '' }, 'Rejected the fact; nothing was saved.'],
    [{ kind: 'facts_keep_all', detail: '4' }, 'All session facts (4) stayed with you.'],
    [{ kind: 'facts_keep_all', detail: '' }, 'All session facts stayed with you.'],
    [{ kind: 'suggestion_accept', detail: 'task_done' }, 'Ticked the task “Fix login” on the agent\'s proposal.'],
    [{ kind: 'suggestion_accept', detail: 'project_status:on-hold' }, 'Changed the project status to “On hold”.'],
    [{ kind: 'suggestion_accept', detail: 'project_status:paused' }, 'Changed the project status to “paused”.'],
    [{ kind: 'suggestion_accept', detail: 'file_status:review', title: 'a.md' }, 'Changed the status of the file “a.md” to “In review”.'],
    [{ kind: 'suggestion_accept', detail: 'file_status', title: 'a.md' }, 'Changed the status of the file “a.md” to “no status”.'],
    [{ kind: 'file_status', detail: 'done', title: 'a.md' }, 'Changed the status of the file “a.md” to “Ready”.'],
    [{ kind: 'file_status', detail: 'common.undo', title: 'a.md' }, 'Changed the status of the file “a.md” to “common.undo”.'],
    [{ kind: 'file_status', detail: null, title: 'a.md' }, 'Changed the status of the file “a.md” to “no status”.'],
    [{ kind: 'doc_fact_share', title: 'design.md' }, 'The fact from the file “design.md” went to the project knowledge.'],
    [{ kind: 'doc_fact_later', title: 'design.md' }, 'Saved the fact from the file “design.md”.'],
    [{ kind: 'mystery_kind' }, 'mystery_kind'],
  ])('%j', (over, want) => {
    expect(sentence(entry(over as Partial<Activity>), en.t)).toBe(want);
  });

  it('words the entries in Polish', () => {
    expect(sentence(entry({ kind: 'task_reopen' }), pl.t)).toBe('Przywrócono zadanie „Fix login”.');
    expect(sentence(entry({ kind: 'file_status', detail: 'stale', title: 'a.md' }), pl.t)).toMatch(/^Zmieniono status pliku „a\.md” na „.+”\.$/);
  });
});

describe('undo descriptors', () => {
  it.each([
    [{ undo: { cmd: 'set_file_status', args: { path: '/w/A/a.md', status: 'draft' } } }, 'set_file_status'],
    [{ undo: { cmd: 'undo_task_move', args: null } }, 'undo_task_move'],
    [{ undo: { cmd: 'promote_fact', args: { project: 'A', file: 'f.md' } } }, 'promote_fact'],
    // Off the list, even when the command exists.
    [{ undo: { cmd: 'delete_local_file', args: { path: '/etc/passwd' } } }, null],
    [{ undo: { cmd: 'write_local_file', args: { path: '/w/x', content: '' } } }, null],
    [{ undo: { cmd: 'Set_File_Status', args: {} } }, null],
    [{ undo: { cmd: 'set_file_status ', args: {} } }, null],
    [{ undo: { cmd: 'constructor', args: {} } }, null],
    [{ undo: { cmd: ['set_file_status'], args: {} } }, null],
    [{ undo: { cmd: 'set_file_status', args: ['/w/A/a.md'] } }, null],
    [{ undo: { cmd: 'set_file_status', args: 'x' } }, null],
    [{ undo: { cmd: 'set_file_status', args: {} }, undone_at: 5 }, null],
    [{ undo: null }, null],
    [{}, null],
  ])('%j → %s', (over, want) => {
    expect(undoOf(entry(over as Partial<Activity>))?.cmd ?? null).toBe(want);
  });

  it('are refused by the runner too when they name a command off the list', async () => {
    const be = fakeBackEnd();
    await expect(runActivityUndo({ cmd: 'delete_local_file', args: { path: '/w/a.md' } })).rejects.toThrow('not an undo command');
    await runActivityUndo({ cmd: 'undo_note', args: { receipt: {} } });
    expect(be.calls.map((c) => c.name)).toEqual(['undo_note']);
  });

  it('hands the stored arguments over unchanged', () => {
    const args = { path: '/w/A/a.md', status: 'draft', extra: { n: 1 } };
    expect(undoOf(entry({ undo: { cmd: 'set_file_status', args } }))).toEqual({ cmd: 'set_file_status', args });
  });
});

describe('days and times', () => {
  const now = new Date(2026, 1, 4, 10, 30); // Wednesday 4 February 2026, local time
  const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime() / 1000;
  it.each([
    [at(2026, 2, 4, 0, 1), 'Today', 'Dziś'],
    [at(2026, 2, 3, 23, 59), 'Yesterday', 'Wczoraj'],
    [at(2026, 2, 2), 'Mon 2.02', 'pon. 2.02'],
    [at(2026, 1, 1), 'Thu 1.01', 'czw. 1.01'],
    [at(2025, 2, 3), 'Mon 3.02.2025', 'pon. 3.02.2025'],
    // The day after "today" is no special day.
    [at(2026, 2, 5), 'Thu 5.02', 'czw. 5.02'],
  ])('%d', (ts, english, polish) => {
    expect(dayLabel(ts, now, en.t)).toBe(english);
    expect(dayLabel(ts, now, pl.t)).toBe(polish);
  });

  it('counts yesterday across a month and a year', () => {
    expect(dayLabel(at(2025, 12, 31), new Date(2026, 0, 1, 8), en.t)).toBe('Yesterday');
    expect(dayLabel(at(2026, 2, 28), new Date(2026, 2, 1, 8), en.t)).toBe('Yesterday');
  });

  it('shows times as two-digit hours and minutes', () => {
    expect(timeLabel(at(2026, 2, 4, 7, 5))).toBe('07:05');
    expect(timeLabel(at(2026, 2, 4, 23, 59))).toBe('23:59');
  });

  it('groups consecutive entries of a day, newest first', () => {
    const list = [at(2026, 2, 4, 9), at(2026, 2, 4, 8), at(2026, 2, 3, 20), at(2026, 1, 20), at(2026, 1, 20, 1)].map((ts, i) => entry({ id: String(i), ts }));
    expect(dayGroups(list, now, en.t).map((g) => [g.label, g.entries.map((e) => e.id)])).toEqual([
      ['Today', ['0', '1']],
      ['Yesterday', ['2']],
      ['Tue 20.01', ['3', '4']],
    ]);
  });
});

describe('project filter', () => {
  it('offers the distinct projects in Polish order', () => {
    const list = ['Żuraw', 'Alfa', 'Łoś', '', 'Lis', 'Alfa', undefined, 'Zebra'].map((project, i) => entry({ id: String(i), project }));
    expect(projectsOf(list)).toEqual(['Alfa', 'Lis', 'Łoś', 'Zebra', 'Żuraw']);
  });
});
