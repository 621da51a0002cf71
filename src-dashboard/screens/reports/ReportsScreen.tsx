// The manager's Project reports screen: the projects shared with the
// groups the user manages, each with its lead's assessment, next milestone
// and file changes, and the report card of the project in focus.
import { Group, Stack, Text, Title } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import type { ManagerOverview, OverviewProject } from '../../api/records';
import { Card, PageHeader, StatusBadge } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { milestoneLabel, nextMilestone, reducedChangeLine, shortTaskLine, snapshotMilestones } from './card';
import { dayText, statusText, statusTone, weekLabel } from './dates';
import { loadOverview, managerState } from '../../frame/managerOverview';
import { canUndoRequest, isOld, overviewGroupText, portfolio, portfolioLine } from './manager';
import { ReportCard } from './ReportCard';
import { DecisionRow } from '../decisions/DecisionRow';
import './reports.css';


export interface ReportsScreenProps {
  focus: number | null;
  refreshToken: number;
  onOpenProject: (cloudId: number, name: string) => void;
}

export function ReportsScreen({ focus: asked, refreshToken, onOpenProject }: ReportsScreenProps) {
  const { t, list } = useI18n();
  const overview = useCommand(() => loadOverview(), [refreshToken]);
  const [focus, setFocus] = useState<number | null>(asked);
  useEffect(() => setFocus(asked), [asked]);

  const o = managerState(overview.value);
  useEffect(() => {
    if (focus === null) return;
    document.getElementById(`rp-${focus}`)?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [focus, o]);

  if (overview.value === undefined && overview.loading)
    return (
      <Text p="lg" size="sm" c="dimmed" data-testid="reports-loading">
        {t('managerView.loading')}
      </Text>
    );
  if (!o)
    return (
      <Stack p="lg" data-testid="reports-screen" data-manager="no">
        <PageHeader title={t('managerView.reports')} />
        <Text size="sm" c="dimmed">
          {t('managerView.notManager')}
        </Text>
      </Stack>
    );

  const now = Date.now();
  const projects = o.projects ?? [];
  const requests = (o.requestsToMe ?? []).filter((r) => r.status === 'open' || canUndoRequest(r, now));
  const focused = projects.find((p) => p.id === focus) ?? null;
  const reloadForced = () => void loadOverview({ force: true }).then((v) => overview.set(v));

  return (
    <Stack p="lg" gap="md" data-testid="reports-screen" data-manager="yes">
      <PageHeader title={t('manager.teamsHeading', { teams: overviewGroupText(t, list, o) }).trim()} subtitle={t('managerView.subtitle', { week: weekLabel(t, o.week) })} />
      <Text size="sm" data-testid="reports-portfolio">
        {portfolioLine(t, portfolio(projects, now))}
      </Text>

      {requests.length > 0 ? (
        <Card data-testid="reports-decisions">
          <Title order={4} size="h5">
            {t('managerView.waitingHead')}
          </Title>
          <Text size="sm" c="dimmed" mb="xs">
            {t('managerView.waitingNote')}
          </Text>
          {requests.map((r) => (
            <DecisionRow key={r.id} request={r} onChanged={reloadForced} />
          ))}
        </Card>
      ) : null}

      <Card>
        <Title order={4} size="h5">
          {t('managerView.projectsHead')}
        </Title>
        <Text size="sm" c="dimmed" mb="xs">
          {t('managerView.projectsNote')}
        </Text>
        {projects.length === 0 ? (
          <Text size="sm" c="dimmed">
            {t('managerView.noProjects')}
          </Text>
        ) : (
          <table className="qvx-reports-table" data-testid="reports-table">
            <thead>
              <tr>
                <th>{t('managerView.colProject')}</th>
                <th>{t('reportView.pmAssessment')}</th>
                <th>{t('report.milestone.default')}</th>
                <th>{t('managerView.colFiles')}</th>
              </tr>
            </thead>
            <tbody>
              {projects.map((p) => (
                <ProjectRow key={p.id} p={p} o={o} now={now} focused={p.id === focus} onFocus={() => setFocus(p.id === focus ? null : p.id)} />
              ))}
            </tbody>
          </table>
        )}
        <Text size="xs" c="dimmed" mt="xs">
          {t('managerView.soloFoot')}
        </Text>
      </Card>

      {focused ? (
        <ReportCard
          name={focused.name}
          week={o.week}
          deadline={o.deadline}
          state={focused.assessment?.thisWeek ?? 'awaiting'}
          pm={focused.pm}
          last={focused.assessment?.last ?? null}
          history={focused.assessment?.history ?? []}
          snapshot={focused.snapshot}
          action={
            <button type="button" className="qvx-link" title={t('managerView.openProjectTitle')} onClick={() => onOpenProject(focused.id, focused.name)} data-testid="report-open-project">
              {t('managerView.openProject')}
            </button>
          }
        />
      ) : null}

      <Text size="xs" c="dimmed">
        {t('managerView.privacyFoot')}
      </Text>
    </Stack>
  );
}

function ProjectRow({ p, o, now, focused, onFocus }: { p: OverviewProject; o: ManagerOverview; now: number; focused: boolean; onFocus: () => void }) {
  const { t } = useI18n();
  const last = p.assessment?.last ?? null;
  const next = nextMilestone(snapshotMilestones(p.snapshot));
  const s = p.snapshot;
  return (
    <tr id={`rp-${p.id}`} className={focused ? 'is-focused' : undefined} data-testid={`reports-row-${p.id}`} aria-selected={focused}>
      <td>
        <button type="button" className="qvx-link" onClick={onFocus} data-testid="reports-project">
          {p.name}
        </button>
        <Text size="xs" c="dimmed">
          {p.pm?.name ?? t('managerView.noPm')}
        </Text>
      </td>
      <td>
        {last ? (
          <>
            <StatusBadge tone={statusTone(last.status)}>{statusText(t, last.status)}</StatusBadge>
            <Text size="xs" c="dimmed">
              {isOld(last.sentAt, now) ? t('manager.cellOld', { day: dayText(last.sentAt) }) : dayText(last.sentAt)}
            </Text>
          </>
        ) : (
          <>
            <StatusBadge tone="gray">{t('report.status.none')}</StatusBadge>
            {p.assessment?.thisWeek === 'paused' ? (
              <Text size="xs" c="dimmed">
                {t('manager.cellPaused')}
              </Text>
            ) : null}
          </>
        )}
      </td>
      <td>
        {next ? (
          <Group gap={4} wrap="nowrap">
            <Text size="sm">{milestoneLabel(t, next)}</Text>
            <Text size="xs" c="dimmed">
              {dayText(next.date)}
            </Text>
          </Group>
        ) : (
          '—'
        )}
      </td>
      <td>
        <Text size="sm">{!s ? t('managerView.noSnapshot') : s.solo ? reducedChangeLine(t, weekLabel(t, o.week), s.changedThisWeek) : shortTaskLine(t, s.data?.tasks)}</Text>
      </td>
    </tr>
  );
}
