// The first curation of a project from its past sessions, as the page keeps
// it: one state per project, shared by every piece that shows it (the
// project's panel, the shell's status pill), and the texts they show.
//
// The store lives as long as the page. It hears the back end's
// "bootstrap-progress" and "bootstrap-done" from its first use on, so a
// bootstrap started in another window, or before the page was reloaded,
// still shows its progress and its end.
import { listenEvent, localizeError } from '../../../ui/src/client';
import type { Translator } from '../../../ui/src/i18n';
import { bootstrapProject, bootstrapStatus } from '../../api/commands';
import { lastComponent } from '../../frame/paths';
import type { BootstrapProgress, BootstrapSummary } from '../../api/records';

type T = Translator['t'];

export interface BootstrapState {
  running: boolean;
  progress: BootstrapProgress | null;
  done: BootstrapSummary | null;
  error: string | null;
}

export const IDLE: BootstrapState = Object.freeze({ running: false, progress: null, done: null, error: null });

// What the back end sends when a bootstrap ends.
export interface BootstrapEnd {
  project: string;
  summary?: BootstrapSummary | null;
  error?: string | null;
}

export interface BootstrapDeps {
  status: (folder: string) => Promise<BootstrapProgress | null>;
  run: (folder: string, hint: string | undefined) => Promise<BootstrapSummary>;
  // Subscribes to a back-end event; rejects when the subscription cannot
  // be made.
  listen: (name: 'bootstrap-progress' | 'bootstrap-done', handler: (payload: unknown) => void) => Promise<unknown>;
  // The readable text of a failure, as command errors are shown.
  errorText: (e: unknown) => string;
}

export interface BootstrapStore {
  state(project: string): BootstrapState;
  // The first project whose bootstrap runs, for the status pill.
  running(): { project: string; state: BootstrapState } | null;
  subscribe(listener: () => void): () => void;
  // The panel's first look at a project: a bootstrap started earlier may
  // still be running.
  look(folder: string, project: string): Promise<void>;
  // Starts a bootstrap; the hint is trimmed and left out when empty.
  generate(folder: string, project: string, hint?: string): Promise<void>;
  start(project: string): void;
  progress(record: BootstrapProgress): void;
  done(project: string, summary: BootstrapSummary | null, error: string | null): void;
}

// The back end names a project by its folder's path inside the workspace;
// the panel by the folder's last component. Only one bootstrap runs at a
// time, so the last component is enough to tell them apart.
const keyOf = (project: string) => lastComponent(project);

function isProgress(v: unknown): v is BootstrapProgress {
  if (!v || typeof v !== 'object') return false;
  const r = v as Record<string, unknown>;
  return typeof r.stage === 'string' && typeof r.done === 'number' && typeof r.total === 'number';
}

export function createBootstrapStore(deps: BootstrapDeps): BootstrapStore {
  const states = new Map<string, BootstrapState>();
  const listeners = new Set<() => void>();
  let listening = false;

  const set = (project: string, next: BootstrapState) => {
    states.set(keyOf(project), next);
    for (const l of [...listeners]) l();
  };

  const store: BootstrapStore = {
    state: (project) => {
      use();
      return states.get(keyOf(project)) ?? IDLE;
    },
    running: () => {
      use();
      for (const [project, state] of states) if (state.running) return { project, state };
      return null;
    },
    subscribe(listener) {
      use();
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async look(folder, project) {
      use();
      if (states.has(keyOf(project))) return;
      set(project, IDLE);
      let record: BootstrapProgress | null;
      try {
        record = await deps.status(folder);
      } catch {
        return;
      }
      if (!isProgress(record)) return;
      if (typeof record.project === 'string' && keyOf(record.project) !== keyOf(project)) return;
      // Whatever happened meanwhile (a start, an event) is newer.
      if (states.get(keyOf(project)) !== IDLE) return;
      store.progress({ ...record, project });
    },
    async generate(folder, project, hint) {
      store.start(project);
      const trimmed = hint?.trim() ?? '';
      try {
        const summary = await deps.run(folder, trimmed || undefined);
        store.done(project, summary, null);
      } catch (e) {
        store.done(project, null, deps.errorText(e));
      }
    },
    start: (project) => {
      use();
      set(project, { running: true, progress: null, done: null, error: null });
    },
    progress: (record) => {
      use();
      set(record.project, { running: true, progress: record, done: null, error: null });
    },
    done: (project, summary, error) => {
      use();
      set(project, { running: false, progress: null, done: summary, error });
    },
  };

  // A subscription that could not be made (no event stream yet) is tried
  // again at the next use; hearing an event twice changes nothing.
  function use() {
    if (listening) return;
    listening = true;
    const retry = () => {
      listening = false;
    };
    deps
      .listen('bootstrap-progress', (payload) => {
        if (isProgress(payload) && typeof payload.project === 'string') store.progress(payload);
      })
      .catch(retry);
    deps
      .listen('bootstrap-done', (payload) => {
        const end = payload as BootstrapEnd | null;
        if (!end || typeof end.project !== 'string') return;
        const error = end.error == null ? null : deps.errorText(end.error);
        store.done(end.project, end.summary ?? null, error);
      })
      .catch(retry);
  }

  return store;
}

function readable(e: unknown): string {
  const v = localizeError(e);
  if (typeof v === 'string') return v;
  if (v instanceof Error) return v.message;
  return String(v);
}

// The page's commands and event stream.
export const PAGE_DEPS: BootstrapDeps = {
  status: (folder) => bootstrapStatus(folder),
  run: (folder, hint) => bootstrapProject(folder, hint),
  listen: (name, handler) => listenEvent(name, (e) => handler(e.payload)),
  errorText: readable,
};

export const bootstrapStore: BootstrapStore = createBootstrapStore(PAGE_DEPS);

// ---- texts ----

export function progressText(p: Pick<BootstrapProgress, 'stage' | 'done' | 'total'>, t: T): string {
  if (p.stage === 'finishing') return t('bootstrap.finishing');
  if (p.stage === 'reading') return t('bootstrap.reading', { done: p.done + 1, total: p.total });
  return t('bootstrap.summarising', { done: Math.min(p.done + 1, p.total), total: p.total });
}

export function summaryText(s: Pick<BootstrapSummary, 'sessions' | 'batches' | 'facts' | 'tasks' | 'failed'>, t: T): string {
  if (s.facts === 0 && s.tasks === 0) return t('bootstrap.nothing', { sessions: s.sessions });
  const text = t('bootstrap.done', { facts: s.facts, tasks: s.tasks, sessions: s.sessions });
  return s.failed > 0 ? `${text} ${t('bootstrap.partial', { failed: s.failed, batches: s.batches })}` : text;
}

// What the panel says under its controls, or the empty text.
export function statusText(s: BootstrapState, t: T): string {
  if (s.running) return s.progress ? progressText(s.progress, t) : t('bootstrap.starting');
  if (s.error) return s.error;
  return s.done ? summaryText(s.done, t) : '';
}

// Whether the last bootstrap left anything to decide in the Inbox.
export function hasProposals(s: BootstrapState): boolean {
  return !!s.done && (s.done.facts > 0 || s.done.tasks > 0);
}
