// The Observations screen: the friction log grouped into topics, filtered
// by category and surface chips, with an immediate session scan, the
// known-blocker proposals and the AI report. Load failures are quiet: each
// list falls back to empty (no projects, no last scan, no report).
import { Alert, Group, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { frictionEntries, frictionLastScan, generateFrictionReport, listFrictionReport, scanSessionsNow, workspaceFolders } from '../../api/commands';
import type { BlockerReceipt, FrictionEntry } from '../../api/records';
import type { ScreenProps } from '../../frame/types';
import { Button, Card, PageHeader } from '../../kit';
import { relativeTime } from '../../kit/time';
import { useCommand } from '../../kit/useCommand';
import { chipsOf, groupTopics, matches, projectNames, statsOf, type Chip, type Filters } from './model';
import { ReportCard } from './ReportCard';
import { label, TopicRow } from './TopicRow';
import './friction.css';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const quiet = <T,>(p: Promise<T>, fallback: T) => p.then((v) => v ?? fallback, () => fallback);

type ReportMessage = { kind: 'ok'; text: string } | { kind: 'error'; text: string };

export function FrictionScreen({ refreshToken }: Pick<ScreenProps, 'refreshToken'>) {
  const { t } = useI18n();
  const entries = useCommand(() => quiet(frictionEntries(null), [] as FrictionEntry[]).then((v) => (Array.isArray(v) ? v : [])), [refreshToken]);
  const folders = useCommand(() => quiet(workspaceFolders(), []), [refreshToken]);
  const lastScan = useCommand(() => quiet(frictionLastScan(), 0), [refreshToken]);
  const report = useCommand(() => quiet(listFrictionReport(), null), [refreshToken]);

  const [filters, setFilters] = useState<Filters>({ category: null, surface: null });
  const [generating, setGenerating] = useState(false);
  const [reportMessage, setReportMessage] = useState<ReportMessage | null>(null);
  const [scanMessage, setScanMessage] = useState<string | null>(null);
  const [receipts, setReceipts] = useState<Record<string, BlockerReceipt>>({});
  const [picked, setPicked] = useState<Record<string, string>>({});

  if (entries.value === undefined) {
    return (
      <Stack p="lg" data-testid="friction-screen">
        <Text c="dimmed" data-testid="friction-loading">
          {t('friction.loading')}
        </Text>
      </Stack>
    );
  }

  const all = entries.value;
  const pending = report.value ?? null;
  const { names, shared } = projectNames(Array.isArray(folders.value) ? folders.value : []);
  const stats = statsOf(all, Date.now() / 1000);
  const topics = groupTopics(all.filter((e) => matches(e, filters)));
  const scannedAt = typeof lastScan.value === 'number' ? lastScan.value : 0;

  const scan = async () => {
    setScanMessage(null);
    try {
      setScanMessage(t((await scanSessionsNow()) ? 'friction.scanStarted' : 'friction.scanRunning'));
    } catch (e) {
      setScanMessage(t('friction.failed', { message: message(e) }));
    }
  };

  const generate = async () => {
    setGenerating(true);
    setReportMessage(null);
    try {
      await generateFrictionReport(null);
      setReportMessage({ kind: 'ok', text: t('friction.reportReady') });
      await report.reload();
    } catch (e) {
      setReportMessage({ kind: 'error', text: message(e) });
    } finally {
      setGenerating(false);
    }
  };

  // Once the proposal is accepted or rejected, "the proposal is below" no
  // longer points at anything.
  const reportDone = async () => {
    setReportMessage(null);
    await report.reload();
  };

  const toggle = (c: Chip) =>
    setFilters((f) => (f[c.kind] === c.value ? { ...f, [c.kind]: null } : { ...f, [c.kind]: c.value }));

  return (
    <Stack gap="md" p="lg" maw={980} data-testid="friction-screen">
      <PageHeader
        title={t('friction.viewTitle')}
        subtitle={
          <>
            {t('friction.subtitle')}{' '}
            <span className="qvx-friction-mono" data-testid="friction-stats">
              {t('friction.stats', { ...stats })}
            </span>
            {scannedAt !== 0 ? t('friction.lastScan', { when: relativeTime(scannedAt) }) : null}
          </>
        }
        right={
          <Group gap="xs" wrap="nowrap">
            <Button onClick={() => void scan()} data-testid="friction-scan">
              {t('friction.scanNow')}
            </Button>
            {all.length > 0 && !pending ? (
              <Button primary disabled={generating} onClick={() => void generate()} data-testid="friction-generate">
                {generating ? t('friction.aggregating') : t('friction.generate')}
              </Button>
            ) : null}
          </Group>
        }
      />
      {scanMessage ? (
        <Text size="sm" data-testid="friction-scan-message">
          {scanMessage}
        </Text>
      ) : null}
      {reportMessage?.kind === 'ok' ? (
        <Text size="sm" c="green" data-testid="friction-report-message">
          {reportMessage.text}
        </Text>
      ) : reportMessage ? (
        <Alert color="red" data-testid="friction-report-message">
          <b>{t('friction.reportFailed')}</b> {reportMessage.text}
        </Alert>
      ) : null}
      {pending ? <ReportCard key={pending.created_at} proposal={pending} onDone={reportDone} /> : null}
      {all.length === 0 ? (
        <Card data-testid="friction-empty">
          <Text size="sm" c="dimmed">
            {t('friction.empty')}
          </Text>
        </Card>
      ) : (
        <>
          <Chips chips={chipsOf(all)} filters={filters} onToggle={toggle} />
          {topics.length === 0 ? (
            <Text size="sm" c="dimmed" data-testid="friction-no-match">
              {t('friction.noMatch')}
            </Text>
          ) : (
            <Card padded={false}>
              {topics.map((topic) => (
                <TopicRow
                  key={topic.key}
                  topic={topic}
                  blockers={{
                    names,
                    shared,
                    receipt: receipts[topic.key],
                    setReceipt: (r) =>
                      setReceipts(({ [topic.key]: _, ...rest }) => (r ? { ...rest, [topic.key]: r } : rest)),
                    picked: picked[topic.key],
                    setPicked: (p) => setPicked((m) => ({ ...m, [topic.key]: p })),
                  }}
                />
              ))}
            </Card>
          )}
        </>
      )}
    </Stack>
  );
}

function Chips({ chips, filters, onToggle }: { chips: Chip[]; filters: Filters; onToggle: (c: Chip) => void }) {
  const { t } = useI18n();
  const chip = (c: Chip) => (
    <Button key={`${c.kind}:${c.value}`} pressed={filters[c.kind] === c.value} onClick={() => onToggle(c)} data-testid="friction-chip" data-chip={`${c.kind}:${c.value}`}>
      {label(t, c.kind, c.value)} {c.count}
    </Button>
  );
  const categories = chips.filter((c) => c.kind === 'category');
  const surfaces = chips.filter((c) => c.kind === 'surface');
  return (
    <Group gap={6} data-testid="friction-chips">
      {categories.map(chip)}
      <span className="qvx-friction-gap" />
      {surfaces.map(chip)}
    </Group>
  );
}
