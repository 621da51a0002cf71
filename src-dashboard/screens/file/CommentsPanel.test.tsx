import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, dictionaries, fakeBackEnd, renderWithProviders, type FakeBackEnd } from '../../../ui/src/testing';
import type { Comment } from '../../api/records';
import { CommentsPanel, cutText } from './CommentsPanel';

const en = dictionaries.en as { comments: Record<string, string>; errors: Record<string, string> };
const PATH = '/w/Alpha/docs/plan.md';
const ME = { id: 42, email: 'ola@example.com', name: 'Ola', team_id: 1, teams: [], role: null, groups: [] };
let host: HTMLElement;

afterEach(cleanup);

const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => [...host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const calls = (be: FakeBackEnd, name: string) => be.calls.filter((c) => c.name === name).map((c) => c.args);
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

function comment(id: string, over: Partial<Comment> = {}): Comment {
  return { id, author_id: 7, author_name: 'Jan', text: `text ${id}`, status: 'active', created_at: Date.now() - 120_000, updated_at: 0, anchor: null, resolved_by: null, md_rel_path: 'docs/plan.md', ...over };
}

// A back end holding the document's comments in memory.
function backEnd(list: Comment[], identity: unknown = ME, fail: Record<string, string> = {}) {
  return fakeBackEnd((name, args): Reply => {
    if (fail[name]) return { ok: false, error: fail[name] };
    if (name === 'get_identity') return { ok: true, value: identity };
    if (name === 'read_comments') return { ok: true, value: list.map((c) => ({ ...c })) };
    if (name === 'add_comment') {
      const c = comment(`n${list.length}`, { author_id: 42, author_name: 'Ola', text: String(args.text), anchor: (args.anchor as string | null) ?? null });
      list.push(c);
      return { ok: true, value: c };
    }
    if (name === 'resolve_comment') {
      const c = list.find((x) => x.id === args.commentId)!;
      c.status = args.resolved ? 'resolved' : 'active';
      c.resolved_by = args.resolved ? 'Ola' : null;
      return { ok: true, value: c };
    }
    if (name === 'delete_comment') list.splice(list.findIndex((x) => x.id === args.commentId), 1);
    return { ok: true, value: null };
  });
}

async function render(anchorDraft: string | null = null) {
  const props = { onAnchorUsed: vi.fn(), onCountChange: vi.fn(), onLocate: vi.fn() };
  ({ host } = await renderWithProviders(<CommentsPanel path={PATH} anchorDraft={anchorDraft} {...props} />));
  await settle();
  return props;
}

async function type(text: string) {
  const input = q('comment-input') as HTMLTextAreaElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function enter() {
  await act(async () => {
    q('comment-input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await settle();
}
async function click(el: HTMLElement | null) {
  expect(el).not.toBeNull();
  await act(async () => el!.click());
  await settle();
}

describe('comments panel', () => {
  it('lists active comments before resolved ones and acts on them', async () => {
    const long = 'word '.repeat(40);
    const list = [
      comment('r1', { status: 'resolved', resolved_by: 'Ewa' }),
      comment('a1', { anchor: long }),
      comment('mine', { author_id: 42, author_name: 'Ola' }),
    ];
    const be = backEnd(list);
    window.confirm = () => true;
    const props = await render();

    expect(all('comment').map((c) => c.querySelector('.qvx-comment-text')!.textContent)).toEqual(['text a1', 'text mine', 'text r1']);
    expect(q('comments-resolved')!.textContent).toBe('Resolved (1)');
    expect(q('comment-resolved-by')!.textContent).toContain('Ewa');
    expect(props.onCountChange).toHaveBeenLastCalledWith(2);
    // Only the author's own comment offers deletion.
    expect(all('comment-delete')).toHaveLength(1);
    expect(all('comment')[1].querySelector('[data-testid="comment-delete"]')).not.toBeNull();

    const anchor = q('comment-anchor')!;
    expect(anchor.textContent).toBe(`“${cutText(long, 140)}”`);
    expect(anchor.title).toBe(en.comments.locate);
    await click(anchor);
    expect(props.onLocate).toHaveBeenCalledWith(long);

    await click(all('comment-toggle')[0]); // resolve a1: the list shows mine, then r1 and a1
    expect(all('comment').map((c) => c.querySelector('.qvx-comment-text')!.textContent)).toEqual(['text mine', 'text r1', 'text a1']);
    expect(props.onCountChange).toHaveBeenLastCalledWith(1);
    await click(all('comment-toggle')[1]); // restore r1
    expect(calls(be, 'resolve_comment')).toEqual([
      { filePath: PATH, commentId: 'a1', resolved: true },
      { filePath: PATH, commentId: 'r1', resolved: false },
    ]);
    expect(props.onCountChange).toHaveBeenLastCalledWith(2);

    await click(q('comment-delete'));
    expect(calls(be, 'delete_comment')).toEqual([{ filePath: PATH, commentId: 'mine' }]);
    expect(props.onCountChange).toHaveBeenLastCalledWith(1);
    expect(all('comment')).toHaveLength(2);
    // Declining the confirmation deletes nothing. (r1 is back, a1 resolved.)
    window.confirm = () => false;
    list.push(comment('mine2', { author_id: 42 }));
    await click(all('comment-toggle')[0]);
    await click(q('comment-delete'));
    expect(calls(be, 'delete_comment')).toHaveLength(1);
  });

  it('comments on a quoted selection and then on the whole file', async () => {
    const quote = 'a selected passage that is longer than sixty characters, surely';
    const be = backEnd([]);
    const props = await render(quote);
    expect(props.onAnchorUsed).toHaveBeenCalled();
    expect(q('comments-empty')!.textContent).toBe(en.comments.empty);
    expect(q('comment-pending')!.title).toBe(quote);
    expect(q('comment-pending')!.textContent).toContain(`“${cutText(quote, 60)}”`);
    expect((q('comment-input') as HTMLTextAreaElement).placeholder).toBe(en.comments.anchorPlaceholder);

    await type('   ');
    await enter();
    expect((q('comment-add') as HTMLButtonElement).disabled).toBe(true);
    await type('  why this?  ');
    await enter();
    await type('second');
    await enter();
    expect(calls(be, 'add_comment')).toEqual([
      { filePath: PATH, text: 'why this?', anchor: quote },
      { filePath: PATH, text: 'second', anchor: null },
    ]);
    expect(q('comment-pending')).toBeNull();
    expect((q('comment-input') as HTMLTextAreaElement).value).toBe('');
    expect(all('comment')).toHaveLength(2);
    expect(props.onCountChange).toHaveBeenLastCalledWith(2);
  });

  it('drops a pending anchor on request and shows a failed send', async () => {
    const be = backEnd([], ME, { add_comment: 'comments_outside_project' });
    await render('quoted');
    await click(q('comment-unanchor'));
    expect(q('comment-pending')).toBeNull();
    expect((q('comment-input') as HTMLTextAreaElement).placeholder).toBe(en.comments.placeholder);
    await type('hi');
    await click(q('comment-add'));
    expect(calls(be, 'add_comment')).toEqual([{ filePath: PATH, text: 'hi', anchor: null }]);
    expect(q('comments-error')!.textContent).toBe(en.errors.comments_outside_project);
  });

  it('asks to log in when signed out, and shows a failed load as an empty list', async () => {
    backEnd([comment('a1')], null, { read_comments: 'outside_workspace' });
    const props = await render();
    expect(q('comment-input')).toBeNull();
    expect(q('comments-login')!.textContent).toBe(en.comments.login);
    expect(all('comment')).toHaveLength(0);
    expect(q('comments-error')!.textContent).toBe(en.errors.outside_workspace);
    expect(props.onCountChange).toHaveBeenLastCalledWith(0);
  });

  it('cuts texts at a character count', () => {
    const cases: [string, number, string][] = [
      ['short', 10, 'short'],
      ['exactly10!', 10, 'exactly10!'],
      ['four five six', 5, 'four…'],
      ['żółć żółć', 4, 'żółć…'],
    ];
    for (const [text, n, out] of cases) expect(cutText(text, n)).toBe(out);
  });
});
