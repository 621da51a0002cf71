import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd, type Rendered } from '../../../ui/src/testing';
import type { Identity, InboxNote, JournalProposal, NewsItem, ReviewView, Verdict, WorkspaceFolder } from '../../api/records';
import type { FrameActions, ScreenProps } from '../../frame/types';
import { fact, returned, review, suggestion } from './fixtures';
import { InboxScreen } from './InboxScreen';
import { resetRoutingForTests } from './useRoutes';

const folder: WorkspaceFolder = { name: 'Gra', path: '/w/Gra', isProject: true, status: 'active', sharing: null, title: null, brief: null, cloud_id: null, fileCount: 0 };
const note: InboxNote = { path: '/w/_inbox/a.md', title: 'A note', snippet: 'A note', captured_at: 1, resource: null };
const SID = 'abcdef0123456789';
const proposal = (over: Partial<JournalProposal> = {}): JournalProposal => ({
  session_id: SID, project: 'Gra', cwd: '/w/Gra', created_at: 1_700_000_000, date: '2026-12-16', title: 'Export work',
  topics: ['export'], decisions: ['Use PDF'], artifacts: ['docs/out.pdf'], status: 'completed', body: 'Did the export.', ...over,
});
const news = (file: string, ts: number, author: string): NewsItem => ({ project: 'Gra', file, path: `/w/Gra/knowledge/${file}`, author, statement: `<b>${file}</b>`, ts, source: 'wiedza 14.03' });
const identity: Identity = { id: 7, email: 'a@b', name: 'Ala', team_id: 1, teams: [], role: null, groups: [] };

