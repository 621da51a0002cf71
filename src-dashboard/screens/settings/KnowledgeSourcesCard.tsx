// The knowledge-sources card: which of the teams' collections this
// computer keeps synchronised.
import { Alert, Checkbox, Stack, Text } from '@mantine/core';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { fetchManifest, getConfig, setEnabledCollections, triggerSync } from '../../api/commands';
import { useAlive, useBackEndEvents } from './hooks';
import { ErrorLine, SettingsCard } from './parts';
import { errorText, isSignInError, toggledIds } from './rules';
import type { ManifestTeam } from '../../api/records';

export function KnowledgeSourcesCard({ onKnowledgeChanged }: { onKnowledgeChanged?: () => void }) {
  const { t } = useI18n();
  const alive = useAlive();
  const [enabled, setEnabled] = useState<number[]>([]);
  const [teams, setTeams] = useState<ManifestTeam[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [changeError, setChangeError] = useState<string | null>(null);
  const [syncing, setSyncing] = useState(false);
  const changing = useRef(false);

  const load = useCallback(async () => {
    setError(null);
    getConfig().then(
      (c) => alive.current && setEnabled(c.enabled_collection_ids ?? []),
      () => {},
    );
    try {
      const manifest = await fetchManifest();
      if (alive.current) setTeams(manifest?.teams ?? []);
    } catch (e) {
      if (!alive.current) return;
      setTeams(null);
      setError(errorText(e));
    }
  }, [alive]);

  useEffect(() => {
    void load();
  }, [load]);
  useBackEndEvents(['auth-changed', 'auth-success'], () => void load());

  const toggle = async (id: number, on: boolean) => {
    if (changing.current) return;
    changing.current = true;
    setChangeError(null);
    const ids = toggledIds(enabled, id, on);
    try {
      await setEnabledCollections(ids);
      if (alive.current) {
        setEnabled(ids);
        setSyncing(true);
      }
      await triggerSync();
      onKnowledgeChanged?.();
    } catch (e) {
      if (alive.current) setChangeError(errorText(e));
    } finally {
      changing.current = false;
      if (alive.current) setSyncing(false);
    }
  };

  let body;
  if (error != null) {
    body = isSignInError(error) ? (
      <Text size="sm" data-testid="knowledge-connect">
        {t('knowView.connect')}
      </Text>
    ) : (
      <Alert color="red" data-testid="knowledge-error" title={t('knowView.fetchFailed')}>
        {error}
      </Alert>
    );
  } else if (teams == null) {
    body = null;
  } else if (teams.length === 0) {
    body = (
      <Text size="sm" c="dimmed">
        {t('knowView.noTeamCollections')}
      </Text>
    );
  } else {
    body = teams.map((team) => (
      <Stack key={team.id} gap={4}>
        {teams.length > 1 && (
          <Text fw={600} size="sm">
            {team.name}
          </Text>
        )}
        {team.collections.length === 0 ? (
          <Text size="sm" c="dimmed">
            {t('knowView.noCollections')}
          </Text>
        ) : (
          team.collections.map((c) => (
            <Checkbox
              key={c.id}
              checked={enabled.includes(c.id)}
              onChange={(e) => void toggle(c.id, e.currentTarget.checked)}
              label={
                <>
                  {c.name}{' '}
                  <Text span size="xs" c="dimmed">
                    {c.cardCount} {t('know.cardsWord', { count: c.cardCount })}
                    {c.status && c.status !== 'processed' ? ` · ${c.status}` : ''}
                  </Text>
                </>
              }
            />
          ))
        )}
      </Stack>
    ));
  }

  return (
    <SettingsCard testId="settings-knowledge" title={t('knowView.sourcesTitle')} text={t('knowView.sourcesText')}>
      {body}
      {syncing && (
        <Text size="sm" c="dimmed">
          {t('knowView.syncing')}
        </Text>
      )}
      {changeError != null && <ErrorLine>{t('common.error', { message: changeError })}</ErrorLine>}
    </SettingsCard>
  );
}
