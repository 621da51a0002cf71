import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type Reply } from '../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../../ui/src/testing';
import type { FileNeighbors } from '../api/records';
import { Neighbors } from './ContextPanel';

afterEach(cleanup);

const LISTS: FileNeighbors = {
  belongs_to: { rel_path: 'topics/launch.md', title: 'topic topics/launch.md', type: 'topic', raw_target: 'launch', resource: 'https://example.org/launch' },
  related_to: [{ rel_path: null, title: 'ghost', type: null, raw_target: 'ghost', resource: null }],
  backlinks: [],
};

describe('file neighbours', () => {
  it('opens the file on a row click and the resource only from its own icon', async () => {
    const back = fakeBackEnd((name) => (name === 'file_neighbors' ? { ok: true, value: LISTS } : { ok: true, value: null }));
    const opened: string[] = [];
    const { host } = await renderWithProviders(<Neighbors file="/w/P/a.md" projectPath="/w/P" refreshToken={0} openFile={(p) => opened.push(p)} />);
    await settle();
    const [resolved, unresolved] = [...host.querySelectorAll<HTMLElement>('[data-testid="neighbor"]')];
    act(() => resolved.querySelector<HTMLElement>('.qvx-row')!.click());
    expect(opened).toEqual(['/w/P/topics/launch.md']);
    expect(back.calls.some((c) => c.name === 'open_url')).toBe(false);

    act(() => resolved.querySelector<HTMLElement>('[data-testid="neighbor-resource"]')!.click());
    await settle();
    expect(back.calls.filter((c) => c.name === 'open_url').map((c) => c.args.url)).toEqual(['https://example.org/launch']);
    expect(opened).toHaveLength(1);

    // An unresolved link: dimmed, no icon, nothing to open.
    expect(unresolved.style.opacity).toBe('0.45');
    expect(resolved.style.opacity).toBe('');
    expect(unresolved.querySelector('[data-testid="neighbor-resource"]')).toBeNull();
    expect(unresolved.querySelector('.qvx-row')!.getAttribute('title')).toBe('No file for “ghost”');
  });

  it('says it is loading until this file’s answer arrives, then the empty text', async () => {
    const pending: ((r: Reply) => void)[] = [];
    // Each answer is held until the test releases it.
    setTransport({ kind: 'test', call: () => new Promise<Reply>((r) => pending.push(r)), connect: async () => {} });
    const empty: FileNeighbors = { belongs_to: null, related_to: [], backlinks: [] };
    const r = await renderWithProviders(<Neighbors file="/w/P/a.md" projectPath="/w/P" refreshToken={0} openFile={() => {}} />);
    expect(r.host.textContent).toContain('Loading…');
    expect(r.host.textContent).not.toContain('No links to other files.');
    await act(async () => pending.shift()!({ ok: true, value: empty }));
    await settle();
    expect(r.host.textContent).toContain('No links to other files.');

    // Another file: its own answer is awaited, the old one is not shown.
    await r.rerender(<Neighbors file="/w/P/b.md" projectPath="/w/P" refreshToken={0} openFile={() => {}} />);
    expect(r.host.textContent).toContain('Loading…');
    await act(async () => pending.shift()!({ ok: false, error: 'no_workspace' }));
    await settle();
    // A failure shows the empty answer.
    expect(r.host.textContent).toContain('No links to other files.');
  });
});
