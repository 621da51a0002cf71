// One weekly report as the recipients see it: the lead's assessment, the
// goal, the snapshot from the files and the history. The lead's preview in
// the Inbox and the manager's Project reports screen show the same card.
import { Group, Stack, Text, Title } from '@mantine/core';
import type { ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import type { HistoryWeek, Milestone, PortalPerson, SentAssessment, Snapshot } from '../../api/records';
import { Card, StatusBadge } from '../../kit';
import { deliverableText, historyLine, managerNote, milestoneLabel, milestonePill, reducedChangeLine, snapshotGoal, type CardState } from './card';
import { dayText, fullStamp, statusText, statusTone, weekLabel } from './dates';
import './reports.css';

export interface ReportCardProps {
  name: string;
  week: string;
  deadline: string;
  state: CardState;
  pm: Pick<PortalPerson, 'name'> | null;
  last: SentAssessment | null;
  history: HistoryWeek[];
  snapshot: Snapshot | null;
  action?: ReactNode;
}

function Label({ children, file }: { children: ReactNode; file?: string }) {
  return (
    <Text size="sm" fw={600}>
      {children}
      {file ? (
        <Text span size="sm" c="dimmed" fw={400}>
          {' · '}
          {file}
        </Text>
      ) : null}
    </Text>
  );
}

export function ReportCard(props: ReportCardProps) {
  const { t } = useI18n();
  const { last, snapshot } = props;
  const week = (w: string) => weekLabel(t, w);
  const status = (s: string | null) => statusText(t, s);
  const note = managerNote(t, props.state, last, fullStamp(t, props.deadline));
  const goal = snapshotGoal(snapshot);
  return (
    <Card data-testid="report-card">
      <Stack gap="sm">
        <Group justify="space-between" wrap="nowrap" align="flex-start">
          <Title order={3} size="h4">
            {props.name}
          </Title>
          <Group gap="xs" wrap="nowrap">
            <Text size="sm" c="dimmed">
              {t('reportView.weekly', { week: week(props.week) })}
            </Text>
            {props.action}
          </Group>
        </Group>

        <Stack gap={4} data-testid="report-assessment">
          <Label>{t('reportView.pmAssessment')}</Label>
          {last ? (
            <>
              <Group gap="xs">
                <StatusBadge tone={statusTone(last.status)}>{status(last.status)}</StatusBadge>
                <Text size="sm" c="dimmed">
                  {[last.author?.name ?? '', fullStamp(t, last.sentAt), week(last.week ?? '')].join(' · ')}
                  {last.unchanged ? t('reportView.unchanged') : ''}
                </Text>
              </Group>
              {last.reason ? <Text size="sm">{last.reason}</Text> : null}
            </>
          ) : (
            <Text size="sm" c="dimmed">
              {t(props.pm ? 'reportView.noneYet' : 'reportView.noPm')}
            </Text>
          )}
          {note ? (
            <Text size="sm" c="dimmed" data-testid="report-manager-note">
              {note}
            </Text>
          ) : null}
        </Stack>

        {goal ? (
          <Stack gap={2}>
            <Label file="_project.md">{t('reportView.goal')}</Label>
            <Text size="sm">{goal}</Text>
          </Stack>
        ) : null}

        {snapshot ? (
          <SnapshotBox snapshot={snapshot} week={props.week} />
        ) : (
          <Text size="sm" c="dimmed">
            {t('pmReport.noSnapshot')}
          </Text>
        )}

        {props.history.length > 0 ? (
          <Stack gap={2}>
            <Label>{t('reportView.history')}</Label>
            <Text size="sm" c="dimmed" data-testid="report-history">
              {historyLine(t, props.history, week, status)}
            </Text>
          </Stack>
        ) : null}
      </Stack>
    </Card>
  );
}

// "as of Thu 5.03, 18:00 · computed daily", and the note when some files
// could not be read.
export function snapshotStamp(t: (k: string, a?: Record<string, unknown>) => string, s: Snapshot): string {
  return t('report.snapshotStamp', { stamp: fullStamp(t, s.observedAt) }) + (s.complete === false ? t('report.snapshotIncomplete') : '');
}

export function SnapshotBox({ snapshot, week }: { snapshot: Snapshot; week: string }) {
  const { t } = useI18n();
  return (
    <div className="qvx-snapshot" data-testid="snapshot-box">
      <Text size="sm" fw={600}>
        {t('pmReport.snapshot')}{' '}
        <Text span size="xs" c="dimmed" fw={400}>
          {snapshotStamp(t, snapshot)}
        </Text>
      </Text>
      {snapshot.solo ? (
        <Stack gap={4} mt={4}>
          <Text size="sm">
            <b>{t('reportView.fileChanges')}</b> {reducedChangeLine(t, weekLabel(t, week), snapshot.changedThisWeek)}
          </Text>
          <Label file="_project.md">{t('reportView.milestones')}</Label>
          <MilestoneList list={snapshot.milestones ?? []} />
        </Stack>
      ) : (
        <>
          <DataBlock snapshot={snapshot} />
          {snapshot.filesChanged != null ? (
            <Text size="sm" c="dimmed" mt={4}>
              {t('report.filesChanged', { count: snapshot.filesChanged })}
            </Text>
          ) : null}
        </>
      )}
    </div>
  );
}

export function DataBlock({ snapshot }: { snapshot: Snapshot }) {
  const { t } = useI18n();
  const data = snapshot.data;
  const tasks = data?.tasks ?? null;
  const deliverables = data?.deliverables ?? [];
  return (
    <Stack gap={6} mt={4} data-testid="data-block">
      <div>
        <Label file="TASKS.md">{t('reportView.tasks')}</Label>
        {tasks ? (
          <>
            <Text size="sm">
              {t('report.tasks.line', { todo: tasks.todo, doing: tasks.doing, review: tasks.review, done: tasks.done })}
              {tasks.other > 0 ? t('report.tasks.other', { count: tasks.other }) : ''}
            </Text>
            <Text size="sm" c="dimmed" data-testid="tasks-overdue">
              {t('report.tasks.overdue', { count: tasks.overdue })}
              {tasks.openNoDue > 0 ? t('report.tasks.noDue', { count: tasks.openNoDue }) : ''}
            </Text>
          </>
        ) : (
          <Text size="sm" c="dimmed">
            {t('report.tasks.unreadable')}
          </Text>
        )}
      </div>
      <div>
        <Label file="_project.md">{t('reportView.milestones')}</Label>
        <MilestoneList list={data?.milestones ?? []} />
      </div>
      <div>
        <Label>{t('reportView.deliverables')}</Label>
        {deliverables.length === 0 ? (
          <Text size="sm" c="dimmed">
            {t('reportView.noDeliverables')}
          </Text>
        ) : (
          deliverables.map((d, i) => (
            <Text size="sm" key={i}>
              {d.path} · {deliverableText(t, d.status)}
            </Text>
          ))
        )}
      </div>
      <div>
        <Label>{t('reportView.discrepancies')}</Label>
        <Text size="sm">{t('report.discrepancies', { count: data?.discrepancies?.confirmed ?? 0 })}</Text>
      </div>
    </Stack>
  );
}

export function MilestoneList({ list }: { list: Milestone[] }) {
  const { t } = useI18n();
  if (list.length === 0)
    return (
      <Text size="sm" c="dimmed">
        {t('reportView.noMilestones')}
      </Text>
    );
  return (
    <Stack gap={2}>
      {list.map((m, i) => {
        const pill = milestonePill(t, m.state);
        return (
          <Group key={i} gap="xs" wrap="nowrap" data-testid="milestone-row">
            <Text size="sm" w={48}>
              {dayText(m.date)}
            </Text>
            <Text size="sm" style={{ flex: 1 }}>
              {milestoneLabel(t, m)}
            </Text>
            <StatusBadge tone={pill.tone}>{pill.text}</StatusBadge>
          </Group>
        );
      })}
    </Stack>
  );
}
