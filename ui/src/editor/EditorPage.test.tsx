// The page's proposal flow with the real editor, driven through the
// operations it hands the assistant panel (a stand-in here that keeps them).
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../testing';
import type { AssistantPanelProps } from './types';

const panel = vi.hoisted(() => ({ props: null as AssistantPanelProps | null }));
vi.mock('./assistant/AssistantPanel', () => ({
  AssistantPanel: (props: AssistantPanelProps) => {
    panel.props = props;
    return null;
  },
}));

const { EditorPage } = await import('./EditorPage');

const COLLECTION = '/s/Zespół/Cennik';
const CARD = `${COLLECTION}/stawki.md`;
const OTHER = `${COLLECTION}/inna.md`;
const FRONT = '---\nid: "k-1"\ntype: "fact"\n---\n';
const HISTORY = `${COLLECTION}/.editor/history`;

function disk() {
  const files = new Map<string, string>([
    [`${COLLECTION}/.config`, '{"id":7,"callbackId":"cb"}'],
    [CARD, `${FRONT}\n# Stawki\n\nPierwszy.\n\nDrugi.\n\nTrzeci.\n`],
    [OTHER, '# Inna\n'],
  ]);
  const tree = [{ team: 'Zespół', collections: [{ callbackId: 'cb', files: [{ name: 'Stawki', path: CARD, type: 'card' }, { name: 'Inna', path: OTHER, type: 'card' }], name: 'Cennik', path: COLLECTION }] }];
  const backEnd = fakeBackEnd((name, args) => {
    const path = args.path as string;
    if (name === 'list_local_files') return { ok: true, value: tree };
    if (name === 'read_local_file') return files.has(path) ? { ok: true, value: files.get(path) } : { ok: false, error: 'No such file or directory' };
    if (name === 'write_local_file') files.set(path, args.content as string);
    return { ok: true, value: null };
  });
  const versions = () => {
    const dir = [...files.keys()].find((k) => k.startsWith(HISTORY) && k.endsWith('/entries.json'));
    return dir ? (JSON.parse(files.get(dir)!).entries as { source: string; label: string }[]).map((e) => [e.source, e.label]) : [];
  };
  return { files, backEnd, versions };
}

async function openCard(host: HTMLElement) {
  await settle();
  (host.querySelector(`[data-path="${CARD}"]`) as HTMLElement).click();
  for (let i = 0; i < 20 && !host.textContent?.includes('Pierwszy.'); i++) await settle();
  expect(host.textContent).toContain('Pierwszy.');
  expect(panel.props?.filePath).toBe(CARD);
  expect(panel.props?.collection?.callbackId).toBe('cb');
}

const EDITS = [
  { blockIndex: 1, action: 'replace' as const, newText: 'Pierwszy, poprawiony.' },
  { blockIndex: 3, action: 'delete' as const },
  { blockIndex: 9, action: 'insert' as const, newText: 'Za końcem.' },
];

afterEach(() => {
  cleanup();
  panel.props = null;
});

describe('a proposal on the editor page', () => {
  it('is shown with its bar, blocks other files, and accepting writes the file and records the versions', async () => {
    const { files, versions } = disk();
    const { host } = await renderWithProviders(<EditorPage />, { locale: 'pl', env: 'test' });
    await openCard(host);
    await act(() => panel.props!.ops!.applyProposal(EDITS));
    await settle();
    expect(panel.props!.proposalPending).toBe(true);
    const bar = host.querySelector('[data-testid="proposal-bar"]')!;
    expect(bar.querySelector('[data-testid="proposal-count"]')!.textContent).toBe('3 zmiany');
    expect(bar.querySelector('[data-testid="proposal-position"]')!.textContent).toBe('1 / 3');
    expect(bar.querySelector('[data-testid="proposal-kind"]')!.textContent).toBe('zmiana');
    expect(versions()).toEqual([['user.save', 'Przed edycją AI']]);
    (host.querySelector(`[data-path="${OTHER}"]`) as HTMLElement).click();
    await settle();
    expect(panel.props!.filePath).toBe(CARD);

    await act(() => panel.props!.ops!.acceptProposal());
    await settle();
    expect(files.get(CARD)).toBe(`${FRONT}# Stawki\n\nPierwszy, poprawiony.\n\nDrugi.\n`);
    expect(panel.props!.proposalPending).toBe(false);
    expect(host.querySelector('[data-testid="proposal-bar"]')).toBeNull();
    expect(versions()).toEqual([['ai.apply', 'Edycja AI przyjęta'], ['user.save', 'Przed edycją AI']]);
  });

  it('rejecting leaves the file as it was', async () => {
    const { files, versions } = disk();
    const before = files.get(CARD);
    const { host } = await renderWithProviders(<EditorPage />, { locale: 'pl', env: 'test' });
    await openCard(host);
    await act(() => panel.props!.ops!.applyProposal(EDITS));
    await act(() => panel.props!.ops!.rejectProposal());
    await settle();
    expect(files.get(CARD)).toBe(before);
    expect(panel.props!.proposalPending).toBe(false);
    expect(host.textContent).not.toContain('poprawiony');
    // The file did not change, so the rejection adds no version of its own.
    expect(versions()).toEqual([['user.save', 'Przed edycją AI']]);
  });
});
