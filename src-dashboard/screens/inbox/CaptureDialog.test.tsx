import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle } from '../../../ui/src/testing';
import { CaptureDialog, CLOSE_AFTER_MS } from './CaptureDialog';

afterEach(cleanup);

async function open(answer: Reply) {
  const be = fakeBackEnd(() => answer);
  const seen: string[] = [];
  const { host } = await renderWithProviders(<CaptureDialog onClose={() => seen.push('close')} onCaptured={() => seen.push('captured')} />, { env: 'test' });
  const $ = <T extends HTMLElement>(id: string) => document.querySelector<T>(`[data-testid="${id}"]`) ?? host.querySelector<T>(`[data-testid="${id}"]`);
  const type = async (id: string, value: string) => {
    const el = $<HTMLInputElement | HTMLTextAreaElement>(id)!;
    await act(async () => {
      const proto = Object.getPrototypeOf(el) as HTMLInputElement;
      Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };
  return { be, seen, $, type };
}

describe('capture dialog', () => {
  it('sends the trimmed text, null for an empty link, and closes after telling the shell', async () => {
    const d = await open({ ok: true, value: '/w/_inbox/1-idea.md' });
    const submit = () => d.$<HTMLButtonElement>('capture-submit')!;
    await d.type('capture-text', ' \n ');
    expect(submit().disabled).toBe(true);
    await d.type('capture-text', '  Idea\nmore  ');
    await d.type('capture-link', '   ');
    await act(async () => submit().click());
    await settle();
    expect(d.be.calls).toEqual([{ name: 'capture_note', args: { text: 'Idea\nmore', url: null } }]);
    expect(d.$('capture-status')!.textContent).toBe('Dropped into the inbox.');
    expect(d.seen).toEqual([]);
    await act(async () => new Promise((r) => setTimeout(r, CLOSE_AFTER_MS + 50)));
    expect(d.seen).toEqual(['captured', 'close']);
  });

  it('keeps the text after a failure and can send again', async () => {
    const d = await open({ ok: false, error: 'no_workspace' });
    await d.type('capture-text', 'Idea');
    await d.type('capture-link', ' https://x.org ');
    await act(async () => d.$<HTMLButtonElement>('capture-submit')!.click());
    await settle();
    expect(d.be.calls[0].args).toEqual({ text: 'Idea', url: 'https://x.org' });
    expect(d.$('capture-status')!.textContent).toBe('Error: No workspace folder chosen.');
    expect(d.$<HTMLTextAreaElement>('capture-text')!.value).toBe('Idea');
    expect(d.$<HTMLButtonElement>('capture-submit')!.disabled).toBe(false);
    expect(d.seen).toEqual([]);
  });
});
