// The server-copy card: team synchronisation of shared projects, its last
// run and a manual run.
import { Checkbox, Group, Stack, Text } from '@mantine/core';
import { useCallback, useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { Button } from '../../kit';
import { getConfig, setVembleSyncEnabled } from '../../api/commands';
import { useWindowEvent } from './hooks';
import { useCommand } from '../../kit/useCommand';
import { ErrorLine, SettingsCard } from './parts';
import { readPref, removePref, writePref } from '../../frame/prefs';
import { VEMBLE_STATUS_EVENT, vembleKeys, vembleSyncAll } from '../../frame/teamSync';
import { errorText, vembleSyncFlagKey } from './rules';
import { relativeTimeMs } from '../../kit/time';

interface Switched {
  on: boolean;
  error: string | null;
}

interface LastRun {
  at: number | null;
  conflicts: number;
}

function readLastRun(root: string): LastRun {
  const keys = vembleKeys(root);
  const at = Number(readPref(keys.lastSync));
  const conflicts = Number(readPref(keys.conflicts));
  return { at: Number.isFinite(at) && at > 0 ? at : null, conflicts: Number.isFinite(conflicts) && conflicts > 0 ? conflicts : 0 };
}

// Reads the setting; the older page flag switches it on once.
async function readEnabled(root: string): Promise<boolean> {
  const config = await getConfig();
  if (config.vemble_sync_enabled) return true;
  const flag = vembleSyncFlagKey(root);
  if (readPref(flag) !== '1') return false;
  await setVembleSyncEnabled(true);
  removePref(flag);
  return true;
}

export function SyncCard({ root }: { root: string }) {
  const { t, rich } = useI18n();
  // The stored setting, then as the user switches it.
  const setting = useCommand(() => readEnabled(root).then((on): Switched => ({ on, error: null }), (e): Switched => ({ on: false, error: errorText(e) })), [root]);
  const enabled = setting.value?.on ?? false;
  const switchError = setting.value?.error ?? null;
  const [lastRun, setLastRun] = useState<LastRun>(() => readLastRun(root));
  const [syncing, setSyncing] = useState(false);
  const [runError, setRunError] = useState<string | null>(null);

  useEffect(() => setLastRun(readLastRun(root)), [root]);
  useWindowEvent(VEMBLE_STATUS_EVENT, () => setLastRun(readLastRun(root)));

  const toggle = async (on: boolean) => {
    setting.set({ on, error: null });
    try {
      await setVembleSyncEnabled(on);
    } catch (e) {
      setting.set({ on: !on, error: errorText(e) });
    }
  };

  const syncNow = useCallback(async () => {
    setSyncing(true);
    setRunError(null);
    try {
      const { report, errors } = await vembleSyncAll();
      const keys = vembleKeys(root);
      writePref(keys.lastSync, String(Date.now()));
      writePref(keys.conflicts, String(report.conflicts));
      window.dispatchEvent(new Event(VEMBLE_STATUS_EVENT));
      setLastRun(readLastRun(root));
      setRunError(errors[0] ?? null);
    } catch (e) {
      setRunError(errorText(e));
    } finally {
      setSyncing(false);
    }
  }, [root]);

  return (
    <SettingsCard
      testId="settings-sync"
      title={t('syncCard.title')}
      text={rich('syncCard.text')}
      right={<Checkbox aria-label={t('syncCard.title')} data-testid="sync-enabled" checked={enabled} onChange={(e) => void toggle(e.currentTarget.checked)} />}
    >
      {switchError != null && <ErrorLine testId="sync-switch-error">{t('common.error', { message: switchError })}</ErrorLine>}
      {enabled && (
        <Group justify="space-between" wrap="nowrap" data-testid="sync-status">
          <Stack gap={2}>
            <Text size="sm">{lastRun.at ? t('syncCard.last', { when: relativeTimeMs(lastRun.at) }) : t('syncCard.never')}</Text>
            {lastRun.conflicts > 0 && (
              <Text size="sm" c="orange">
                {t('syncCard.conflicts', { count: lastRun.conflicts })}
              </Text>
            )}
            {runError != null && <ErrorLine testId="sync-run-error">{t('common.error', { message: runError })}</ErrorLine>}
          </Stack>
          <Button disabled={syncing} onClick={() => void syncNow()}>
            {t(syncing ? 'syncCard.syncing' : 'syncCard.syncNow')}
          </Button>
        </Group>
      )}
    </SettingsCard>
  );
}
