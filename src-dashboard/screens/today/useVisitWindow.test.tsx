import { act } from 'react';
import { afterEach, expect, it } from 'vitest';
import { cleanup, renderWithProviders, settle } from '../../../ui/src/testing';
import { useVisitWindow } from './useVisitWindow';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

let clock = 0;
let seen: number[] = [];
function Probe({ root }: { root: string }) {
  seen.push(useVisitWindow(root, () => clock));
  return null;
}

const H = 3600_000;
const key = 'qvx.visit:/w';
const stored = () => JSON.parse(localStorage.getItem(key) ?? 'null');

it('a pause of 2 hours moves the window to when the app was left, 20 minutes does not; per workspace folder', async () => {
  clock = 100 * H;
  seen = [];
  localStorage.setItem(key, JSON.stringify({ lastSeen: clock - 2 * H, mark: 0 }));
  await renderWithProviders(<Probe root="/w" />);
  expect(seen.at(-1)).toBe(98 * H);
  expect(stored()).toEqual({ lastSeen: 100 * H, mark: 98 * H });

  clock += H / 3;
  await act(async () => void window.dispatchEvent(new Event('focus')));
  await settle();
  expect(seen.at(-1)).toBe(98 * H);

  clock += 2 * H;
  await act(async () => void window.dispatchEvent(new Event('focus')));
  await settle();
  expect(seen.at(-1)).toBe(100 * H + H / 3);

  localStorage.setItem('qvx.visit:/other', 'garbage');
  cleanup();
  seen = [];
  await renderWithProviders(<Probe root="/other" />);
  expect(seen.at(-1)).toBe(clock - 14 * 24 * H);
});
