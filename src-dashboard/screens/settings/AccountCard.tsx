// The account card: who is signed in, sign-in and sign-out, and the
// organisation the user works with.
import { Badge, NativeSelect, Stack } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { Button } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { disconnect, getConfig, getIdentity, openLogin, refreshIdentity, setSelectedTeamId } from '../../api/commands';
import { useEvents } from '../../frame/useEvent';
import { useActionError } from './hooks';
import { ErrorLine, SettingsCard, SettingsRow } from './parts';
import { errorText, identityLine, selectedTeam } from './rules';
import type { Identity } from '../../api/records';

interface Loaded {
  identity: Identity | null;
  selectedTeamId: number | null;
}

// A failed load shows the card signed out, with why.
async function loadAccount(): Promise<{ data: Loaded; error: string | null }> {
  try {
    const [identity, config] = await Promise.all([getIdentity(), getConfig()]);
    return { data: { identity: identity ?? null, selectedTeamId: config.selected_team_id ?? null }, error: null };
  } catch (e) {
    return { data: { identity: null, selectedTeamId: null }, error: errorText(e) };
  }
}

export function AccountCard() {
  const { t } = useI18n();
  const account = useCommand(loadAccount, []);
  const load = account.reload;
  const data = account.value?.data ?? null;
  const [failed, setFailed] = useActionError(account.value);
  const error = failed !== undefined ? failed : (account.value?.error ?? null);
  const [busy, setBusy] = useState(false);

  useEvents(['auth-changed', 'auth-success'], (name) => {
    if (name === 'auth-success') void refreshIdentity().catch(() => {}).then(load);
    else void load();
  });

  const run = async (action: () => Promise<unknown>, reload: boolean) => {
    setBusy(true);
    try {
      await action();
      if (reload) await load();
    } catch (e) {
      setFailed(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (!data) return null;
  const { identity } = data;
  const teams = identity?.teams ?? [];
  const teamValue = identity ? selectedTeam(identity, data.selectedTeamId) : null;

  return (
    <Stack gap={6}>
      <SettingsCard
        testId="settings-account"
        title={t('accountCard.title')}
        text={identity ? identityLine(identity) : t('accountCard.local')}
        right={
          identity ? (
            <Button disabled={busy} onClick={() => void run(() => disconnect(), true)}>
              {t('accountCard.logout')}
            </Button>
          ) : (
            <Button primary disabled={busy} onClick={() => void run(() => openLogin(), false)}>
              {t('accountCard.connect')}
            </Button>
          )
        }
      >
        {identity && teams.length > 0 && (
          <SettingsRow testId="settings-account-org" label={t('accountCard.org')} text={t('accountCard.orgHint')}>
            {teams.length > 1 ? (
              <NativeSelect
                aria-label={t('accountCard.org')}
                disabled={busy}
                value={teamValue == null ? '' : String(teamValue)}
                data={[
                  ...(teamValue == null || !teams.some((x) => x.id === teamValue) ? [{ value: '', label: '' }] : []),
                  ...teams.map((team) => ({ value: String(team.id), label: team.name })),
                ]}
                onChange={(e) => {
                  const id = Number(e.currentTarget.value);
                  if (e.currentTarget.value !== '' && Number.isInteger(id)) void run(() => setSelectedTeamId(id), true);
                }}
              />
            ) : (
              <Badge color="blue" variant="light">
                {teams[0].name}
              </Badge>
            )}
          </SettingsRow>
        )}
      </SettingsCard>
      {error != null && <ErrorLine testId="settings-account-error">{t('common.error', { message: error })}</ErrorLine>}
    </Stack>
  );
}
