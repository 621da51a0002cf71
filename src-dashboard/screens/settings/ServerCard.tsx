// The server card: which allow-listed portal server the program uses, and
// how that server answers.
import { NativeSelect, Text } from '@mantine/core';
import { useCallback, useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { backendStatus, getConfig, setBackendUrl } from '../../api/commands';
import { alertBox, confirmBox } from './dialogs';
import { useAlive, useBackEndEvents } from './hooks';
import { ErrorLine, SettingsCard } from './parts';
import { currentServer, errorText, serverChoices, serverStatusText } from './rules';
import type { BackendProfile } from '../../api/records';

type Probe = { profile: BackendProfile; error: null } | { profile: null; error: string } | null;

export function ServerCard({ onKnowledgeChanged }: { onKnowledgeChanged?: () => void }) {
  const { t } = useI18n();
  const alive = useAlive();
  const [current, setCurrent] = useState<string | null>(null);
  const [configError, setConfigError] = useState<string | null>(null);
  const [probe, setProbe] = useState<Probe>(null);
  const [busy, setBusy] = useState(false);

  const readAddress = useCallback(async () => {
    try {
      const config = await getConfig();
      if (!alive.current) return;
      setCurrent(currentServer(config.dashboard_url));
      setConfigError(null);
    } catch (e) {
      if (alive.current) setConfigError(errorText(e));
    }
  }, [alive]);

  const probeServer = useCallback(async () => {
    setProbe(null);
    try {
      const profile = await backendStatus();
      if (alive.current) setProbe({ profile, error: null });
    } catch (e) {
      if (alive.current) setProbe({ profile: null, error: errorText(e) });
    }
  }, [alive]);

  useEffect(() => {
    void readAddress();
    void probeServer();
  }, [readAddress, probeServer]);
  useBackEndEvents(['auth-changed'], () => {
    void readAddress();
    void probeServer();
  });

  const choose = async (url: string) => {
    if (!url || url === current || busy) return;
    if (!(await confirmBox(t('backendCard.confirm'), t('backendCard.confirmTitle')))) return;
    setBusy(true);
    try {
      await setBackendUrl(url);
      if (!alive.current) return;
      setCurrent(url);
      void probeServer();
      onKnowledgeChanged?.();
    } catch (e) {
      alertBox(t('backendCard.failed', { message: errorText(e) }));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const text = (
    <>
      {t('backendCard.text')}
      {probe?.profile && (
        <Text span inherit data-testid="server-status">
          {' '}
          {serverStatusText(probe.profile, t)}
        </Text>
      )}
    </>
  );

  return (
    <SettingsCard testId="settings-server" title={t('backendCard.title')} text={text}>
      {current != null && (
        <NativeSelect
          aria-label={t('backendCard.title')}
          data-testid="server-select"
          disabled={busy}
          value={current}
          data={serverChoices(current, t)}
          onChange={(e) => void choose(e.currentTarget.value)}
        />
      )}
      {configError != null && <ErrorLine testId="server-config-error">{t('common.error', { message: configError })}</ErrorLine>}
      {probe?.error != null && <ErrorLine testId="server-status-error">{t('common.error', { message: probe.error })}</ErrorLine>}
    </SettingsCard>
  );
}
