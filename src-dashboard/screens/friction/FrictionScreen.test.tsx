import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { BlockerReceipt, FrictionEntry, ReportProposal } from '../../api/records';
import { frictionEntry, workspaceFolder } from './fixtures';
import { FrictionScreen } from './FrictionScreen';

const now = Math.floor(Date.now() / 1000);
const entry = (over: Partial<FrictionEntry>) => frictionEntry({ ts: now - 3600, ...over });
const folder = workspaceFolder;

const LOG = [
  entry({ sid: 'a1', tool: 'Bash', description: 'npm: not found', project: 'Beta', evidence: '\n  $ npm test\nnpm: not found' }),
  entry({ sid: 'b2', tool: 'Bash', description: 'pnpm missing', project: 'Alpha', ts: now - 60 }),
  entry({ sid: 'c3', category: 'access', surface: 'external', description: 'denied', project: 'Old', ts: now - 30 * 86400 }),
];

type Answer = (name: string, args: Record<string, unknown>) => Reply | Promise<Reply>;
let host: HTMLElement;

function backEnd(over: Record<string, Answer | Reply> = {}): Answer {
  const base: Record<string, Reply> = {
    friction_entries: { ok: true, value: LOG },
    workspace_folders: { ok: true, value: [folder('Alpha', { sharing: 'team' }), folder('Beta'), folder('Old', { status: 'archived' })] },
    friction_last_scan: { ok: true, value: 0 },
    list_friction_report: { ok: true, value: null },
  };
  return (name, args) => {
    const a = over[name] ?? base[name];
    if (a === undefined) return { ok: false, error: `not_implemented: ${name}` };
    return typeof a === 'function' ? a(name, args) : a;
  };
}

async function render(answer: Answer): Promise<FakeBackEnd> {
  const be = fakeBackEnd(answer as (name: string, args: Record<string, unknown>) => Reply);
  ({ host } = await renderWithProviders(<FrictionScreen refreshToken={0} />));
  await settle();
  return be;
}

