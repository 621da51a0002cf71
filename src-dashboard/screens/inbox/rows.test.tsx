import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import { returned, review, suggestion } from './fixtures';
import { JournalCard } from './JournalCard';
import { KeptFactRow } from './KeptFactRow';
import { ReturnedRow } from './ReturnedRow';
import { SuggestionCard } from './SuggestionCard';

afterEach(cleanup);

let host: HTMLElement;
let back: FakeBackEnd;

async function render(node: React.ReactNode, answers: Record<string, Reply> = {}) {
  back = fakeBackEnd((name) => answers[name] ?? { ok: true, value: null });
  host = (await renderWithProviders(node)).host;
  await settle();
}
const el = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
async function click(id: string) {
  expect(el(id)).not.toBeNull();
  await act(async () => el(id)!.click());
  await settle();
}
const calls = () => back.calls.map((c) => [c.name, c.args]);

describe('curation rows', () => {
  it('journal: accepts the unedited text as body, rejects without one; blank text cannot be accepted', async () => {
    const onChanged = vi.fn();
    await render(<JournalCard review={review('P1', { journal: 'Did X\nmore' })} onChanged={onChanged} />);
    await click('journal-accept');
    await click('journal-reject');
    expect(calls()).toEqual([
      ['decide_digest_journal', { id: 'P1', accept: true, body: 'Did X\nmore' }],
      ['decide_digest_journal', { id: 'P1', accept: false }],
    ]);
    expect(back.calls[1].args).not.toHaveProperty('body', expect.anything());
    expect(onChanged).toHaveBeenCalledTimes(2);
    cleanup();
    await render(<JournalCard review={review('P2', { journal: '   ' })} onChanged={onChanged} />);
    expect((el('journal-accept') as HTMLButtonElement).disabled).toBe(true);
  });

  it('journal decided: first line as title, pill and undo', async () => {
    await render(<JournalCard review={review('P1', { journal: 'Did X\nmore', journal_decision: 'accepted' })} onChanged={() => {}} />);
    expect(el('journal-card')?.textContent).toContain('Did X');
    expect(el('journal-card')?.textContent).not.toContain('more');
    expect(el('row-pill')?.textContent).toBe('added to journal.md');
    await click('journal-undo');
    expect(calls()).toEqual([['undo_digest_journal', { id: 'P1' }]]);
  });

  it('a failure shows the localised error and leaves the buttons usable; the next try clears it', async () => {
    const onChanged = vi.fn();
    await render(<SuggestionCard review={review('P1')} suggestion={suggestion(2, { kind: 'mood' as never, suggested: 'done' })} onChanged={onChanged} />, {
      decide_digest_suggestion: { ok: false, error: 'nieznana sugestia: mood' },
    });
    await click('suggestion-accept');
    expect(calls()).toEqual([['decide_digest_suggestion', { id: 'P1', index: 2, accept: true }]]);
    expect(el('row-error')?.textContent).toBe('Error: nieznana sugestia: mood');
    expect((el('suggestion-accept') as HTMLButtonElement).disabled).toBe(false);
    expect(onChanged).not.toHaveBeenCalled();
    cleanup();
    await render(<SuggestionCard review={review('P1')} suggestion={suggestion(0)} onChanged={onChanged} />, { decide_digest_suggestion: { ok: false, error: 'suggestion_gone' } });
    await click('suggestion-reject');
    expect(el('row-error')?.textContent).toBe('Error: This suggestion is gone.');
  });

  it('suggestion decided: accepted shows pill, undo and note; rejected no note', async () => {
    await render(<SuggestionCard review={review('P1')} suggestion={suggestion(1, { decision: 'rejected' })} onChanged={() => {}} />);
    expect(el('row-pill')?.textContent).toBe('rejected');
    expect(host.querySelector('.qvx-row-note')).toBeNull();
    await click('suggestion-undo');
    expect(calls()).toEqual([['undo_digest_suggestion', { id: 'P1', index: 1 }]]);
  });

  it('returned fact: keeping it reports the private file; fix request: tasks and read', async () => {
    const onKept = vi.fn();
    const item = returned();
    await render(<ReturnedRow item={item} onChanged={() => {}} onKept={onKept} />, { keep_returned_private: { ok: true, value: '/w/Gra/private/a-1.md' } });
    expect(el('returned-add-source')).toBeNull();
    expect(el('returned-source')?.textContent).toBe('Ola · 12/3 · knowledge/a.md');
    await click('returned-keep');
    expect(calls()).toEqual([['keep_returned_private', { project: 'Gra', relPath: 'knowledge/a.md' }]]);
    expect(onKept).toHaveBeenCalledWith(item, 'a-1.md');
    cleanup();
    const fix = returned({ kind: 'fix', by: null, at: 'bad' });
    const open = vi.fn();
    await render(<ReturnedRow item={fix} onChanged={() => {}} onKept={onKept} onOpenFile={open} />);
    expect(el('returned-source')?.textContent).toBe('curator');
    await click('returned-to-tasks');
    await click('returned-read');
    await click('returned-open');
    expect(calls()).toEqual([
      ['task_from_returned', { project: 'Gra', kind: 'fix', relPath: 'knowledge/a.md', at: 'bad', reason: 'Where from?' }],
      ['dismiss_returned', { project: 'Gra', kind: 'fix', relPath: 'knowledge/a.md', at: 'bad' }],
    ]);
    expect(open).toHaveBeenCalledWith('/w/Gra/knowledge/a.md');
  });

  it('kept fact: undo promotes under the old name; a failure keeps the row and shows a box', async () => {
    const onUndone = vi.fn();
    const showMessage = vi.fn();
    const kept = { item: returned({ relPath: 'knowledge/sub/a.md' }), file: 'a-1.md' };
    await render(<KeptFactRow kept={kept} onUndone={onUndone} showMessage={showMessage} />, { promote_fact: { ok: false, error: 'Input/output error' } });
    await click('kept-undo');
    expect(calls()).toEqual([['promote_fact', { project: 'Gra', file: 'a-1.md', asName: 'a.md' }]]);
    expect(showMessage).toHaveBeenCalledWith("Couldn't undo: Input/output error");
    expect(onUndone).not.toHaveBeenCalled();
  });
});
