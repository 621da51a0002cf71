import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { setTransport } from '../../../ui/src/bridge';
import { fakeBackEnd } from '../../../ui/src/testing';
import { chooseSession } from './session';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

afterEach(() => setTransport(null));

describe('choosing the session of a tab', () => {
  it.each([
    ['a given session', { tool: 'claude', first: true, sessionId: 'given-1', cwd: '/w/A' }, { ok: true, value: 'last-1' }, 'given-1', false],
    ["the folder's last session", { tool: 'claude', first: true, cwd: '/w/A' }, { ok: true, value: 'last-1' }, 'last-1', true],
    ['a folder without sessions', { tool: 'claude', first: true, cwd: '/w/A' }, { ok: true, value: null }, UUID, true],
    ['a failing look-up', { tool: 'claude', first: true, cwd: '/w/A' }, { ok: false, error: 'boom' }, UUID, true],
    ['a restart', { tool: 'claude', first: false, sessionId: 'given-1', cwd: '/w/A' }, { ok: true, value: 'last-1' }, UUID, false],
    ['a Codex tab', { tool: 'codex', first: true, sessionId: 'given-1', cwd: '/w/A' }, { ok: true, value: 'last-1' }, UUID, false],
    ['no folder', { tool: 'claude', first: true }, { ok: true, value: 'last-1' }, UUID, false],
  ] as const)('%s', async (_what, opts, answer, want, asked) => {
    const be = fakeBackEnd(() => answer as Reply);
    const id = await chooseSession(opts);
    if (typeof want === 'string') expect(id).toBe(want);
    else expect(id).toMatch(want);
    expect(be.calls).toEqual(asked ? [{ name: 'last_session', args: { cwd: '/w/A' } }] : []);
  });
});
