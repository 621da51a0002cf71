// The Inbox's weekly-report sections: one per project the user leads whose
// report has a recipient, with the week's assessment form (kept as a draft
// while it is written), what happened after it was sent or paused, and the
// preview of what the recipients see. The Inbox screen places them above
// its other sections.
import { Group, Radio, Stack, Text, Title } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { assessmentAction } from '../../api/commands';
import type { WeeklyReport } from '../../api/records';
import { Button, Card, Modal, StatusBadge, TextArea } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { useWindowEvent } from '../../kit/useWindowEvent';
import { dayText, fullStamp, statusText, weekLabel } from './dates';
import {
  actionIdFor,
  countWaitingReports,
  afterLine,
  assessmentBody,
  canUndo,
  failureEffect,
  isWaiting,
  previousAssessment,
  readDraft,
  REASON_MAX,
  recipientNotice,
  recipientSignature,
  recipientSummary,
  reportErrorMessage,
  storeSignature,
  validReason,
  whoOf,
  withAnswer,
  writeDraft,
  type AssessmentAction,
  type Draft,
  type Retry,
} from './pmReports';
import { loadMyReports, PM_REPORTS_EVENT, reportsForgotten, type ReportEntry } from '../../frame/pmReports';
import { DataBlock, ReportCard, snapshotStamp } from './ReportCard';
import './reports.css';

const STATUSES = ['on_track', 'at_risk', 'blocked'] as const;
const capitalised = (s: string) => (s ? s[0].toLocaleUpperCase() + s.slice(1) : s);
const errorTextOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The number of reports waiting for the user's assessment (the Inbox
// subtitle counts them), 0 when they cannot be loaded.
export function useWaitingReportCount(refreshToken: number): number {
  const count = useCommand(() => countWaitingReports(), [refreshToken]);
  useWindowEvent(PM_REPORTS_EVENT, () => void count.reload());
  return count.value ?? 0;
}

export function ReportSections({ refreshToken }: { refreshToken: number }) {
  const reports = useCommand(() => loadMyReports(), [refreshToken]);
  useWindowEvent(PM_REPORTS_EVENT, () => {
    if (reportsForgotten()) void reports.reload();
  });
  const reloadForced = async () => {
    try {
      reports.set(await loadMyReports({ force: true }));
    } catch {
      // the list stays as it was
    }
    window.dispatchEvent(new Event(PM_REPORTS_EVENT));
  };
  const shown = (reports.value ?? []).filter((e) => (e.report.recipients?.length ?? 0) > 0);
  const primary = shown.find((e) => isWaiting(e.report))?.cloudId ?? null;
  if (shown.length === 0) return null;
  return (
    <Stack gap="md" data-testid="report-sections">
      {shown.map((e) => (
        <ReportSection key={e.cloudId} entry={e} primary={e.cloudId === primary} onReload={reloadForced} />
      ))}
    </Stack>
  );
}