let view: Rendered;
let be: FakeBackEnd;
let table: Record<string, Reply | (() => Reply | Promise<Reply>)>;
const ok = (value: unknown): Reply => ({ ok: true, value });
const $ = (id: string) => view.host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const $$ = (id: string) => [...view.host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const calls = (name: string) => be.calls.filter((c) => c.name === name).map((c) => c.args);

function props(over: Partial<ScreenProps> = {}): ScreenProps {
  const noop = () => {};
  return {
    view: { kind: 'inbox' }, root: '/w', refreshToken: 0, identity: null, inboxWork: 0, collections: [], lint: [], approvals: [], folders: [], manager: null, filter: '',
    actions: new Proxy({}, { get: () => noop }) as unknown as FrameActions,
    ...over,
  };
}

async function show(over: Partial<ScreenProps> = {}) {
  be = fakeBackEnd((name) => {
    const a = table[name];
    if (a === undefined) return { ok: false, error: `not_implemented: ${name}` };
    return (typeof a === 'function' ? a() : a) as Reply;
  });
  view = await renderWithProviders(<InboxScreen {...props(over)} />);
  await settle(8);
}

async function click(el: HTMLElement | null) {
  expect(el).not.toBeNull();
  await act(async () => el!.click());
  await settle(8);
}

async function type(el: HTMLElement | null, text: string) {
  const input = el as HTMLInputElement | HTMLTextAreaElement;
  const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(async () => {
  await resetRoutingForTests();
  window.localStorage.clear();
  table = { list_inbox: ok([]), workspace_folders: ok([folder]), list_memory_proposals: ok([]), session_review: ok([]), list_returned: ok([]), project_knowledge_news: ok([]) };
});
afterEach(cleanup);

describe('Inbox loading', () => {
  it('shows only the loading text until the first load ends; anonymous users get no news call', async () => {
    let release: (r: Reply) => void = () => {};
    table.list_inbox = () => new Promise<Reply>((r) => (release = r));
    await show();
    expect($('view-inbox')?.textContent).toBe('Loading the inbox…');
    await act(async () => release(ok([])));
    await settle(8);
    expect($('inbox-loading')).toBeNull();
    expect($('inbox-quiet')?.textContent).toBe('Nothing is waiting for your decision.');
    expect(calls('project_knowledge_news')).toHaveLength(0);
    expect(calls('session_review')).toHaveLength(1);
  });

  it('the subtitle carries the count in its monospace span and titles from files stay plain text', async () => {
    table.list_inbox = ok([note, { ...note, path: '/w/_inbox/b.md', title: '<img src=x onerror=alert(1)>' }]);
    table.list_memory_proposals = ok([proposal({ title: '<i>t</i>' })]);
    const openHistory = vi.fn();
    await show({ actions: { openHistory } as unknown as FrameActions });
    expect($('inbox-subtitle')!.querySelector('.qvx-n')?.textContent).toBe('3');
    expect($('inbox-subtitle')!.textContent).toMatch(/^3 to review · /);
    expect($('inbox-quiet')).toBeNull();
    expect(view.host.querySelector('img, i')).toBeNull();
    await click($('inbox-history'));
    expect(openHistory).toHaveBeenCalled();
  });

  it('a failed list leaves only its own part empty; a failed notes listing empties the notes and keeps the rest', async () => {
    table.list_inbox = ok([note]);
    for (const name of ['list_memory_proposals', 'session_review', 'list_returned', 'project_knowledge_news']) table[name] = { ok: false, error: 'x' };
    await show({ identity });
    expect($$('note-card')).toHaveLength(1);
    expect($('inbox-work')).toBeNull();
    expect($('inbox-news')).toBeNull();

    table.list_memory_proposals = ok([proposal()]);
    await view.rerender(<InboxScreen {...props({ identity, refreshToken: 1 })} />);
    await settle(8);
    expect($$('memory-card')).toHaveLength(1);

    table.list_inbox = { ok: false, error: 'no_workspace' };
    table.list_memory_proposals = ok([]);
    await view.rerender(<InboxScreen {...props({ identity, refreshToken: 2 })} />);
    await settle(8);
    expect($$('note-card')).toHaveLength(0);
    expect($('inbox-notes')).not.toBeNull();
    expect($$('memory-card')).toHaveLength(1);
  });
});

describe('Inbox sections', () => {
  it('places the sections and the rows of "Your work" in order; focus "facts" is passed on', async () => {
    table.list_inbox = ok([note]);
    table.session_review = ok([review('r1', { journal: 'Entry', suggestions: [suggestion(0)], facts: [fact('f1')] })] satisfies ReviewView[]);
    table.list_memory_proposals = ok([proposal()]);
    table.list_returned = ok([returned({ kind: 'fix', relPath: 'a.md' }), returned()]);
    table.project_knowledge_news = ok([news('n.md', 5, 'Ola')]);
    await show({ identity, view: { kind: 'inbox', focus: 'facts' } });
    const order = ['inbox-heading', 'inbox-work', 'inbox-returned', 'inbox-notes', 'inbox-news', 'fact-review'];
    const found = [...view.host.querySelectorAll<HTMLElement>('[data-testid]')].map((e) => e.dataset.testid).filter((id) => order.includes(id!));
    expect(found).toEqual(order);
    const rows = [...$('inbox-work')!.querySelectorAll<HTMLElement>('.qvx-curation-row')].map((e) => e.dataset.testid);
    expect(rows).toEqual(['journal-card', 'suggestion-card', 'memory-card', 'returned-fix']);
    expect($('inbox-returned')!.querySelectorAll('[data-testid="returned-fact"]')).toHaveLength(1);
    // note 1 + proposal 1 + journal 1 + suggestion 1 + returned 2
    expect($('inbox-subtitle')!.querySelector('.qvx-n')?.textContent).toBe('6');
  });

  it('keeps hidden only what was decided at the first load; a later decision stays visible with its undo', async () => {
    const at = (second: Verdict | null) => ok([review('r1', { suggestions: [suggestion(0, { decision: 'accepted' }), suggestion(1, { decision: second })] })]);
    table.session_review = at(null);
    await show();
    expect($$('suggestion-card').map((c) => c.dataset.index)).toEqual(['1']);
    table.session_review = at('rejected');
    table.list_inbox = { ok: false, error: 'boom' };
    await view.rerender(<InboxScreen {...props({ refreshToken: 1 })} />);
    await settle(8);
    table.list_inbox = ok([]);
    await view.rerender(<InboxScreen {...props({ refreshToken: 2 })} />);
    await settle(8);
    expect($$('suggestion-card').map((c) => c.dataset.index)).toEqual(['1']);
    expect($('suggestion-undo')).not.toBeNull();
    expect($('inbox-quiet')).not.toBeNull();
  });
});

describe('journal proposal cards', () => {
  it('accepts the edited proposal, then its resolved row undoes it and goes', async () => {
    table.list_memory_proposals = ok([proposal()]);
    table.apply_memory_proposal = ok('/w/journal.md');
    await show();
    expect($('memory-artifacts')?.textContent).toContain('docs/out.pdf');
    await type($('memory-title'), 'Export done');
    await type($('memory-topics'), ' export , pdf,, ');
    await type($('memory-decisions'), 'Use PDF\n\n  Ship it ');
    await type($('memory-body'), 'New body');
    table.list_memory_proposals = ok([]);
    await click($('memory-accept'));
    expect(calls('apply_memory_proposal')).toEqual([
      { sessionId: SID, decision: { ...proposal(), title: 'Export done', topics: ['export', 'pdf'], decisions: ['Use PDF', 'Ship it'], body: 'New body' } },
    ]);
    expect($('memory-card')).toBeNull();
    expect($('memory-resolved')?.textContent).toContain('added to journal.md');

    table.undo_memory_proposal = ok(null);
    table.list_memory_proposals = ok([proposal()]);
    await click($('memory-undo'));
    expect(calls('undo_memory_proposal')).toEqual([{ sessionId: SID }]);
    expect($('memory-resolved')).toBeNull();
    expect($('memory-card')).not.toBeNull();
  });

  it('rejects by session id; a failure shows under the card and leaves it', async () => {
    table.list_memory_proposals = ok([proposal()]);
    table.reject_memory_proposal = { ok: false, error: 'disk full' };
    await show();
    await click($('memory-reject'));
    expect(calls('reject_memory_proposal')).toEqual([{ sessionId: SID }]);
    expect($('row-error')?.textContent).toBe('Error: disk full');
    expect($('memory-resolved')).toBeNull();
    table.reject_memory_proposal = ok(null);
    table.list_memory_proposals = ok([]);
    await click($('memory-reject'));
    expect($('memory-resolved')?.textContent).toContain('rejected');
  });
});

describe('knowledge news', () => {
  it('lists the news with the authors as a list, marks read and keeps the row read here', async () => {
    table.project_knowledge_news = ok([news('a.md', 1, 'Ola'), news('b.md', 9, 'Jan'), news('c.md', 5, 'Ola')]);
    await show({ identity });
    expect($$('news-row').map((r) => r.dataset.key)).toEqual(['Gra/b.md', 'Gra/c.md', 'Gra/a.md']);
    expect($('news-hint')?.textContent).toBe('for your information · facts Jan and Ola share from their sessions');
    expect($$('news-row')[0].textContent).toContain('<b>b.md</b>');
    expect($$('news-source')[0].textContent).toBe('Jan · wiedza 14.03 · knowledge/b.md');

    table.mark_knowledge_read = ok(null);
    table.project_knowledge_news = ok([news('a.md', 1, 'Ola'), news('c.md', 5, 'Ola')]);
    await click($$('news-read')[0]);
    expect(calls('mark_knowledge_read')).toEqual([{ project: 'Gra', file: 'b.md', statement: '<b>b.md</b>' }]);
    // The row read stays where it was, newest first.
    expect($$('news-row').map((r) => r.dataset.key)).toEqual(['Gra/b.md', 'Gra/c.md', 'Gra/a.md']);
    expect($$('news-row')[0].textContent).toContain('read');
    expect($$('news-read')).toHaveLength(2);
  });

  it('one author shares; a code from the back end shows its dictionary text', async () => {
    table.project_knowledge_news = ok([news('a.md', 1, 'Ola')]);
    table.mark_knowledge_read = { ok: false, error: 'fact_gone' };
    await show({ identity });
    expect($('news-hint')?.textContent).toBe('for your information · facts Ola shares from their sessions');
    await click($('news-read'));
    expect($('row-error')?.textContent).toBe('Error: This fact is no longer in the project knowledge.');
  });

  it('sends a trimmed comment on the fact file, anchored at its statement', async () => {
    table.project_knowledge_news = ok([news('a.md', 1, 'Ola')]);
    table.add_comment = ok({ id: 'c1' });
    await show({ identity });
    await click($('news-comment'));
    expect($('news-comment')).toBeNull();
    expect(($('news-comment-send') as HTMLButtonElement).disabled).toBe(true);
    await type($('news-comment-text'), '  Why?  ');
    await click($('news-comment-send'));
    expect(calls('add_comment')).toEqual([{ filePath: '/w/Gra/knowledge/a.md', text: 'Why?', anchor: '<b>a.md</b>' }]);
    expect($('news-comment-text')).toBeNull();
    expect($('news-row')?.textContent).toContain('comment saved');
    expect($('news-row')?.textContent).toContain('Ola sees it after the project syncs.');
  });

  it('not shown without news, and never for an anonymous user', async () => {
    await show({ identity });
    expect($('inbox-news')).toBeNull();
    cleanup();
    table.project_knowledge_news = ok([news('a.md', 1, 'Ola')]);
    await show();
    expect($('inbox-news')).toBeNull();
  });
});
