// The navigation column: head, workspace entries, knowledge, projects
// (local, team projects not on this computer, the archive) and the foot
// with Settings and the identity block.
import { Tooltip, VisuallyHidden } from '@mantine/core';
import { useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../ui/src/i18n';
import { vembleAdopt } from '../api/commands';
import { AlertBox, ListRow } from '../kit';
import { ghostProjects, planOf, type WorkspaceData } from './data';
import { managerState, openRequests } from './managerOverview';
import { confirmBox } from '../kit/dialogs';
import { LogoMark } from './Logo';
import { projectFile } from './paths';
import { PREF, readPref, writePref } from './prefs';
import type { FrameActions } from './types';
import { useSlots } from './useSlots';
import { SECTION_LABEL, type ProjectSection, type View } from './views';
import type { Identity, RemoteProject } from '../api/records';
import { PROJECT_STATUS } from '../kit/statuses';

export interface NavColumnProps {
  root: string;
  view: View;
  data: WorkspaceData;
  currentProject: string | null;
  refreshToken: number;
  onCreate: () => void;
  onAdopted: (project: RemoteProject) => Promise<void>;
  actions: FrameActions;
}

const DOT_STATUSES = new Set(['planning', 'active', 'on-hold', 'done']);

function Section({ title, right, children }: { title: string; right?: ReactNode; children: ReactNode }) {
  return (
    <section className="qvx-nav-section">
      <div className="qvx-nav-title">
        <span>{title}</span>
        {right}
      </div>
      {children}
    </section>
  );
}

export function NavColumn({ root, view, data, currentProject, refreshToken, onCreate, onAdopted, actions }: NavColumnProps) {
  const { t } = useI18n();
  const [archOpen, setArchOpen] = useState(() => readPref(PREF.archOpen) === '1');
  const [adopting, setAdopting] = useState<number | null>(null);
  const adoptingRef = useRef<number | null>(null);
  const [adopted, setAdopted] = useState<Set<number>>(new Set());
  const [adoptError, setAdoptError] = useState<string | null>(null);

  const projects = data.folders.filter((f) => f.isProject);
  const live = projects.filter((f) => f.status !== 'archived');
  const archived = projects.filter((f) => f.status === 'archived');
  // Folders without the project structure: reached through the Folder view.
  const plainFolders = data.folders.filter((f) => !f.isProject);
  const ghosts = ghostProjects(data.remote, data.folders).filter((g) => !adopted.has(g.id));
  const plan = planOf(data.identity, data.collections);
  const manager = managerState(data.manager);
  const managerRequests = openRequests(manager).length;

  const BackgroundLabel = useSlots().backgroundLabel;
  const is = (...kinds: View['kind'][]) => kinds.includes(view.kind);
  const toggleArchive = () => {
    setArchOpen((o) => {
      writePref(PREF.archOpen, o ? '0' : '1');
      return !o;
    });
  };

  const adopt = async (g: RemoteProject) => {
    if (adoptingRef.current !== null) return;
    if (!(await confirmBox(t('nav.adoptConfirm', { name: g.name, count: g.fileCount ?? 0 })))) return;
    if (adoptingRef.current !== null) return;
    adoptingRef.current = g.id;
    setAdopting(g.id);
    setAdoptError(null);
    try {
      await vembleAdopt(g.id, g.name);
      setAdopted((s) => new Set(s).add(g.id));
      await onAdopted(g);
    } catch (e) {
      setAdoptError(t('nav.adoptFailed', { message: String(e) }));
    } finally {
      adoptingRef.current = null;
      setAdopting(null);
    }
  };

  const projectRow = (p: WorkspaceData['folders'][number], muted = false) => {
    const projectMd = projectFile(p.path);
    const here = currentProject === p.path;
    const status = p.status ?? '';
    const section: ProjectSection | null = view.kind === 'project' && here ? view.section : null;
    return (
      <div key={p.path}>
        <ListRow active={here} muted={muted} onClick={() => actions.openProject(projectMd)} testId={`nav-project-${p.name}`}>
          {DOT_STATUSES.has(status) ? (
            <Tooltip label={t(PROJECT_STATUS[status].label)} openDelay={400}>
              <span className={`qvx-dot is-${status}`} aria-label={t(PROJECT_STATUS[status].label)} />
            </Tooltip>
          ) : (
            <span className="qvx-dot is-none" />
          )}
          <span className="qvx-grow qvx-ellipsis">{p.name}</span>
          <span className="qvx-count">{p.fileCount ?? 0}</span>
        </ListRow>
        {here && !muted ? (
          <div className="qvx-nav-sub">
            {(Object.keys(SECTION_LABEL) as ProjectSection[]).map((s) => (
              <ListRow key={s} active={section === s} onClick={() => actions.openProject(projectMd, s)} testId={`nav-section-${s}`}>
                {t(SECTION_LABEL[s])}
              </ListRow>
            ))}
          </div>
        ) : null}
      </div>
    );
  };

  return (
    <nav className="qvx-nav" data-testid="nav">
      <div className="qvx-nav-head">
        <LogoMark />
        <div>
          <div className="qvx-brand">{t('nav.brand')}</div>
          <div className="qvx-brand-sub">{t('nav.brandSub')}</div>
        </div>
      </div>
      <div className="qvx-nav-scroll">
        <Section title={t('nav.workspace')}>
          <ListRow active={is('today')} onClick={actions.openToday} testId="nav-today">
            <span className="qvx-grow">{t('nav.today')}</span>
          </ListRow>
          <ListRow active={is('tasks')} onClick={() => actions.go({ kind: 'tasks' })} testId="nav-tasks">
            <span className="qvx-grow">{t('nav.tasks')}</span>
            {data.openTasks > 0 ? <span className="qvx-count" data-testid="nav-tasks-count">{data.openTasks}</span> : null}
          </ListRow>
          <ListRow active={is('inbox')} onClick={() => actions.openInbox()} testId="nav-inbox">
            <span className="qvx-grow">{t('nav.inbox')}</span>
            {data.inboxWork > 0 ? (
              <span className="qvx-inbox-dot" title={t('nav.inboxDot')}>
                <VisuallyHidden>{t('nav.inboxDot')}</VisuallyHidden>
              </span>
            ) : null}
          </ListRow>
          <ListRow active={is('history')} onClick={actions.openHistory} testId="nav-history">
            <span className="qvx-grow">{t('nav.history')}</span>
          </ListRow>
          {manager ? (
            <ListRow
              active={is('reports', 'glimpse')}
              onClick={() => actions.go({ kind: 'reports' })}
              title={managerRequests > 0 ? t('managerView.navTitle', { requests: t('manager.requests', { count: managerRequests }) }) : undefined}
              testId="nav-reports"
            >
              <span className="qvx-grow">{t('managerView.reports')}</span>
            </ListRow>
          ) : null}
        </Section>

        <Section title={t('nav.knowledge')}>
          {plan !== 'org' ? (
            <ListRow muted onClick={actions.openSettings} title={t('nav.orgKnowledgeHint')} testId="nav-org-knowledge">
              {t('nav.orgKnowledge')}
            </ListRow>
          ) : data.collections.length === 0 ? (
            <ListRow muted onClick={actions.openSettings} testId="nav-enable-sources">
              {t('nav.enableSources')}
            </ListRow>
          ) : (
            data.collections.map((c) => (
              <ListRow key={c.path} onClick={() => actions.openKnowledge(c)} title={t('nav.openSource')}>
                <span className="qvx-grow qvx-ellipsis">{c.name}</span>
                <span className="qvx-count">{c.cards?.length ?? 0}</span>
              </ListRow>
            ))
          )}
        </Section>

        <Section
          title={t('nav.projects')}
          right={
            <button type="button" className="qvx-plus" title={t('nav.newHint')} aria-label={t('nav.newHint')} onClick={onCreate} data-testid="nav-new">
              +
            </button>
          }
        >
          <div data-testid="nav-projects">
            {live.map((p) => projectRow(p))}
            {ghosts.map((g) => (
              <ListRow key={`ghost-${g.id}`} onClick={() => void adopt(g)} title={t('nav.ghostHint', { count: g.fileCount ?? 0 })}>
                <span className="qvx-dot is-none" />
                <span className="qvx-grow qvx-ellipsis qvx-italic">{g.name}</span>
                <span className="qvx-count">{adopting === g.id ? '…' : g.fileCount ?? 0}</span>
              </ListRow>
            ))}
            {live.length === 0 && ghosts.length === 0 ? (
              <ListRow muted testId="nav-no-projects">
                {t('nav.noProjects')}
              </ListRow>
            ) : null}
          </div>
          {adoptError ? <AlertBox tone="red">{adoptError}</AlertBox> : null}
          {archived.length > 0 ? (
            <>
              <ListRow onClick={toggleArchive} title={t('nav.archivedHint')} testId="nav-archive">
                <span aria-hidden="true">{archOpen ? '▾' : '▸'}</span>
                <span className="qvx-grow">{t('nav.archive')}</span>
                <span className="qvx-count">{archived.length}</span>
              </ListRow>
              {archOpen ? archived.map((p) => projectRow(p, true)) : null}
            </>
          ) : null}
          {plainFolders.length > 0 ? (
            <div data-testid="nav-folders">
              <ListRow active={view.kind === 'folder' && view.path === root} onClick={() => actions.openFolder(root)} testId="nav-folders-all">
                <span aria-hidden="true">▸</span>
                <span className="qvx-grow">{t('folder.folders')}</span>
                <span className="qvx-count">{plainFolders.length}</span>
              </ListRow>
              {plainFolders.map((f) => (
                <ListRow key={f.path} active={view.kind === 'folder' && view.path === f.path} onClick={() => actions.openFolder(f.path)} testId={`nav-folder-${f.name}`}>
                  <span className="qvx-dot is-none" />
                  <span className="qvx-grow qvx-ellipsis">{f.name}</span>
                  <span className="qvx-count">{f.fileCount ?? 0}</span>
                </ListRow>
              ))}
            </div>
          ) : null}
          <ListRow muted onClick={onCreate} testId="nav-new-project">
            {t('nav.newProject')}
          </ListRow>
          <ListRow muted onClick={actions.changeWorkspace} testId="nav-change-workspace">
            {t('nav.changeWorkspace')}
          </ListRow>
        </Section>
      </div>
      <div className="qvx-nav-foot">
        <ListRow active={is('settings')} onClick={actions.openSettings} testId="nav-settings">
          {t('nav.settings')}
        </ListRow>
        <IdentityBlock identity={data.identity} />
        {BackgroundLabel ? <BackgroundLabel refreshToken={refreshToken} onToday={view.kind === 'today'} /> : null}
      </div>
    </nav>
  );
}

function IdentityBlock({ identity }: { identity: Identity | null }) {
  const { t } = useI18n();
  if (!identity)
    return (
      <div className="qvx-identity" data-testid="identity">
        <span className="qvx-lamp" />
        <div>
          <div className="qvx-identity-name">{t('account.noAccount')}</div>
          <div className="qvx-identity-sub">{t('account.localOnly')}</div>
        </div>
      </div>
    );
  const teams = identity.teams ?? [];
  const team = teams.find((x) => x.id === identity.team_id)?.name;
  return (
    <div className="qvx-identity" data-testid="identity">
      <span className="qvx-lamp is-lit" />
      <div>
        <div className="qvx-identity-name">
          {identity.name || identity.email || ''} · {team ?? t('account.freeAccount')}
        </div>
        <div className="qvx-identity-sub">{teams.length > 0 ? t('account.orgConnected') : t('account.accountConnected')}</div>
      </div>
    </div>
  );
}
