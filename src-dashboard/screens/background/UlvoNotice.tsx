// The judging service's notice: background analysis sends short fragments
// to servers in the USA, and the user can turn that off on the spot. Full
// form on Today, compact in the navigation rail beside the account block.
import { Anchor, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { dismissUlvoNotice, markUlvoNoticeShown, setBackgroundAnalysis, ulvoStatus } from '../../api/commands';
import type { BackgroundLabelSlotProps } from '../../frame/slots';
import { useEvent } from '../../frame/useEvent';
import { useCommand } from '../../kit/useCommand';
import type { UlvoStatus } from '../../api/records';

// The last known status; asked when first shown and on every
// "background-changed". A failed call leaves nothing.
export function useUlvoStatus(): { status: UlvoStatus | null; reload: () => Promise<void> } {
  const known = useCommand(() => ulvoStatus().catch(() => null), []);
  useEvent('background-changed', () => void known.reload());
  return { status: known.value ?? null, reload: known.reload };
}

// Tells the back end the notice has been seen, once the page is really in
// front of the user: a hidden window does not count. Tried again when the
// page becomes visible or the window gains focus, until it answers true.
function useMarkShown(status: UlvoStatus | null, reload: () => Promise<void>) {
  const pending = !!status?.notice && !status.noticeShown;
  useEffect(() => {
    if (!pending) return;
    let done = false;
    let inFlight = false;
    const attempt = async (focused: boolean) => {
      if (done || inFlight || (!focused && document.visibilityState === 'hidden')) return;
      inFlight = true;
      try {
        if ((await markUlvoNoticeShown()) === true) {
          done = true;
          void reload();
        }
      } catch {
        // Tried again on the next visibility change or focus.
      } finally {
        inFlight = false;
      }
    };
    const onVisible = () => void attempt(false);
    const onFocus = () => void attempt(true);
    void attempt(false);
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('focus', onFocus);
    return () => {
      done = true;
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('focus', onFocus);
    };
  }, [pending, reload]);
}

type Acted = 'none' | 'understood' | 'turnedOff';

export function UlvoNotice({ compact = false, known }: { compact?: boolean; known?: { status: UlvoStatus | null; reload: () => Promise<void> } }) {
  const own = useUlvoStatus();
  const { status, reload } = known ?? own;
  const { t } = useI18n();
  const [acted, setActed] = useState<Acted>('none');
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  useMarkShown(status, reload);

  const size = compact ? 'xs' : 'sm';
  if (acted === 'turnedOff') {
    return (
      <Text size={size} c="dimmed" data-testid="ulvo-notice-off">
        {t('analysis.noticeOff')}
      </Text>
    );
  }
  if (!status?.notice || acted !== 'none') return null;

  const turnOff = async () => {
    setBusy(true);
    setFailed(false);
    try {
      // Off here means "my agent only", not no analysis at all.
      await setBackgroundAnalysis('agent');
    } catch {
      setFailed(true);
      setBusy(false);
      return;
    }
    await dismissUlvoNotice().catch(() => {});
    setBusy(false);
    setActed('turnedOff');
    void reload();
  };
  const understood = () => {
    setActed('understood');
    void dismissUlvoNotice()
      .catch(() => {})
      .then(reload);
  };

  return (
    <Text size={size} c="dimmed" data-testid="ulvo-notice" data-compact={compact ? '' : undefined}>
      {t('analysis.notice')}
      {' · '}
      <Anchor component="button" type="button" size={size} disabled={busy} onClick={() => void turnOff()} data-testid="ulvo-notice-turn-off">
        {t('analysis.turnOff')}
      </Anchor>
      {' · '}
      <Anchor component="button" type="button" size={size} disabled={busy} onClick={understood} data-testid="ulvo-notice-understood">
        {t('analysis.understood')}
      </Anchor>
      {failed && (
        <Text component="span" size={size} c="red" ml={6} data-testid="ulvo-notice-failed">
          {t('analysis.noticeOffFailed')}
        </Text>
      )}
    </Text>
  );
}

// The rail's slot beside the identity block: the compact notice while the
// status asks for it (Today shows the full one itself), else which
// analysis runs in the background.
export type BackgroundLabelProps = BackgroundLabelSlotProps;

export function BackgroundLabel({ onToday }: BackgroundLabelProps) {
  const known = useUlvoStatus();
  const { t } = useI18n();
  const { status } = known;
  if (status?.notice && !onToday) return <UlvoNotice compact known={known} />;
  if (!status) return null;
  const [label, title] =
    status.mode === 'ulvo'
      ? status.enabled
        ? ['bg.labelUlvo', 'bg.titleUlvo']
        : ['bg.labelUlvoPaused', 'bg.titleUlvoPaused']
      : status.mode === 'agent'
        ? ['bg.labelAgent', 'bg.titleAgent']
        : ['bg.labelOff', 'bg.titleOff'];
  return (
    <Text size="xs" c="dimmed" title={t(title)} data-testid="background-label">
      {t(label)}
    </Text>
  );
}