export function ReportSection({ entry, primary, onReload }: { entry: ReportEntry; primary: boolean; onReload: () => Promise<void> | void }) {
  const { t, list } = useI18n();
  const { cloudId } = entry;
  const [report, setReport] = useState<WeeklyReport>(entry.report);
  useEffect(() => setReport(entry.report), [entry.report]);

  const [draft, setDraftState] = useState<Draft>(() => readDraft(cloudId, entry.report.week));
  useEffect(() => setDraftState(readDraft(cloudId, report.week)), [cloudId, report.week]);
  const setDraft = (d: Draft) => {
    setDraftState(d);
    writeDraft(cloudId, report.week, d);
  };

  const signature = recipientSignature(report);
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => setNotice(recipientNotice(cloudId, report, t, list)), [cloudId, signature]); // eslint-disable-line react-hooks/exhaustive-deps

  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const retry = useRef<Retry | null>(null);
  const [seenAs, setSeenAs] = useState(false);

  const act = async (action: AssessmentAction) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    const body = assessmentBody(action, report.thisWeek, draft);
    const actionId = actionIdFor(retry.current, body);
    try {
      const answer = await assessmentAction(cloudId, { ...body, actionId });
      retry.current = null;
      setReport((r) => withAnswer(r, answer));
      void onReload();
    } catch (e) {
      const text = errorTextOf(e);
      const effect = failureEffect(text);
      setError(reportErrorMessage(t, text));
      retry.current = effect.keepRetry ? { id: actionId, body: JSON.stringify(body) } : null;
      if (effect.thisWeek) setReport((r) => ({ ...r, thisWeek: effect.thisWeek! }));
      if (effect.reload) void onReload();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const tw = report.thisWeek;
  const hasRecipients = (report.recipients?.length ?? 0) > 0;
  const { who } = whoOf(report, list);
  const whoOrFallback = who || t('pmReport.recipientFallback');
  const prev = previousAssessment(report);
  const prevDay = prev ? dayText(prev.sentAt) : '';
  const deadline = fullStamp(t, report.deadline);
  const snapshot = report.snapshot;
  const week = (w: string) => weekLabel(t, w);
  const status = (s: string | null) => statusText(t, s);

  let body;
  if (tw.state === 'draft' && report.can?.send) {
    const sendable = !busy && draft.status !== null && validReason(draft.reason);
    body = (
      <Stack gap="xs" data-testid="report-form">
        <Text size="sm" fw={600}>
          {t('pmReport.yourAssessment')}
        </Text>
        <Radio.Group value={draft.status ?? ''} onChange={(v) => setDraft({ ...draft, status: v })}>
          <Group gap="md">
            {STATUSES.map((s) => (
              <Radio key={s} value={s} label={capitalised(statusText(t, s))} data-testid={`report-status-${s}`} />
            ))}
          </Group>
        </Radio.Group>
        <TextArea
          label={t('pmReport.reasonLabel')}
          placeholder={t('pmReport.reasonPlaceholder')}
          maxLength={REASON_MAX}
          value={draft.reason}
          onChange={(e) => setDraft({ ...draft, reason: e.currentTarget.value })}
          data-testid="report-reason"
        />
        {report.openRequests?.length ? (
          <Text size="sm" c="dimmed">
            {t('pmReport.openRequests', {
              list: report.openRequests.map((r) => t('pmReport.openRequest', { title: r.title, name: r.addressee?.name ?? '', day: dayText(r.createdAt) })).join(' · '),
            })}
          </Text>
        ) : null}
        <Group gap="xs">
          <Button primary={primary} disabled={!sendable} onClick={() => void act('send')} data-testid="report-send">
            {t('pmReport.send')}
          </Button>
          {report.can?.same && prev ? (
            <Button disabled={busy} onClick={() => void act('same')} data-testid="report-same">
              {t('pmReport.same', { day: prevDay })}
            </Button>
          ) : null}
        </Group>
        <Text size="xs" c="dimmed" data-testid="report-effect">
          {who ? t('pmReport.sendEffect', { who }) : t('report.nobodySees')}
          {prev ? t('pmReport.lateEffect', { deadline, who: whoOrFallback, day: prevDay }) : ''}
          {t('pmReport.nothingForYou')}
        </Text>
        <Text size="xs" c="dimmed">
          {t('pmReport.reminder', { stamp: fullStamp(t, report.reminderAt) })}{' '}
          {report.can?.pause ? (
            <>
              <button type="button" className="qvx-link" disabled={busy} onClick={() => void act('pause')} data-testid="report-pause">
                {t('pmReport.pause')}
              </button>{' '}
              {who ? t('pmReport.pauseEffect', { who, last: prev ? t('pmReport.pauseLast', { day: prevDay }) : '' }) : t('report.nobodySees')}
            </>
          ) : null}
        </Text>
      </Stack>
    );
  } else if (tw.state === 'draft') {
    body = <Text size="sm">{t('report.error.notPm')}</Text>;
  } else {
    const after = afterLine(report, t, list, status, week);
    body = (
      <Stack gap="xs" data-testid="report-after" data-state={tw.state}>
        <Group gap="xs" wrap="nowrap" align="flex-start">
          <StatusBadge tone={tw.state === 'paused' ? 'gray' : 'green'}>{after.pill}</StatusBadge>
          <Text size="sm">{after.text}</Text>
        </Group>
        <Group gap="xs">
          {tw.state === 'sent' && hasRecipients ? <Button onClick={() => setSeenAs(true)}>{t('pmReport.seenAs')}</Button> : null}
          {canUndo(report, Date.now()) ? (
            <Button disabled={busy} onClick={() => void act('undo')} data-testid="report-undo">
              {t('common.undo')}
            </Button>
          ) : null}
        </Group>
      </Stack>
    );
  }

  return (
    <Card id={`ib-report-${cloudId}`} data-testid="report-section">
      <Stack gap="sm">
        <Group justify="space-between" align="flex-start" wrap="nowrap">
          <div>
            <Text size="xs" c="dimmed" fw={600}>
              {t('pmReport.section')}
            </Text>
            <Title order={4} size="h5">
              {t('pmReport.head', { project: report.project?.name ?? '' })}
            </Title>
          </div>
          <Text size="xs" c="dimmed" ta="right">
            {hasRecipients ? t('pmReport.for', { who: recipientSummary(report, t) }) : t('pmReport.noRecipient')}
            {t('pmReport.deadline', { stamp: deadline })}
          </Text>
        </Group>

        {notice ? (
          <Text size="sm" data-testid="report-notice">
            {notice}{' '}
            <button
              type="button"
              className="qvx-link"
              onClick={() => {
                storeSignature(cloudId, signature);
                setNotice(null);
              }}
            >
              {t('pmReport.gotIt')}
            </button>
          </Text>
        ) : null}

        <div className="qvx-snapshot" data-testid="report-snapshot">
          <Text size="sm" fw={600}>
            {t('pmReport.snapshot')}{' '}
            {snapshot ? (
              <Text span size="xs" c="dimmed" fw={400}>
                {snapshotStamp(t, snapshot)}
              </Text>
            ) : null}
          </Text>
          {snapshot ? (
            <>
              <Text size="xs" c="dimmed">
                {t(report.managerSnapshot?.solo ? 'pmReport.soloReadOnly' : 'pmReport.readOnly')}
              </Text>
              <DataBlock snapshot={snapshot} />
            </>
          ) : (
            <Text size="sm" c="dimmed">
              {t('pmReport.noSnapshot')}
            </Text>
          )}
          <Text size="xs" c="dimmed" mt={4}>
            {t('pmReport.excluded')}{' '}
            {hasRecipients ? (
              <button type="button" className="qvx-link" onClick={() => setSeenAs(true)} data-testid="report-seen-as">
                {t('pmReport.seenAs')}
              </button>
            ) : null}
          </Text>
        </div>

        {body}
        {error ? (
          <Text size="sm" c="red" role="alert" data-testid="report-error">
            {error}
          </Text>
        ) : null}
      </Stack>

      <Modal title={t('pmReport.seenAs')} opened={seenAs} onClose={() => setSeenAs(false)} testId="report-seen-dialog">
        {seenAs ? (
          <Stack gap="sm">
            <ReportCard
              name={report.project?.name ?? ''}
              week={report.week}
              deadline={report.deadline}
              state={tw.state === 'draft' ? 'awaiting' : tw.state}
              pm={report.lead?.pm ?? null}
              last={report.last}
              history={(report.history ?? []).slice(0, 8)}
              snapshot={report.managerSnapshot}
            />
            <Text size="xs" c="dimmed">
              {t('pmReport.managerHides')}
            </Text>
            <Group justify="flex-end">
              <Button onClick={() => setSeenAs(false)}>{t('common.close')}</Button>
            </Group>
          </Stack>
        ) : null}
      </Modal>
    </Card>
  );
}
