import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../../../ui/src/testing';
import { GlimpseScreen } from './GlimpseScreen';

afterEach(() => cleanup());
const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);

const VIEW = {
  project: { name: 'Orion', status: 'moved' },
  access: 'participant',
  viewerVia: [],
  people: [],
  lead: { pm: null },
  files: ['a.md', 'big.md', 'pic.png', 'gone.md', 'odd.md'].map((relPath) => ({ relPath, sizeBytes: 10, updatedAt: null, lastAuthor: null })),
  nextCursor: null,
};

async function render(view: Reply, file: (path: string) => Reply = () => ({ ok: false, error: 'unknown' })) {
  fakeBackEnd((name, args) => (name === 'project_view' ? view : name === 'project_view_file' ? file(String(args.path)) : { ok: false, error: 'x' }));
  const back = vi.fn();
  await renderWithProviders(<GlimpseScreen cloudId={4} name="Orion" onBack={back} />, { env: 'test' });
  await settle();
  return back;
}

describe('the read-only project view', () => {
  it.each([
    ['NotFound:project_not_found', 'The project is no longer available'],
    ['Forbidden:not_allowed', "Couldn't open the project."],
  ])('after %s says so and offers the way back', async (error, text) => {
    const back = await render({ ok: false, error });
    expect(q('glimpse-screen')?.textContent).toContain(text);
    await act(async () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Back')!.click());
    expect(back).toHaveBeenCalled();
  });

  it('shows a member no banner, marks a moved project, and words each kind of preview', async () => {
    const previews: Record<string, Reply> = {
      'a.md': { ok: true, value: { relPath: 'a.md', sizeBytes: 10, kind: 'text', text: 'hello' } },
      'big.md': { ok: true, value: { relPath: 'big.md', sizeBytes: 3_000_000, kind: 'too_large', text: null } },
      'pic.png': { ok: true, value: { relPath: 'pic.png', sizeBytes: null, kind: 'binary', text: null } },
      'gone.md': { ok: false, error: 'file_not_found' },
      'odd.md': { ok: false, error: 'hash_mismatch' },
    };
    await render({ ok: true, value: VIEW }, (p) => previews[p]);
    expect(q('glimpse-banner')).toBeNull();
    expect(q('glimpse-screen')?.textContent).toContain('moved');
    expect(q('glimpse-screen')?.textContent).toContain("You're in this project's team");
    const texts: string[] = [];
    for (const row of [...document.querySelectorAll<HTMLElement>('[data-testid="glimpse-file"]')]) {
      await act(async () => row.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
      await settle();
      texts.push(q('glimpse-dialog-body')!.textContent!.replace("read-only · the file doesn't land on your diskClose", ''));
      await act(async () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Close')!.click());
      await settle();
    }
    expect(texts).toEqual([
      'hello',
      'The file is too large to preview (2.9 MB).',
      "This file can't be shown as text.",
      'This file is no longer in the team copy.',
      'The file changed while downloading — open it again.',
    ]);
  });
});
