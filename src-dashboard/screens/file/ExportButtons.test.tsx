import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders } from '../../../ui/src/testing';
import { ExportButtons, exportedName } from './ExportButtons';

const PATH = '/w/Alpha/docs/plan.md';
let host: HTMLElement;

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

const q = (id: string) => host.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`)!;
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe('export buttons', () => {
  it('names the written file from either separator', () => {
    expect(exportedName('/w/p/deliverables/plan.pdf')).toBe('plan.pdf');
    expect(exportedName('C:\\w\\plan.docx')).toBe('plan.docx');
    expect(exportedName('/w/p/')).toBe('');
  });

  it('exports in the stored template, holds both buttons while running, then opens the file', async () => {
    localStorage.setItem('qvx.docTheme', 'academic');
    let finish: (r: Reply) => void = () => {};
    const be = fakeBackEnd((name): Reply => {
      if (name === 'export_document') return new Promise<Reply>((r) => (finish = r)) as unknown as Reply;
      if (name === 'open_external') return { ok: false, error: 'open_external: no default handler on this desktop' };
      return { ok: true, value: null };
    });
    ({ host } = await renderWithProviders(<ExportButtons path={PATH} />, { locale: 'en' }));
    await act(async () => q('export-pdf').click());
    expect(q('export-pdf').textContent).toBe('PDF…');
    expect([q('export-pdf').disabled, q('export-docx').disabled]).toEqual([true, true]);
    await act(async () => q('export-docx').click());
    expect(be.calls.filter((c) => c.name === 'export_document')).toEqual([
      { name: 'export_document', args: { filePath: PATH, format: 'pdf', templateId: 'academic' } },
    ]);

    await act(async () => finish({ ok: true, value: '/w/Alpha/docs/deliverables/plan.pdf' }));
    await settle();
    // A failed open is ignored: the export itself succeeded.
    expect(q('export-status').textContent).toBe('✓ plan.pdf');
    expect(q('export-status').title).toMatch(/^Overwrites the file in deliverables\//);
    expect(be.calls.find((c) => c.name === 'open_external')?.args).toEqual({ path: '/w/Alpha/docs/deliverables/plan.pdf' });
    expect([q('export-pdf').textContent, q('export-pdf').disabled, q('export-docx').disabled]).toEqual(['→ PDF', false, false]);
  });

  it('shows a failure as the error note and a blocking alert with the mapped message', async () => {
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    const be = fakeBackEnd((name): Reply => (name === 'export_document' ? { ok: false, error: 'unknown_format' } : { ok: true, value: null }));
    ({ host } = await renderWithProviders(<ExportButtons path={PATH} />, { locale: 'en' }));
    await act(async () => q('export-docx').click());
    await settle();
    expect(be.calls.find((c) => c.name === 'export_document')?.args).toEqual({ filePath: PATH, format: 'docx', templateId: 'serif-classic' });
    expect(q('export-status').textContent).toBe('✗ error');
    expect(alert).toHaveBeenCalledWith('Export failed: Unknown format.');
    expect(be.calls.some((c) => c.name === 'open_external')).toBe(false);
    expect(q('export-docx').disabled).toBe(false);
  });
});
