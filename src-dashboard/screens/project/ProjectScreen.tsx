// The Project screen: one project's header and actions, and one of its
// three sections (overview with the board, files by status, activity).
// Almost everything comes from one project_detail call, re-read after every
// change made here and whenever the frame's refresh counter moves.
import { Group, Menu, Stack } from '@mantine/core';
import { useMemo, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import {
  dailyOverview,
  desktopProjectFacts,
  getConfig,
  getIdentity,
  indexStatus,
  listLinkedRoots,
  listReturned,
  projectDetail,
  setProjectStatus,
} from '../../api/commands';
import { confirmBox } from '../../kit/dialogs';
import { insideFolder } from '../../frame/paths';
import { agentToolPref } from '../../frame/tabs';
import type { ScreenProps } from '../../frame/types';
import type { View } from '../../frame/views';
import { useEvent } from '../../frame/useEvent';
import { Button, PageHeader, StatusBadge, type Tone } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { AddTaskDialog, DeleteDialog } from './dialogs';
import { curatorDecisions, deleteOptions, isOwner, isShared, projectFolder, projectName, selectedTeam, sharingMode, feedStatement } from './model';
import { errorText, useNotice } from './notice';
import { Overview } from './Overview';
import { ActivitySection, FilesSection, projectEvents, type ActivityEvent } from './Sections';
import { SharingStrip } from './SharingStrip';
import { LeadLine } from './LeadLine';
import { DecisionComposer } from '../decisions/Composer';
import { ProjectDecisions } from '../decisions/ProjectDecisions';
import type { DailyOverview, ProjectFacts, ReturnedItem } from '../../api/records';
import { PROJECT_STATUS } from '../../kit/statuses';
import './project.css';

const NO_ROOTS: string[] = [];
const NO_EVENTS: ActivityEvent[] = [];

// Facts the curator sent back to this project: the item's project folder
// is this project's folder (which holds the path).
function factReturns(items: readonly ReturnedItem[], path: string): number {
  const dirOf = (i: ReturnedItem) => (typeof i.project_dir === 'string' ? i.project_dir : null);
  return items.filter((i) => i.kind === 'fact' && dirOf(i) !== null && insideFolder(path, dirOf(i)!)).length;
}

const STATUS_TONE: Record<string, Tone> = { planning: 'blue', active: 'green', 'on-hold': 'amber', done: 'gray', archived: 'gray' };

type ProjectView = Extract<View, { kind: 'project' }>;

export function ProjectScreen({ view, refreshToken, identity: frameIdentity, filter, actions }: ScreenProps<ProjectView>) {
  const { t } = useI18n();
  const path = view.path;
  const section = view.section;
  const folder = projectFolder(path);
  const name = projectName(folder);
  const [notice, notify] = useNotice();

  // ---- the project record ----
  // The loading text stays until a call succeeds.
  const project = useCommand(() => projectDetail(path), [path, refreshToken]);
  const record = project.value ?? null;
  const reload = project.reload;

  // ---- side records ----
  const ownIdentity = useCommand(getIdentity, []);
  const identity = ownIdentity.value !== undefined ? ownIdentity.value : frameIdentity;
  const settings = useCommand(getConfig, []);
  const config = settings.value ?? null;

  // An answer that is no list counts as a failure: the count stays.
  const returns =
    useCommand(
      () => listReturned().then((items) => (Array.isArray(items) ? factReturns(items, path) : Promise.reject(new Error('no list')))),
      [path, refreshToken],
    ).value ?? 0;

  const roots = useCommand(
    () => listLinkedRoots().then((list) => (Array.isArray(list) ? list.filter((r) => r.project === name).map((r) => r.path) : [])),
    [name, refreshToken],
  );
  const linkedRoots = roots.value ?? NO_ROOTS;

  const indexed = useCommand(() => indexStatus(folder), [folder, refreshToken]);
  const index = indexed.value ?? null;
  useEvent('index-updated', () => void indexed.reload());

  const events =
    useCommand(
      section === 'activity' ? () => dailyOverview(0).then((o: DailyOverview) => projectEvents([...(o.since ?? []), ...(o.waiting_on ?? [])], path)) : null,
      [section, path, refreshToken],
    ).value ?? NO_EVENTS;

  // ---- dialogs ----
  const [addTaskLink, setAddTaskLink] = useState<string | null | undefined>(undefined);
  const [deleting, setDeleting] = useState(false);
  const [asking, setAsking] = useState(false);

  // ---- derived ----
  const derived = useMemo(() => {
    if (!record) return null;
    const mode = sharingMode(record.meta, selectedTeam(config, identity));
    const owner = isOwner(record.meta, identity);
    return { mode, owner, shared: isShared(record.meta, mode), del: deleteOptions(record.meta, mode, owner) };
  }, [record, config, identity]);

  // The team-knowledge record, only for a project shared with the team.
  const cloudId = derived?.shared ? record?.meta.cloud_id ?? null : null;
  const team = selectedTeam(config, identity);
  const facts = useCommand(
    cloudId === null ? null : () => desktopProjectFacts(cloudId, team).then((r) => (r && Array.isArray(r.facts) ? r : 'failed' as const), () => 'failed' as const),
    [cloudId, team, refreshToken],
  );
  const teamFacts: ProjectFacts | 'loading' | 'failed' | null = cloudId === null ? null : facts.loading || !facts.value ? 'loading' : facts.value;

  const allEvents = useMemo(() => {
    const facts = teamFacts && typeof teamFacts === 'object' ? teamFacts : null;
    const feed: ActivityEvent[] = curatorDecisions(facts).map((d) => ({
      title: t(`project.curatorFeed.${d.status}`, { statement: t('common.quote', { text: feedStatement(d.statement) }) }),
      meta: t('project.curatorFeed.meta'),
      at: d.at,
      path: `${folder}/${d.relPath}`,
      inbox: false,
    }));
    return [...events, ...feed].sort((a, b) => (b.at ?? 0) - (a.at ?? 0)).slice(0, 20);
  }, [events, teamFacts, folder, t]);

  if (!record || !derived) return <div data-testid="project-loading">{t('projectView.loading')}</div>;

  const { meta } = record;
  const status = meta.status;
  const statusLabel = status ? (PROJECT_STATUS[status] ? t(PROJECT_STATUS[status].label) : status) : '—';
  // The organisation the team copy belongs to, else the one selected.
  const teamName = identity?.teams?.find((tm) => tm.id === meta.team_id)?.name ?? identity?.teams?.find((tm) => tm.id === team)?.name ?? null;
  const userId = identity?.id ?? null;
  const activeCopy = derived.mode === 'active' && meta.cloud_id != null;
  const canAsk = activeCopy && userId != null && !meta.no_access && !meta.moved;

  // The sharing flows may change the selected team as well as the project.
  const reloadWithSettings = async () => {
    await Promise.all([settings.reload(), reload()]);
  };
  const setStatus = async (next: string, failKey: string) => {
    try {
      await setProjectStatus(folder, next);
    } catch (e) {
      notify(t(failKey, { message: errorText(e) }));
    }
    await reload();
  };
  const archive = async () => {
    if (await confirmBox(t('projectView.archiveConfirm'))) await setStatus('archived', 'projectView.archiveFailed');
  };

  const header = (
    <PageHeader
      title={meta.title || name}
      subtitle={
        meta.brief || section === 'overview' ? (
          <>
            {meta.brief}
            {section !== 'overview' ? null : (
              <SharingStrip folder={folder} meta={meta} mode={derived.mode} owner={derived.owner} identity={identity} team={team} reload={reloadWithSettings} />
            )}
          </>
        ) : undefined
      }
      right={
        <Group gap="xs" wrap="nowrap">
          <Button primary onClick={() => actions.openAgent({ cwd: folder, label: name, tool: agentToolPref() })} data-testid="run-agent">
            {t('projectView.runAgent')}
          </Button>
          <StatusBadge tone={status ? (STATUS_TONE[status] ?? 'gray') : 'gray'}>{statusLabel}</StatusBadge>
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <Button data-testid="project-actions">{t('projectView.actions')}</Button>
            </Menu.Target>
            <Menu.Dropdown>
              {status === 'archived' ? (
                <Menu.Item onClick={() => void setStatus('on-hold', 'projectView.unarchiveFailed')}>{t('projectView.unarchive')}</Menu.Item>
              ) : (
                <Menu.Item onClick={() => void archive()}>{t('projectView.archive')}</Menu.Item>
              )}
              {canAsk ? <Menu.Item onClick={() => setAsking(true)}>{t('projectView.askDecision')}</Menu.Item> : null}
              <Menu.Item color="red" onClick={() => setDeleting(true)} data-testid="project-delete">
                {t('projectView.deleteProject')}
              </Menu.Item>
            </Menu.Dropdown>
          </Menu>
        </Group>
      }
    />
  );

  return (
    <Stack gap="md" p="lg" data-testid="project-screen" data-section={section}>
      {header}
      {section === 'activity' && activeCopy && !meta.no_access ? <ProjectDecisions cloudId={meta.cloud_id!} refreshToken={refreshToken} /> : null}
      {section === 'overview' ? (
        <Overview
          record={record}
          folder={folder}
          name={name}
          shared={derived.shared}
          teamFacts={teamFacts}
          leadLine={activeCopy && userId != null ? <LeadLine cloudId={meta.cloud_id!} userId={userId} /> : null}
          identity={identity}
          linkedRoots={linkedRoots}
          curatorReturns={returns}
          index={index}
          highlight={view.highlightTask}
          open={actions.openFile}
          openInbox={() => actions.openInbox('facts')}
          reload={reload}
          reloadLinkedRoots={() => void roots.reload()}
          addTask={(link) => setAddTaskLink(link)}
          notify={notify}
        />
      ) : section === 'files' ? (
        <FilesSection files={record.files} folder={folder} query={filter} open={actions.openFile} review={actions.openReview} reload={reload} notify={notify} />
      ) : (
        <ActivitySection files={record.files} events={allEvents} open={actions.openFile} openInbox={() => actions.openInbox()} />
      )}
      <AddTaskDialog
        opened={addTaskLink !== undefined}
        folder={folder}
        columns={record.tasks.columns.map((c) => c.title)}
        link={addTaskLink ?? null}
        onClose={() => setAddTaskLink(undefined)}
        onAdded={() => void reload()}
        onFailed={notify}
      />
      <DeleteDialog
        opened={deleting}
        folder={folder}
        options={derived.del}
        teamName={teamName}
        onClose={() => setDeleting(false)}
        onDeleted={(local) => {
          actions.refresh();
          if (local) actions.openToday();
          else void reload();
        }}
        onFailed={(message) => {
          void reload();
          notify(message);
        }}
      />
      {canAsk ? (
        <DecisionComposer cloudId={meta.cloud_id!} title={meta.title || name} userId={userId!} opened={asking} onClose={() => setAsking(false)} />
      ) : null}
      {notice}
    </Stack>
  );
}
