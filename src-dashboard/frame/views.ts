// The routes of the workspace tab. Each view kind names the screen that
// shows it; the frame looks screens up by kind (screens/registry.tsx).
import { lastComponent, parentPath } from './paths';

export type ProjectSection = 'overview' | 'files' | 'activity';

export type View =
  | { kind: 'today' }
  | { kind: 'tasks' }
  | { kind: 'inbox'; focus?: 'facts' }
  | { kind: 'history' }
  | { kind: 'reports'; focus?: string }
  | { kind: 'glimpse'; cloudId: number; name: string }
  | { kind: 'settings' }
  | { kind: 'project'; path: string; section: ProjectSection; highlightTask?: string }
  | { kind: 'folder'; path: string }
  | { kind: 'file'; path: string }
  | { kind: 'edit'; path: string }
  | { kind: 'review'; path: string }
  | { kind: 'friction' };

export type ViewKind = View['kind'];

export const START_VIEW: View = { kind: 'today' };

// Views that replace the whole frame until the user goes back.
export const FULL_SCREEN: ReadonlySet<ViewKind> = new Set(['edit', 'review']);

// The dictionary key of a view's navigation label.
export const NAV_LABEL: Partial<Record<ViewKind, string>> = {
  today: 'nav.today',
  tasks: 'nav.tasks',
  inbox: 'nav.inbox',
  history: 'nav.history',
  friction: 'nav.friction',
  settings: 'nav.settings',
  reports: 'managerView.reports',
};

export const SECTION_LABEL: Record<ProjectSection, string> = {
  overview: 'nav.section.overview',
  files: 'nav.section.files',
  activity: 'nav.section.activity',
};

// The path a view is about, used to highlight its project.
export function viewPath(v: View): string | null {
  return 'path' in v ? v.path : null;
}

// Breadcrumb parts after "Quorvance": dictionary keys (key) or plain texts.
export type Crumb = { key: string } | { text: string };

export function breadcrumb(v: View): Crumb[] {
  switch (v.kind) {
    case 'glimpse':
      return [{ key: 'managerView.reports' }, { text: v.name }];
    case 'folder':
    case 'file':
    case 'edit':
    case 'review':
      return [{ text: lastComponent(v.path) }];
    case 'project':
      return [{ text: lastComponent(parentPath(v.path)) }, { key: SECTION_LABEL[v.section] }];
    default:
      return [{ key: NAV_LABEL[v.kind] ?? `nav.${v.kind}` }];
  }
}

// A view read back from a history entry; anything unknown is not a view.
export function readView(v: unknown): View | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  const s = (k: string) => (typeof o[k] === 'string' ? (o[k] as string) : null);
  switch (o.kind) {
    case 'today':
    case 'tasks':
    case 'history':
    case 'settings':
    case 'friction':
      return { kind: o.kind };
    case 'inbox':
      return o.focus === 'facts' ? { kind: 'inbox', focus: 'facts' } : { kind: 'inbox' };
    case 'reports':
      return s('focus') ? { kind: 'reports', focus: s('focus')! } : { kind: 'reports' };
    case 'glimpse':
      return typeof o.cloudId === 'number' && s('name') !== null ? { kind: 'glimpse', cloudId: o.cloudId, name: s('name')! } : null;
    case 'project': {
      const path = s('path');
      if (!path) return null;
      const section = o.section === 'files' || o.section === 'activity' ? o.section : 'overview';
      const view: View = { kind: 'project', path, section };
      if (s('highlightTask')) view.highlightTask = s('highlightTask')!;
      return view;
    }
    case 'folder':
    case 'file':
    case 'edit':
    case 'review':
      return s('path') ? { kind: o.kind, path: s('path')! } : null;
    default:
      return null;
  }
}
