// The status pill at the right end of the tab bar: how much waits for
// review and when sessions were last checked, or what runs in the
// background right now.
import { Loader, Tooltip, UnstyledButton } from '@mantine/core';
import { useEffect, useSyncExternalStore } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import './today.css';
import { backgroundOverview, frictionLastScan } from '../../api/commands';
import { useSharedInboxCounts } from '../../frame/inboxCounts';
import { useEvent } from '../../frame/useEvent';
import { relativeTime } from '../../kit/time';
import { useCommand } from '../../kit/useCommand';
import { bootstrapStore, progressText, type BootstrapStore } from '../curation/bootstrap';
import type { StatusPillSlotProps } from '../../frame/slots';
import { PILL_REFRESH_MS, pillText } from './model';

const number = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The frame's slot props, plus the bootstrap store a test may replace.
export type StatusPillProps = StatusPillSlotProps & { store?: BootstrapStore };

export function StatusPill({ refreshToken, onOpenInbox, store = bootstrapStore }: StatusPillProps) {
  const { t } = useI18n();
  const scan = useCommand(() => frictionLastScan().then(number, () => 0), [refreshToken]);
  const digest = useCommand(() => backgroundOverview().then((o) => Boolean(o?.status?.digest_running), () => false), []);
  // The frame's counts, which follow the refresh and the change event.
  const inbox = useSharedInboxCounts();
  useEvent('background-changed', () => void digest.reload());
  useEffect(() => {
    const tick = window.setInterval(() => {
      void scan.reload();
      void digest.reload();
      void inbox.reload();
    }, PILL_REFRESH_MS);
    return () => window.clearInterval(tick);
  }, [scan.reload, digest.reload, inbox.reload]);

  // Snapshots must be stable between changes: the project's name and its
  // kept state, not a fresh pair.
  const project = useSyncExternalStore(store.subscribe, () => store.running()?.project ?? null);
  const state = useSyncExternalStore(store.subscribe, () => store.running()?.state ?? null);
  const bootstrap = project && state ? { project, step: state.progress ? progressText(state.progress, t) : null } : null;
  const p = pillText(
    { work: inbox.counts.work, lastScanSecs: scan.value ?? 0, bootstrap, digestRunning: digest.value ?? false, nowMs: Date.now() },
    t,
    (secs, nowMs) => relativeTime(secs, nowMs),
  );
  return (
    <Tooltip label={p.hint} multiline maw={360}>
      <UnstyledButton className="qvx-status-pill" onClick={onOpenInbox} data-testid="status-pill" data-running={p.running ? '1' : '0'}>
        {p.running ? <Loader size={10} mr={6} data-testid="status-pill-spinner" /> : null}
        {p.text}
      </UnstyledButton>
    </Tooltip>
  );
}
