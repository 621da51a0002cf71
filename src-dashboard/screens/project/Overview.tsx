// The Overview section of the Project screen, top to bottom: milestones,
// curation, health, orphans, knowledge, statistics, the STATUS.md card,
// the indexed sources and the task board.
import { Group, Stack, Switch, Text, Title } from '@mantine/core';
import { useState, type ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { addLinkedRoot, fixProject, openExternal, pickFolder, promoteFact, removeLinkedRoot, setProjectCuration } from '../../api/commands';
import { confirmBox } from '../../kit/dialogs';
import { joinPath } from '../../frame/paths';
import { AlertBox, Button, Card, Chip, IconButton, ListRow, StatusBadge } from '../../kit';
import { deferred } from '../../kit/deferred';
import { factState, inlineParts, isEmptyProject, localDate, orphanLink, resolveLink, SPHERE_TONE, taskStats, typeTag, withoutMd } from './model';
import { errorText } from './notice';
import { HandedLine } from './HandedLine';
import { BootstrapPanel } from '../curation/BootstrapPanel';
import type { FolderFile, Identity, IndexStatus, ProjectDetail, ProjectFacts } from '../../api/records';
import { milestoneName } from '../../kit/statuses';
import { daysUntil } from '../../kit/time';

const Board = deferred(() => import('./Board').then((m) => m.Board), 'handed');

export interface OverviewProps {
  record: ProjectDetail;
  folder: string;
  name: string;
  shared: boolean;
  // The team-knowledge record of a shared project, while it loads, or why not.
  teamFacts: ProjectFacts | 'loading' | 'failed' | null;
  // The project lead's line of a shared project, when its panel exists.
  leadLine?: ReactNode;
  identity: Identity | null;
  linkedRoots: string[];
  curatorReturns: number;
  index: IndexStatus | null;
  highlight?: string;
  open: (path: string) => void;
  openInbox: () => void;
  reload: () => Promise<void>;
  reloadLinkedRoots: () => void;
  addTask: (link: string | null) => void;
  notify: (text: string) => void;
}

const TEAM_FACTS_SHOWN = 6;
const STATUS_ITEMS_SHOWN = 5;

export function Overview(props: OverviewProps) {
  const { record, folder, shared, identity } = props;
  const { t } = useI18n();
  const { meta } = record;
  const stats = taskStats(record.tasks.columns);
  const days = daysUntil(meta.deadline);

  return (
    <Stack gap="md" data-testid="project-overview">
      <Milestones record={record} folder={folder} open={props.open} />
      {props.leadLine}
      <Curation {...props} />
      <Health {...props} />
      <Orphans {...props} />
      <Knowledge {...props} />
      {!identity || !(identity.teams?.length ?? 0) ? (
        <Card>
          <Text fw={600} size="sm">
            {t('projectView.sphere')}
          </Text>
          <Text size="sm" c="dimmed">
            {t('projectView.spherePlan')}
          </Text>
        </Card>
      ) : shared ? (
        <Card data-testid="sphere-card">
          <Text fw={600} size="sm">
            {t('projectView.sphere')}
          </Text>
          <Text size="sm" c="dimmed">
            {props.teamFacts === 'loading' || props.teamFacts === null ? (
              t('projectView.sphereChecking')
            ) : props.teamFacts === 'failed' ? (
              t('projectView.sphereUnavailable')
            ) : (
              <HandedLine summary={props.teamFacts.summary} />
            )}
          </Text>
        </Card>
      ) : null}
      <PrivateFacts {...props} />
      <Text size="sm" c="dimmed" data-testid="project-stats">
        {t('projectView.stats', { done: stats.done, total: stats.total, inProgress: stats.inProgress, files: record.files.length })}
        {record.filesToReview ? t('projectView.statsReview', { count: record.filesToReview }) : ''}
        {days === null ? '' : days < 0 ? t('projectView.overdue', { days: -days }) : days === 0 ? t('projectView.dueToday') : t('projectView.dueIn', { days })}
      </Text>
      <StatusCard record={record} open={props.open} />
      <Sources {...props} />
      <Group justify="space-between">
        <Title order={4} size="h5">
          TASKS.md
        </Title>
        <Button onClick={() => props.addTask(null)} data-testid="add-task">
          {t('projectView.addTask')}
        </Button>
      </Group>
      <Board
        folder={folder}
        columns={record.tasks.columns}
        files={record.files}
        highlight={props.highlight}
        onOpen={props.open}
        reload={props.reload}
        onMoveFailed={(message) => props.notify(t('projectView.moveTaskFailed', { message }))}
      />
    </Stack>
  );
}

function Milestones({ record, folder, open }: { record: ProjectDetail; folder: string; open: (p: string) => void }) {
  const { t, locale } = useI18n();
  const { milestones, deadline } = record.meta;
  if (milestones.length === 0 && !deadline) return null;
  const today = localDate();
  const file = joinPath(folder, '_project.md');
  const short = (date: string) => {
    const d = new Date(`${date}T00:00:00`);
    if (Number.isNaN(d.getTime())) return date;
    return `${new Intl.DateTimeFormat(locale, { weekday: 'short' }).format(d)} ${d.getDate()}.${d.getMonth() + 1}`;
  };
  return (
    <Card data-testid="project-milestones">
      <Text fw={600} size="sm" mb={4}>
        {t('projectView.milestones')} <Text span c="dimmed" size="sm">· _project.md</Text>
      </Text>
      {milestones.map((m, i) => (
        <ListRow key={i} onClick={() => open(file)} muted={m.date < today}>
          <Text size="sm" w={80}>
            {short(m.date)}
          </Text>
          <Text size="sm">{milestoneName(t, m.label)}</Text>
        </ListRow>
      ))}
      {deadline ? (
        <ListRow onClick={() => open(file)}>
          <Text size="sm" w={80}>
            {short(deadline)}
          </Text>
          <Text size="sm" fw={600}>
            {t('projectView.deadline')}
          </Text>
        </ListRow>
      ) : null}
    </Card>
  );
}

function Curation({ record, folder, name, linkedRoots, reload, reloadLinkedRoots, notify, openInbox }: OverviewProps) {
  const { t } = useI18n();
  const on = record.meta.curation;
  // A curated project that has nothing yet gets the large first-curation panel.
  const large = on && isEmptyProject(record, folder);
  const toggle = (enabled: boolean) =>
    setProjectCuration(folder, enabled).then(
      () => reload(),
      (e) => notify(t('projectView.curationFailed', { message: errorText(e) })),
    );
  const link = async () => {
    let picked: unknown;
    try {
      picked = await pickFolder();
    } catch (e) {
      notify(errorText(e));
      return;
    }
    if (typeof picked !== 'string' || !picked) return;
    try {
      await addLinkedRoot(picked, name);
      reloadLinkedRoots();
    } catch (e) {
      notify(errorText(e));
    }
  };
  const unlink = (path: string) =>
    removeLinkedRoot(path, name).then(reloadLinkedRoots, (e) => notify(errorText(e)));
  const tail = (p: string) => `…/${p.replace(/\/+$/, '').split('/').slice(-2).join('/')}`;
  return (
    <>
      <Group justify="space-between">
        <Title order={4} size="h5">
          {t('projectView.curation')}
        </Title>
        <Switch
          size="sm"
          checked={on}
          onChange={(e) => void toggle(e.currentTarget.checked)}
          label={t(on ? 'backgroundCard.on' : 'backgroundCard.off')}
          labelPosition="left"
          data-testid="curation-switch"
        />
      </Group>
      {large ? <BootstrapPanel folder={folder} project={name} large onOpenInbox={openInbox} /> : null}
      <Card>
        <Text size="sm" c="dimmed">
          {t(on ? 'projectView.curationOnText' : 'projectView.curationOffText')}
        </Text>
        {on ? (
          <Stack gap={2} mt="xs">
            {linkedRoots.length > 0 ? <Text size="sm">{t('projectView.linkedLens')}</Text> : null}
            {!large ? <BootstrapPanel folder={folder} project={name} large={false} onOpenInbox={openInbox} /> : null}
            {linkedRoots.map((p) => (
              <Group key={p} gap={6} wrap="nowrap">
                <Chip subtle>{t('projectView.external')}</Chip>
                <Text size="sm" style={{ flex: 1 }} title={p}>
                  {tail(p)}
                </Text>
                <IconButton label={t('projectView.unlinkRepo')} onClick={() => void unlink(p)}>
                  ×
                </IconButton>
              </Group>
            ))}
            <ListRow onClick={() => void link()}>{t('projectView.linkRepo')}</ListRow>
          </Stack>
        ) : null}
      </Card>
    </>
  );
}

function Health({ record, folder, reload, notify }: OverviewProps) {
  const { t } = useI18n();
  const errors = record.health.missing.filter((i) => i.severity === 'error');
  if (record.health.complete || errors.length === 0) return null;
  const fix = async () => {
    try {
      const added = await fixProject(folder);
      await reload();
      notify(Array.isArray(added) && added.length > 0 ? t('projectView.fixed', { names: added.join(', ') }) : t('projectView.nothingFixed'));
    } catch (e) {
      notify(t('projectView.fixFailed', { message: errorText(e) }));
    }
  };
  return (
    <AlertBox tone="red" title={t('projectView.incomplete', { score: record.health.score })}>
      <div data-testid="project-health">
        <Text size="sm">{errors.map((i) => i.label).join(' · ')}</Text>
        <Button mt="xs" onClick={() => void fix()}>
          {t('projectView.fix')}
        </Button>
      </div>
    </AlertBox>
  );
}

function Orphans({ record, folder, open, addTask }: OverviewProps) {
  const { t } = useI18n();
  const [all, setAll] = useState(false);
  const { orphans } = record;
  if (orphans.length === 0) return null;
  const shown = all ? orphans : orphans.slice(0, 2);
  return (
    <AlertBox tone="amber" title={t('projectView.orphans', { count: orphans.length })}>
      <Stack gap={2} data-testid="project-orphans">
        {shown.map((o) => (
          <Group key={o.path} gap={6} wrap="nowrap">
            <Chip>{typeTag(o.name)}</Chip>
            <div className="qvx-grow">
              <ListRow onClick={() => open(o.path)}>{o.name}</ListRow>
            </div>
            <Button style={{ flex: 'none' }} onClick={() => addTask(orphanLink(o.path, folder))}>
              {t('projectView.attach')}
            </Button>
          </Group>
        ))}
        {orphans.length > 2 ? (
          <ListRow onClick={() => setAll(!all)}>{all ? t('projectView.collapse') : t('projectView.moreCount', { count: orphans.length - 2 })}</ListRow>
        ) : null}
      </Stack>
    </AlertBox>
  );
}

function Knowledge({ record, folder, curatorReturns, shared, teamFacts, open, openInbox }: OverviewProps) {
  const { t } = useI18n();
  const [all, setAll] = useState(false);
  const { meta } = record;
  const files = meta.team_fact_files;
  const empty = meta.team_facts === 0 && meta.private_facts.length === 0;
  return (
    <Card data-testid="project-knowledge">
      <Text fw={600} size="sm" mb={4}>
        {t('projectView.knowledge')}
      </Text>
      <Text size="sm" c="dimmed">
        {empty
          ? t(meta.curation ? 'projectView.emptyCurated' : 'projectView.emptyUncurated')
          : t('projectView.knowledgeLine', {
              team: meta.team_facts,
              mine: meta.private_facts.length,
              asks: curatorReturns > 0 ? t('projectView.curatorAsks', { count: curatorReturns }) : '',
            })}
      </Text>
      <ListRow onClick={openInbox}>{t('projectView.factsInInbox')}</ListRow>
      {(all ? files : files.slice(0, TEAM_FACTS_SHOWN)).map((f) => (
        <ListRow key={f} onClick={() => open(joinPath(folder, `knowledge/${f}`))}>
          <Text size="sm" style={{ flex: 1 }}>
            {withoutMd(f)}
          </Text>
          {shared && typeof teamFacts === 'object' && factState(teamFacts, f) ? (
            <StatusBadge tone={SPHERE_TONE[factState(teamFacts, f)!]}>{t(`project.sphere.${factState(teamFacts, f)}`)}</StatusBadge>
          ) : null}
        </ListRow>
      ))}
      {files.length > TEAM_FACTS_SHOWN ? (
        <ListRow onClick={() => setAll(!all)}>{t(all ? 'projectView.showLess' : 'projectView.showAll')}</ListRow>
      ) : null}
    </Card>
  );
}

function PrivateFacts({ record, folder, name, open, reload }: OverviewProps) {
  const { t } = useI18n();
  const facts = record.meta.private_facts;
  if (facts.length === 0) return null;
  const share = async (file: string) => {
    if (!(await confirmBox(t('projectView.promoteConfirm')))) return;
    // A failed share leaves the fact private; nothing to tell beyond that.
    await promoteFact(name, file, null).then(
      () => reload(),
      () => {},
    );
  };
  return (
    <Card data-testid="project-private">
      <Text fw={600} size="sm">
        {t('projectView.privateTitle')}
      </Text>
      <Text size="sm" c="dimmed" mb={4}>
        {t('projectView.privateText')}
      </Text>
      {facts.map((f) => (
        <Group key={f} gap={6} wrap="nowrap">
          <div className="qvx-grow">
            <ListRow onClick={() => open(joinPath(folder, `.quorvance/knowledge/${f}`))}>{withoutMd(f)}</ListRow>
          </div>
          <Button style={{ flex: 'none' }} onClick={() => void share(f)}>
            {t('projectView.share')}
          </Button>
        </Group>
      ))}
    </Card>
  );
}

function StatusItem({ item, files, open }: { item: string; files: FolderFile[]; open: (p: string) => void }) {
  return (
    <>
      {inlineParts(item).map((p, i) => {
        switch (p.kind) {
          case 'bold':
            return <b key={i}>{p.text}</b>;
          case 'code':
            return <code key={i}>{p.text}</code>;
          case 'link': {
            const f = resolveLink(p.target, files);
            return f ? (
              <a key={i} href="#" className="qvx-wikilink" onClick={(e) => (e.preventDefault(), open(f.path))}>
                {p.label}
              </a>
            ) : (
              <Text key={i} span c="dimmed" size="sm">
                {p.label}
              </Text>
            );
          }
          default:
            return <span key={i}>{p.text}</span>;
        }
      })}
    </>
  );
}

function StatusCard({ record, open }: { record: ProjectDetail; open: (p: string) => void }) {
  const { t } = useI18n();
  const s = record.status_sections;
  const column = (key: string, items: string[], numbered: boolean, accent = false): ReactNode => {
    const List = numbered ? 'ol' : 'ul';
    return (
      <div className="qvx-status-col" data-testid={`status-${key}`}>
        <Text size="xs" fw={700} tt="uppercase" c={accent ? 'var(--qvx-accent)' : 'dimmed'}>
          {t(`projectView.${key}`)}
        </Text>
        <List className="qvx-status-list">
          {items.slice(0, STATUS_ITEMS_SHOWN).map((it, i) => (
            <li key={i}>
              <StatusItem item={it} files={record.files} open={open} />
            </li>
          ))}
        </List>
        {items.length > STATUS_ITEMS_SHOWN ? (
          <Text size="xs" c="dimmed">
            {t('projectView.moreItems', { count: items.length - STATUS_ITEMS_SHOWN })}
          </Text>
        ) : null}
      </div>
    );
  };
  return (
    <Card data-testid="project-status">
      <Text fw={600} size="sm" mb={4}>
        STATUS.md
      </Text>
      <div className="qvx-status-grid">
        {column('changed', s.changed, false)}
        {column('attention', s.attention, false, true)}
        {column('next', s.next, true)}
      </div>
    </Card>
  );
}

function Sources({ index, folder, open }: OverviewProps) {
  const { t } = useI18n();
  const [showSkipped, setShowSkipped] = useState(false);
  const rows = (index?.files ?? []).filter((f) => showSkipped || f.status === 'ok');
  return (
    <Card data-testid="project-sources">
      <Group justify="space-between" mb={4}>
        <Text fw={600} size="sm">
          {t('projectView.sources')}
        </Text>
        <Button onClick={() => void openExternal(joinPath(folder, 'sources')).catch(() => {})}>{t('projectView.finder')}</Button>
      </Group>
      <Text size="sm" c="dimmed">
        {index && index.files.length > 0 ? t('projectView.indexed', { count: index.indexed }) : t('projectView.addSources')}
      </Text>
      {rows.map((f) => (
        <ListRow key={f.rel_path} onClick={() => open(joinPath(folder, f.rel_path))}>
          <Chip>{typeTag(f.rel_path.slice(f.rel_path.lastIndexOf('/') + 1))}</Chip>
          <Text size="sm" style={{ flex: 1 }} truncate>
            {f.rel_path.replace(/^sources\//, '')}
          </Text>
          <Text size="xs" c="dimmed">
            {f.status === 'ok' ? t('projectView.chunks', { count: f.chunks }) : f.reason || f.status}
          </Text>
          <span style={{ flex: 'none' }}>
            <StatusBadge tone={f.status === 'ok' ? 'green' : f.status === 'skipped' ? 'amber' : 'gray'}>
              {f.status === 'ok' ? t('projectView.indexedBadge') : f.status === 'skipped' ? t('projectView.skippedBadge') : f.status}
            </StatusBadge>
          </span>
        </ListRow>
      ))}
      {index && index.skipped > 0 ? (
        <ListRow onClick={() => setShowSkipped(!showSkipped)}>{t(showSkipped ? 'projectView.hideSkipped' : 'projectView.showSkipped')}</ListRow>
      ) : null}
    </Card>
  );
}
