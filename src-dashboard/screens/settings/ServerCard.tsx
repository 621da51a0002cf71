// The server card: which allow-listed portal server the program uses, and
// how that server answers.
import { NativeSelect, Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { backendStatus, getConfig, setBackendUrl } from '../../api/commands';
import { alertBox, confirmWarning } from '../../kit/dialogs';
import { useEvent } from '../../frame/useEvent';
import { useCommand } from '../../kit/useCommand';
import { ErrorLine, SettingsCard } from './parts';
import { currentServer, errorText, serverChoices, serverStatusText } from './rules';
import type { BackendProfile } from '../../api/records';

type Probe = { profile: BackendProfile; error: null } | { profile: null; error: string } | null;

export function ServerCard({ onKnowledgeChanged }: { onKnowledgeChanged?: () => void }) {
  const { t } = useI18n();
  const address = useCommand(() => getConfig().then((config) => currentServer(config.dashboard_url)), []);
  const current = address.value ?? null;
  const configError = address.error != null ? errorText(address.error) : null;
  const probing = useCommand(
    () => backendStatus().then((profile): Probe => ({ profile, error: null }), (e): Probe => ({ profile: null, error: errorText(e) })),
    [],
  );
  // How the server answers is not shown while it is asked again.
  const probe = probing.loading ? null : (probing.value ?? null);
  const [busy, setBusy] = useState(false);

  useEvent('auth-changed', () => {
    void address.reload();
    void probing.reload();
  });

  const choose = async (url: string) => {
    if (!url || url === current || busy) return;
    if (!(await confirmWarning(t('backendCard.confirm'), t('backendCard.confirmTitle')))) return;
    setBusy(true);
    try {
      await setBackendUrl(url);
      address.set(url);
      void probing.reload();
      onKnowledgeChanged?.();
    } catch (e) {
      alertBox(t('backendCard.failed', { message: errorText(e) }));
    } finally {
      setBusy(false);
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
