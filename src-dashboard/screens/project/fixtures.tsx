// The Project screen's tests: a project record with the fields a case does
// not care about filled, the screen rendered over a table of answers, and
// the few ways the tests reach into the rendered page.
import { act } from 'react';
import { expect, vi } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { FrameActions, ScreenProps } from '../../frame/types';
import type { ProjectSection } from '../../frame/views';
import { ProjectScreen } from './ProjectScreen';
import type { ProjectDetail, ProjectMeta } from '../../api/records';

export const META: ProjectMeta = {
  brief: null,
  cloud_id: null,
  curation: false,
  deadline: null,
  milestones: [],
  moved: false,
  no_access: false,
  owner: null,
  owner_user_id: null,
  private_facts: [],
  sharing: null,
  status: 'active',
  team_fact_files: [],
  team_facts: 0,
  team_id: null,
  title: 'Alpha',
};

export function record(meta: Partial<ProjectMeta> = {}, more: Partial<ProjectDetail> = {}): ProjectDetail {
  return {
    files: [],
    filesToReview: 0,
    health: { complete: true, score: 100, missing: [] },
    meta: { ...META, ...meta },
    orphans: [],
    status_sections: { changed: [], attention: [], next: [] },
    tasks: { columns: [] },
    ...more,
  };
}

export const SHARED = { sharing: 'team', team_id: 7, cloud_id: 42, owner_user_id: 5 };
export const TEAM_IDENTITY = { id: 5, team_id: 7, teams: [{ id: 7, name: 'Acme' }] };

export type Answers = Record<string, (args: Record<string, unknown>) => Reply | Promise<Reply>>;

export interface Screen {
  back: FakeBackEnd;
  actions: FrameActions;
}

// The screen of /w/Alpha over `answers`; a command without an answer
// fails as one not built yet.
export async function renderProject(rec: ProjectDetail | null, answers: Answers = {}, section: ProjectSection = 'overview', highlightTask?: string): Promise<Screen> {
  const table: Answers = {
    project_detail: () => (rec ? { ok: true, value: rec } : { ok: false, error: 'outside_workspace' }),
    get_identity: () => ({ ok: true, value: null }),
    get_config: () => ({ ok: true, value: { selected_team_id: null } }),
    delete_project: () => ({ ok: true, value: null }),
    add_task: () => ({ ok: true, value: null }),
    ...answers,
  };
  const back = fakeBackEnd((name, args) => (table[name] ?? (() => ({ ok: false, error: `not_implemented: ${name}` })))(args) as Reply);
  const actions = new Proxy({} as FrameActions, { get: (o, k) => ((o as unknown as Record<string, unknown>)[k as string] ??= vi.fn()) });
  const props = {
    view: { kind: 'project', path: '/w/Alpha/_project.md', section, highlightTask },
    root: '/w',
    refreshToken: 0,
    identity: null,
    filter: '',
    actions,
  } as unknown as ScreenProps<{ kind: 'project'; path: string; section: ProjectSection }>;
  await renderWithProviders(<ProjectScreen {...props} />, { env: 'test' });
  await settle(6);
  return { back, actions };
}

export const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
export const buttonNamed = (text: string) =>
  [...document.querySelectorAll<HTMLElement>('button, [role="menuitem"]')].find((b) => b.textContent?.trim() === text) ?? null;

export async function click(el: Element | null) {
  expect(el).not.toBeNull();
  await act(async () => (el as HTMLElement).click());
  await settle(6);
}
