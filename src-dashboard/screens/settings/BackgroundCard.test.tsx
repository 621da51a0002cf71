import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { BackgroundOverview } from '../../api/records';
import { BackgroundCard } from './BackgroundCard';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

const NOW = Math.floor(Date.now() / 1000);

function overview(o: Partial<BackgroundOverview> = {}): BackgroundOverview {
  return {
    status: {
      scan_enabled: true, last_scan_secs: NOW - 120, digest_enabled: true, digest_nothing: false, last_digest_secs: null,
      digest_running: false, digest_failed: 0, live_projects: 2, curated_projects: 1, work: 0, facts_open: 0, today_items: 0, overdue_items: 0,
    },
    next_digest_secs: NOW + 45 * 60,
    digest_hour: 18,
    digest_every_hours: null,
    projects: [
      { name: 'Alpha', path: '/w/Alpha', curation: true, failed: null, retry_secs: null, nothing: false, last_digest_secs: null },
      { name: 'Beta', path: '/w/Beta', curation: false, failed: null, retry_secs: null, nothing: false, last_digest_secs: null },
    ],
    sources: [
      { name: 'Claude Code', path: '~/.claude/projects', supported: true, found: true },
      { name: 'Cursor', path: '~/.cursor', supported: false, found: false },
    ],
    ...o,
  };
}

// A back end that keeps the overview and refuses what `refuse` names.
function backEnd(start: BackgroundOverview, refuse: string[] = []): { be: FakeBackEnd; state: () => BackgroundOverview } {
  let o = start;
  const answer = (name: string, args: Record<string, unknown>): Reply => {
    if (refuse.includes(name)) return { ok: false, error: 'config_write_failed: disk full' };
    if (name === 'background_overview') return { ok: true, value: o };
    if (name === 'set_digest_interval') o = { ...o, digest_every_hours: args.hours === 24 ? null : Number(args.hours) };
    else if (name === 'set_curation_digest') o = { ...o, status: { ...o.status, digest_enabled: args.enabled === true } };
    else if (name === 'set_project_curation') o = { ...o, projects: o.projects.map((p) => (p.path === args.project ? { ...p, curation: args.enabled === true } : p)) };
    return { ok: true, value: null };
  };
  return { be: fakeBackEnd(answer), state: () => o };
}

const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const text = (id: string) => byTestId(id)?.textContent ?? '';
const radio = (label: string) =>
  [...document.querySelectorAll<HTMLLabelElement>('[data-testid="background-rhythm"] label')].find((l) => l.textContent === label)!;

async function render() {
  await renderWithProviders(<BackgroundCard />);
  await settle();
}

async function press(el: HTMLElement | null) {
  expect(el).not.toBeNull();
  await act(async () => el!.click());
  await settle();
}

describe('background card', () => {
  it('is not there while the overview cannot be loaded', async () => {
    fakeBackEnd(() => ({ ok: false, error: 'not_implemented: background_overview' }));
    await render();
    expect(byTestId('settings-background')).toBeNull();
  });

  it('tells the rows from the overview', async () => {
    backEnd(overview());
    await render();
    expect(text('settings-background')).toContain('once a day at 18:00 it makes a summary');
    expect(text('background-scan')).toContain('checked 2 min ago');
    expect(text('background-digest')).toContain('next in 45 min');
    // A curated project with no summary yet shows nothing after its name.
    expect([...byTestId('background-projects')!.querySelectorAll('p')].map((p) => p.textContent)).toEqual(expect.arrayContaining(['Alpha', 'Beta']));
    expect(text('background-sources')).toContain('read');
    expect(text('background-sources')).toContain('soon — transcripts are not read yet');
    const path = [...byTestId('background-sources')!.querySelectorAll('p')].find((p) => p.textContent === '~/.claude/projects')!;
    expect(path.getAttribute('style')).toContain('monospace');
  });

  it('stores the rhythm as 3 or 24 hours and shows what came back', async () => {
    const { be, state } = backEnd(overview());
    await render();
    await press(radio('every 3 hours'));
    expect(state().digest_every_hours).toBe(3);
    expect(text('settings-background')).toContain('and every 3 hours it makes a summary');
    await press(radio('once a day, 18:00'));
    expect(be.calls.filter((c) => c.name === 'set_digest_interval').map((c) => c.args)).toEqual([{ hours: 3 }, { hours: 24 }]);
    expect(state().digest_every_hours).toBeNull();
  });

  it.each([
    ['digest', 'set_curation_digest', 'background-digest-switch'],
    ['project', 'set_project_curation', 'background-project-Beta'],
  ])('the %s switch ignores a refusal and shows the reloaded state', async (_name, command, testId) => {
    const { be } = backEnd(overview(), [command]);
    await render();
    const before = (byTestId(testId) as HTMLInputElement).checked;
    const loads = be.calls.filter((c) => c.name === 'background_overview').length;
    await press(byTestId(testId));
    expect(be.calls.filter((c) => c.name === command)).toHaveLength(1);
    expect(be.calls.filter((c) => c.name === 'background_overview').length).toBe(loads + 1);
    expect((byTestId(testId) as HTMLInputElement).checked).toBe(before);
    expect(text('settings-background')).not.toContain('disk full');
  });

  it('switches a project by its path, and the digest off hides the rhythm', async () => {
    const { be } = backEnd(overview());
    await render();
    await press(byTestId('background-project-Beta'));
    expect(be.calls.find((c) => c.name === 'set_project_curation')?.args).toEqual({ project: '/w/Beta', enabled: true });
    expect((byTestId('background-project-Beta') as HTMLInputElement).checked).toBe(true);
    await press(byTestId('background-digest-switch'));
    expect(text('background-digest')).toContain('off');
    expect(byTestId('background-rhythm')).toBeNull();
  });

  it('answers Review sessions now, clearing the last message while it asks', async () => {
    const answers: Reply[] = [{ ok: true, value: true }, { ok: false, error: 'scan_failed: busy disk' }];
    let release: () => void = () => {};
    fakeBackEnd(((name: string) => {
      if (name === 'background_overview') return { ok: true, value: overview({ digest_every_hours: 3 }) };
      const reply = answers.shift()!;
      return new Promise<Reply>((r) => (release = () => r(reply)));
    }) as unknown as (name: string) => Reply);
    await render();
    const scan = [...byTestId('settings-background')!.querySelectorAll('button')].find((b) => b.textContent === 'Review sessions now')!;
    await press(scan);
    await act(async () => release());
    await settle();
    expect(text('background-scan-note')).toBe('The session review started. Facts from new sessions reach the Inbox with the next summary (every 3 hours).');
    await press(scan);
    expect(byTestId('background-scan-note')).toBeNull();
    await act(async () => release());
    await settle();
    expect(text('background-scan-note')).toBe("It didn't work: scan_failed: busy disk");
  });
});
