// The knowledge-sources card: which of the teams' collections this
// computer keeps synchronised.
import { Alert, Checkbox, Stack, Text } from '@mantine/core';
import { useRef, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { fetchManifest, getConfig, setEnabledCollections, triggerSync } from '../../api/commands';
import { useEvents } from '../../frame/useEvent';
import { useActionError } from './hooks';
import { useCommand } from '../../kit/useCommand';
import { SettingsCard } from './parts';
import { errorText, isSignInError, toggledIds } from './rules';
import type { ManifestTeam } from '../../api/records';

const NONE: number[] = [];

interface Offered {
  teams: ManifestTeam[] | null;
  error: string | null;
}

export function KnowledgeSourcesCard({ onKnowledgeChanged }: { onKnowledgeChanged?: () => void }) {
  const { t } = useI18n();
  // The ticked collections: as stored, then as the user changes them.
  const chosen = useCommand(() => getConfig().then((c) => c.enabled_collection_ids ?? []), []);
  const enabled = chosen.value ?? NONE;
  const manifest = useCommand(
    () => fetchManifest().then((m): Offered => ({ teams: m?.teams ?? [], error: null }), (e): Offered => ({ teams: null, error: errorText(e) })),
    [],
  );
  const teams = manifest.value?.teams ?? null;
  // The last failure, of the manifest or of a change, shows until the next
  // answer of either; a new manifest clears it.
  const loadError = manifest.loading ? null : (manifest.value?.error ?? null);
  const [changeError, setChangeError] = useActionError(manifest.value);
  const error = changeError ?? loadError;
  const [busy, setBusy] = useState(false);
  const [syncing, setSyncing] = useState(false);
  // A second click before React has drawn the boxes disabled is ignored too.
  const changing = useRef(false);

  useEvents(['auth-changed', 'auth-success'], () => {
    void chosen.reload();
    void manifest.reload();
  });

  const toggle = async (id: number, on: boolean) => {
    if (changing.current) return;
    changing.current = true;
    setBusy(true);
    setChangeError(null);
    const ids = toggledIds(enabled, id, on);
    try {
      await setEnabledCollections(ids);
      chosen.set(ids);
      setSyncing(true);
      await triggerSync();
      onKnowledgeChanged?.();
    } catch (e) {
      setChangeError(errorText(e));
    } finally {
      changing.current = false;
      setBusy(false);
      setSyncing(false);
    }
  };

  // A failed change leaves the boxes in place below its notice.
  let notice = null;
  if (error != null) {
    notice = isSignInError(error) ? (
      <Text size="sm" data-testid="knowledge-connect">
        {t('knowView.connect')}
      </Text>
    ) : (
      <Alert color="red" data-testid="knowledge-error" title={t('knowView.fetchFailed')}>
        {error}
      </Alert>
    );
  }
  let body;
  if (teams == null) {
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
              disabled={busy}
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
      {notice}
      {body}
      {syncing && (
        <Text size="sm" c="dimmed">
          {t('knowView.syncing')}
        </Text>
      )}
    </SettingsCard>
  );
}
