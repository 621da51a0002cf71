import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { CommentsPanelProps } from './CommentsPanel';
import { FileScreen } from './FileScreen';

// The comments panel has its own tests; here a stand-in that a test may
// replace to see what the screen hands it.
const comments = vi.hoisted(() => ({ panel: null as null | ((p: CommentsPanelProps) => unknown) }));
vi.mock('./CommentsPanel', () => ({
  CommentsPanel: (p: CommentsPanelProps) => (comments.panel ? comments.panel(p) : null),
}));

const VERSIONS = [
  { id: 'v2', ts: 1_700_000_100, source: 'edited', author: null, size: 3, hash: 'b' },
  { id: 'v1', ts: 1_700_000_000, source: 'created', author: 'ana', size: 3, hash: 'a' },
];
type Answers = Record<string, (args: Record<string, unknown>) => Reply>;
const ok = (value: unknown) => (): Reply => ({ ok: true, value });
const fail = (error: string) => (): Reply => ({ ok: false, error });

let host: HTMLElement;

async function render(path: string, answers: Answers): Promise<FakeBackEnd> {
  const be = fakeBackEnd((name, args) => (answers[name] ?? fail(`not_implemented: ${name}`))(args));
  ({ host } = await renderWithProviders(<FileScreen path={path} identity={null} refreshToken={0} onBack={() => {}} onEdit={() => {}} onReview={() => {}} />));
  await settle();
  return be;
}

const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => [...host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const calls = (be: FakeBackEnd, name: string) => be.calls.filter((c) => c.name === name);

async function click(el: Element | null) {
  expect(el).not.toBeNull();
  await act(async () => (el as HTMLElement).click());
  await settle();
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  comments.panel = null;
});

describe('file screen', () => {
  it('previews an HTML file without reading it as text, and lists its history', async () => {
    const be = await render('/w/A/page.HTML', {
      read_html_file: ok('<p>hi</p><script>x()</script>'),
      file_history: ok(VERSIONS),
      read_version: ok('old'),
    });
    expect(calls(be, 'read_local_file')).toEqual([]);
    expect(calls(be, 'read_comments')).toEqual([]);
    const frame = q('html-preview') as HTMLIFrameElement;
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('srcdoc')).toContain('<p>hi</p><script>x()</script>');
    expect(all('file-version')).toHaveLength(2);
    // Against the current text, an HTML file's versions compare with an empty one.
    await click(all('file-version')[1]);
    await click(q('file-diff-mode'));
    expect([...q('file-diff-lines')!.children].map((l) => l.textContent)).toEqual(['− old']);
  });

  it('treats an unreadable file as binary but keeps its history and restore', async () => {
    const be = await render('/w/A/report.pdf', {
      read_local_file: fail('invalid UTF-8'),
      file_history: ok(VERSIONS),
      read_version: fail('binary_version'),
      restore_version: ok(null),
    });
    expect(q('file-screen')!.textContent).toContain('No preview (a binary file)');
    expect(all('file-version')).toHaveLength(2);
    await click(all('file-version')[0]);
    expect(q('file-diff')!.textContent).toContain('A binary version');
    window.confirm = () => true;
    await click(all('file-restore')[0]);
    expect(calls(be, 'restore_version').map((c) => c.args)).toEqual([{ path: '/w/A/report.pdf', id: 'v2' }]);
    expect(q('file-diff')).toBeNull();
  });

  it('reloads on a restore of the same file however its path is written, not of another', async () => {
    const be = await render('/w/A/doc.md', { read_local_file: ok('# Doc'), file_history: ok([]), read_comments: ok([]) });
    const reads = () => calls(be, 'read_local_file').length;
    expect(reads()).toBe(1);
    for (const [path, want] of [
      ['/w/A/other.md', 1],
      ['/w/A/doc.md.bak', 1],
      ['\\w\\A\\doc.md', 2],
      ['/w/A/doc.md/', 3],
    ] as const) {
      await act(async () => be.emit({ event: 'file-restored', payload: { path } }));
      await settle();
      expect(reads(), path).toBe(want);
    }
  });

  it('turns a selection in the body into a comment anchor and finds anchors again', async () => {
    let panel: CommentsPanelProps | null = null;
    comments.panel = (p: CommentsPanelProps) => {
      panel = p;
      return <div data-testid="fake-comments">{p.anchorDraft ?? ''}</div>;
    };
    await render('/w/A/doc.md', {
      read_local_file: ok('---\ntitle: Doc\n---\nFirst **bold** words.\n\nSecond para.\n'),
      file_history: ok([]),
      read_comments: ok([{ status: 'active' }, { status: 'resolved' }, { status: 'active' }]),
    });
    expect(q('file-comments')!.textContent).toBe('Comments (2)');
    // The chat and the comments take turns.
    await click(q('file-chat'));
    expect(q('file-panel-chat')).not.toBeNull();

    const strong = q('file-body')!.querySelector('strong')!;
    const range = document.createRange();
    range.selectNodeContents(strong);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    await act(async () => strong.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })));
    const button = host.querySelector('[data-comment-selection]');
    expect(button?.textContent).toBe('Comment on the selection');
    await click(button);
    expect(q('file-panel-chat')).toBeNull();
    expect(q('fake-comments')!.textContent).toBe('bold');
    expect(window.getSelection()!.toString()).toBe('');
    expect(host.querySelector('[data-comment-selection]')).toBeNull();

    const alerts = vi.fn();
    vi.stubGlobal('alert', alerts);
    await act(async () => panel!.onLocate!('  bold words. '));
    expect(window.getSelection()!.toString()).toBe('bold words.');
    expect(alerts).not.toHaveBeenCalled();
    await act(async () => panel!.onLocate!('gone'));
    expect(alerts.mock.calls).toEqual([['The fragment was not found in the text (the file may have changed).']]);
  });
});