const q = <E extends HTMLElement = HTMLElement>(id: string, root: ParentNode = host) => root.querySelector<E>(`[data-testid="${id}"]`);
const all = (id: string, root: ParentNode = host) => [...root.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const topic = (key: string) => host.querySelector<HTMLElement>(`[data-topic-key="${key}"]`)!;
async function click(el: HTMLElement | null) {
  await act(async () => el!.click());
  await settle();
}

async function type(el: HTMLInputElement | HTMLTextAreaElement, text: string) {
  await act(async () => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

afterEach(cleanup);

describe('observations screen', () => {
  it('shows the loading line until the entries arrive, then quiet fallbacks for failed loads', async () => {
    let release: (r: Reply) => void = () => {};
    await render(
      backEnd({
        friction_entries: () => new Promise<Reply>((r) => (release = r)),
        workspace_folders: { ok: false, error: 'boom' },
        friction_last_scan: { ok: false, error: 'boom' },
        list_friction_report: { ok: false, error: 'boom' },
      }),
    );
    expect(q('friction-loading')!.textContent).toBe('Loading observations…');
    await act(async () => release({ ok: false, error: 'boom' }));
    await settle();
    expect(q('friction-empty')!.textContent).toContain('No observations.');
    expect(q('friction-scan')).not.toBeNull();
    expect(q('friction-generate')).toBeNull();
    expect(q('friction-stats')!.textContent).toBe('0 entries · 0 in 7 days · 0 topics');
  });

  it('filters topics by chips while the stats keep counting everything', async () => {
    await render(backEnd({ friction_last_scan: { ok: true, value: now - 120 } }));
    expect(q('friction-stats')!.textContent).toBe('3 entries · 2 in 7 days · 2 topics');
    expect(host.textContent).toContain(' · last review 2 min ago');
    expect(all('friction-chip').map((c) => c.textContent)).toEqual(['access 1', 'tooling 2', 'project 2', 'external 1']);
    expect(all('friction-topic').map((t) => t.dataset.topicKey)).toEqual(['tooling|tool:Bash', 'access|denied']);

    await click(host.querySelector('[data-chip="surface:external"]'));
    expect(all('friction-topic').map((t) => t.dataset.topicKey)).toEqual(['access|denied']);
    await click(host.querySelector('[data-chip="category:tooling"]'));
    expect(q('friction-no-match')!.textContent).toBe('No entries for the chosen filters.');
    expect(q('friction-stats')!.textContent).toBe('3 entries · 2 in 7 days · 2 topics');
    // A second click clears that filter.
    await click(host.querySelector('[data-chip="surface:external"]'));
    expect(all('friction-topic').map((t) => t.dataset.topicKey)).toEqual(['tooling|tool:Bash']);

    const status = q('friction-topic-status', topic('tooling|tool:Bash'))!.textContent;
    expect(status).toMatch(/^2 sessions, 2 projects · tooling · Bash · last 1 min ago · Show sessions$/);
    expect(q('friction-topic-quote', topic('tooling|tool:Bash'))!.textContent).toBe('“$ npm test”');
  });

  it('opens a topic\'s sessions and an entry\'s evidence', async () => {
    await render(backEnd());
    const row = topic('tooling|tool:Bash');
    await click(q('friction-toggle-sessions', row));
    expect(all('friction-session', row).map((s) => s.dataset.sid)).toEqual(['b2', 'a1']);
    const a1 = row.querySelector<HTMLElement>('[data-sid="a1"]')!;
    expect(a1.textContent).toContain('Beta');
    await click(q('friction-toggle-entries', a1));
    const line = q('friction-entry-row', a1)!;
    expect(line.title).toBe('Show details');
    await click(line);
    expect(q('friction-evidence', a1)!.textContent).toBe('\n  $ npm test\nnpm: not found');
    expect(line.title).toBe('Hide details');
    await click(q('friction-toggle-sessions', row));
    expect(q('friction-sessions', row)).toBeNull();
  });

  it('appends an edited blocker line to the chosen project and undoes it', async () => {
    const receipt: BlockerReceipt = { project: 'Alpha', line: '- Bash broken', created: false, newline_added: true };
    let undoReply: Reply = { ok: false, error: 'line_changed' };
    const be = await render(
      backEnd({
        append_project_blocker: { ok: true, value: receipt },
        undo_project_blocker: () => undoReply,
      }),
    );
    // Only archived projects: no proposal.
    expect(q('friction-proposal', topic('access|denied'))).toBeNull();

    const row = topic('tooling|tool:Bash');
    const select = q<HTMLSelectElement>('friction-proposal-project', row)!;
    expect([...select.options].map((o) => o.value)).toEqual(['Beta', 'Alpha']);
    expect(select.value).toBe('Beta');
    expect(row.textContent).toContain('every agent reads it in the next sessions');
    const text = q<HTMLTextAreaElement>('friction-proposal-text', row)!;
    expect(text.value).toMatch(/^pnpm missing — 2× w 2 sesjach, ostatnio \d\d\.\d\d\.\d{4}; agent: „\$ npm test”$/);

    await act(async () => {
      select.value = 'Alpha';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(row.textContent).toContain('The team and each of their agents see it.');
    await type(text, '   ');
    expect(q<HTMLButtonElement>('friction-append', row)!.disabled).toBe(true);
    await type(text, '  Bash broken \n');
    await click(q('friction-append', row));
    expect(be.calls.find((c) => c.name === 'append_project_blocker')!.args).toEqual({ project: 'Alpha', text: 'Bash broken' });
    expect(row.textContent).toContain('In the _project.md of Alpha. Undo removes this line.');

    await click(q('friction-blocker-undo', row));
    expect(q('friction-blocker-error', row)!.textContent).toMatch(/^Error: /);
    expect(q('friction-blocker-undo', row)).not.toBeNull();
    undoReply = { ok: true, value: null };
    await click(q('friction-blocker-undo', row));
    expect(be.calls.filter((c) => c.name === 'undo_project_blocker').map((c) => c.args)).toEqual([{ receipt }, { receipt }]);
    expect(q('friction-proposal', row)).not.toBeNull();
    expect(q('friction-blocker-error', row)).toBeNull();
  });

  it.each([
    [{ ok: true, value: true }, 'The session review started — new observations will appear here.'],
    [{ ok: true, value: false }, 'The session review is already running.'],
    [{ ok: false, error: 'disk on fire' }, "It didn't work: disk on fire"],
  ] as const)('answers a scan with %j', async (reply, text) => {
    await render(backEnd({ scan_sessions_now: reply }));
    await click(q('friction-scan'));
    expect(q('friction-scan-message')!.textContent).toBe(text);
  });

  it('generates a report, edits and accepts it; a failure keeps the card', async () => {
    const proposal: ReportProposal = { created_at: now - 30, date: '2024-05-02', title: 'Week', body: 'a\nb', entries: 3, days: 7 };
    let pending: ReportProposal | null = null;
    let apply: Reply = { ok: false, error: 'disk full' };
    let generate: Reply = { ok: false, error: 'agent_timeout' };
    const be = await render(
      backEnd({
        list_friction_report: () => ({ ok: true, value: pending }),
        generate_friction_report: () => {
          if (generate.ok) pending = proposal;
          return generate;
        },
        apply_friction_report: () => {
          if (apply.ok) pending = null;
          return apply;
        },
      }),
    );
    await click(q('friction-generate'));
    expect(q('friction-report-message')!.textContent).toMatch(/^Couldn't generate the report\. /);
    expect(q('friction-report')).toBeNull();

    generate = { ok: true, value: proposal };
    await click(q('friction-generate'));
    expect(be.calls.filter((c) => c.name === 'generate_friction_report').at(-1)!.args).toEqual({ days: null });
    expect(q('friction-report-message')!.textContent).toBe("The report proposal is below — it's saved only once you accept it.");
    expect(q('friction-generate')).toBeNull();
    expect(q('friction-report-eyebrow')!.textContent).toBe('AI observations report · 3 entries from the last 7 days · just now');
    expect(q('friction-report-body')!.getAttribute('rows')).toBe('6');

    await type(q<HTMLInputElement>('friction-report-title')!, 'Week 18');
    await click(q('friction-report-accept'));
    expect(q('friction-report-error')!.textContent).toBe('Error: disk full');
    expect(q<HTMLButtonElement>('friction-report-accept')!.disabled).toBe(false);

    apply = { ok: true, value: '/w/obserwacje-ai-2024-05-02.md' };
    await click(q('friction-report-accept'));
    expect(be.calls.filter((c) => c.name === 'apply_friction_report').at(-1)!.args).toEqual({ decision: { ...proposal, title: 'Week 18' } });
    expect(q('friction-report')).toBeNull();
    expect(q('friction-report-message')).toBeNull();
    expect(q('friction-generate')).not.toBeNull();
  });
});
