import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, type FakeBackEnd } from '../../../ui/src/testing';
import type { FrameActions } from '../../frame/types';
import type { ProjectSection } from '../../frame/views';
import { buttonNamed, byTestId, click, record, renderProject, SHARED, TEAM_IDENTITY, type Answers } from './fixtures';
import type { ProjectDetail, ProjectMeta } from '../../api/records';

let back: FakeBackEnd;
let actions: FrameActions;

async function render(rec: ProjectDetail | null, answers: Answers = {}, section: ProjectSection = 'overview', highlightTask?: string) {
  ({ back, actions } = await renderProject(rec, answers, section, highlightTask));
}

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

const calls = (name: string) => back.calls.filter((c) => c.name === name);

async function openDeleteDialog() {
  await click(byTestId('project-actions'));
  await click(byTestId('project-delete'));
  expect(byTestId('delete-dialog') ?? byTestId('delete-note')).not.toBeNull();
}

describe('project screen', () => {
  it('shows only the loading text while the record cannot be read', async () => {
    await render(null);
    expect(byTestId('project-loading')?.textContent).toBe('Loading the project…');
    expect(byTestId('project-screen')).toBeNull();
  });

  describe('delete dialog', () => {
    it('for a local project: the bin note, no box, the folder goes and the frame shows Today', async () => {
      await render(record());
      await openDeleteDialog();
      expect(byTestId('delete-note')?.dataset.note).toBe('none');
      expect(byTestId('delete-note')?.querySelector('code')?.textContent).toBe('.trash/');
      expect(byTestId('delete-local')).toBeNull();
      await click(byTestId('delete-confirm'));
      expect(calls('delete_project').map((c) => c.args)).toEqual([{ project: '/w/Alpha', retire: false, deleteLocal: true }]);
      expect(actions.openToday).toHaveBeenCalled();
    });

    it('for a member of a shared project: the team copy stays and only the local folder goes', async () => {
      await render(record(SHARED), { get_identity: () => ({ ok: true, value: { ...TEAM_IDENTITY, id: 9 } }) });
      await openDeleteDialog();
      expect(byTestId('delete-note')?.dataset.note).toBe('cloud-stays');
      expect(byTestId('delete-local')).toBeNull();
      await click(byTestId('delete-confirm'));
      expect(calls('delete_project')[0].args).toEqual({ project: '/w/Alpha', retire: false, deleteLocal: true });
    });

    it('for the owner who keeps the box unticked: retires the team copy, keeps the folder and reloads', async () => {
      await render(record(SHARED), { get_identity: () => ({ ok: true, value: TEAM_IDENTITY }) });
      await openDeleteDialog();
      expect(byTestId('delete-note')?.dataset.note).toBe('retire');
      expect(byTestId('delete-note')?.textContent).toContain('Acme');
      expect((byTestId('delete-local')?.querySelector('input') ?? byTestId('delete-local'))?.matches(':checked')).toBe(false);
      const before = calls('project_detail').length;
      await click(byTestId('delete-confirm'));
      expect(calls('delete_project')[0].args).toEqual({ project: '/w/Alpha', retire: true, deleteLocal: false });
      expect(actions.openToday).not.toHaveBeenCalled();
      expect(calls('project_detail').length).toBeGreaterThan(before);
    });

    it('tells a refusal by the portal as owner-only and reloads the record', async () => {
      await render(record(SHARED), {
        get_identity: () => ({ ok: true, value: TEAM_IDENTITY }),
        delete_project: () => ({ ok: false, error: 'HTTP 403 Forbidden' }),
      });
      await openDeleteDialog();
      const before = calls('project_detail').length;
      await click(byTestId('delete-confirm'));
      expect(byTestId('project-notice-text')?.textContent).toBe('Only the owner can delete the team copy.');
      expect(calls('project_detail').length).toBeGreaterThan(before);
    });
  });

  it('adds a task to "To do" on a board without columns, with no column choice', async () => {
    await render(record());
    await click(byTestId('add-task'));
    expect(document.querySelector('[data-testid="add-task-dialog"] select, select')).toBeNull();
    const input = document.querySelector<HTMLInputElement>('input[placeholder="What is to be done?"]')!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, '  Write the plan  ');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(buttonNamed('Add'));
    expect(calls('add_task').map((c) => c.args)).toEqual([{ path: '/w/Alpha', column: 'To do', text: 'Write the plan', link: null, makeStub: false }]);
  });

  it.each<[string, Partial<ProjectMeta>, Partial<ProjectDetail>, 'full' | 'short' | null]>([
    ['curation off: no panel', {}, {}, null],
    ['an empty curated project: the full form above the card', { curation: true }, {}, 'full'],
    ['a curated project with a task: the short form in the card', { curation: true },
      { tasks: { columns: [{ title: 'To do', tasks: [{ done: false, text: 'x', assignee: null, tags: [], priority: null, due: null, links: [] }] }] } }, 'short'],
    ['a curated project with a fact card: the short form', { curation: true, private_facts: ['a.md'] }, {}, 'short'],
  ])('first curation panel: %s', async (_name, meta, more, form) => {
    await render(record(meta, more));
    const full = byTestId('bootstrap-panel');
    const short = byTestId('bootstrap-short');
    expect([!!full, !!short]).toEqual([form === 'full', form === 'short']);
    // The curation card is the one that offers to link a repository folder.
    const curationCard = [...document.querySelectorAll('.mantine-Card-root')].find((c) => c.textContent?.includes('Link a repository folder'));
    if (form) expect(curationCard).toBeDefined();
    if (short) expect(curationCard!.contains(short)).toBe(true);
    if (full) {
      expect(curationCard!.contains(full)).toBe(false);
      expect(full.compareDocumentPosition(curationCard!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
  });

  it("labels the description's project status as a project status, not raw", async () => {
    const file = (name: string, status: string) => ({ name, path: `/w/Alpha/${name}`, group: 'root', status, author: null, tags: [], mtime: 0 });
    await render(record({}, { files: [file('_project.md', 'done'), file('plan.md', 'done'), file('odd.md', 'planning')] }), {}, 'files');
    const groups = [...document.querySelectorAll('[data-testid="file-group"]')].map((g) => g.querySelector('p, div')?.textContent);
    expect(groups).toContain('Planning · 1');
    const badges = [...document.querySelectorAll('[data-testid="file-row"]')].map((r) => r.textContent);
    expect(badges.find((b) => b?.startsWith('_project.md'))).toContain('Finished');
    expect(badges.find((b) => b?.startsWith('plan.md'))).toContain('Ready');
  });

  it('shows five numbered next steps of seven and the count of the rest', async () => {
    const next = ['one', 'two', 'three', 'four', 'five', 'six', 'seven'];
    await render(record({}, { status_sections: { changed: [], attention: [], next } }));
    const col = byTestId('status-next')!;
    expect(col.querySelectorAll('ol > li')).toHaveLength(5);
    expect(col.textContent).toContain('+2 more');
  });

  it('flashes the first card whose text is the task to highlight', async () => {
    const task = (text: string) => ({ done: false, text, assignee: null, tags: [], priority: null, due: null, links: [] });
    const columns = [
      { title: 'To do', tasks: [task('Plan'), task('Call')] },
      { title: 'Done', tasks: [task('Call')] },
    ];
    await render(record({}, { tasks: { columns } }), {}, 'overview', 'Call');
    const flashing = [...document.querySelectorAll<HTMLElement>('[data-testid="task-card"].is-flashing')];
    expect(flashing.map((c) => c.dataset.card)).toEqual(['To do\u00001']);
  });

  it.each([
    ['active', 'Archive', true, 'archived'],
    ['active', 'Archive', false, null],
    ['archived', 'Restore from the archive', true, 'on-hold'],
  ])('status %s: %s (confirmed %s) sets %s', async (status, item, confirmed, want) => {
    const confirm = vi.fn(() => confirmed);
    vi.stubGlobal('confirm', confirm);
    await render(record({ status }), { set_project_status: () => ({ ok: true, value: null }) });
    await click(byTestId('project-actions'));
    await click(buttonNamed(item));
    expect(calls('set_project_status').map((c) => c.args)).toEqual(want ? [{ path: '/w/Alpha', status: want }] : []);
    expect(confirm).toHaveBeenCalledTimes(status === 'archived' ? 0 : 1);
    vi.unstubAllGlobals();
  });
});
