// The first curation of a project, on its overview: the full form (title,
// explanation, the one-sentence hint and Generate) while the project is
// still empty, else one link to go through the older sessions again.
import { Anchor, Group, Stack, Text } from '@mantine/core';
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { Button, Card, TextField } from '../../kit';
import { bootstrapStore, hasProposals, statusText, type BootstrapState, type BootstrapStore } from './bootstrap';

// A project's bootstrap state, following every change of the store.
export function useBootstrap(project: string, store: BootstrapStore = bootstrapStore): BootstrapState {
  const get = useCallback(() => store.state(project), [store, project]);
  return useSyncExternalStore(store.subscribe, get, get);
}

// The first curation from past sessions; `large` is the full form for a
// project that is still empty. A test may replace the store.
export interface BootstrapPanelProps {
  folder: string;
  project: string;
  large: boolean;
  onOpenInbox?: () => void;
  store?: BootstrapStore;
}

export function BootstrapPanel({ folder, project, large, onOpenInbox, store = bootstrapStore }: BootstrapPanelProps) {
  const { t } = useI18n();
  const state = useBootstrap(project, store);
  const [hint, setHint] = useState('');
  useEffect(() => void store.look(folder, project), [store, folder, project]);

  const status = statusText(state, t);
  const inbox = hasProposals(state) && onOpenInbox ? onOpenInbox : null;
  const generate = (withHint: string | undefined) => void store.generate(folder, project, withHint);

  if (!large) {
    return (
      <Text size="sm" data-testid="bootstrap-short">
        <Anchor component="button" type="button" size="sm" disabled={state.running} onClick={() => generate(undefined)} data-testid="bootstrap-again">
          {t('bootstrap.again')}
        </Anchor>
        {status ? (
          <>
            {' · '}
            <span data-testid="bootstrap-status">{status}</span>
          </>
        ) : null}
        {inbox ? (
          <>
            {' · '}
            <Anchor component="button" type="button" size="sm" onClick={inbox} data-testid="bootstrap-inbox">
              {t('bootstrap.openInbox')}
            </Anchor>
          </>
        ) : null}
      </Text>
    );
  }

  return (
    <Card data-testid="bootstrap-panel">
      <Stack gap="xs">
        <Text fw={700}>{t('bootstrap.title')}</Text>
        <Text size="sm">{t('bootstrap.text')}</Text>
        <Group gap="xs" wrap="nowrap" align="flex-start">
          <TextField
            style={{ flex: 1 }}
            value={hint}
            onChange={(e) => setHint(e.currentTarget.value)}
            placeholder={t('bootstrap.hintPlaceholder')}
            aria-label={t('bootstrap.hintLabel')}
            disabled={state.running}
            data-testid="bootstrap-hint"
          />
          <Button primary disabled={state.running} onClick={() => generate(hint)} data-testid="bootstrap-run">
            {t('bootstrap.run')}
          </Button>
        </Group>
        {!hint.trim() && !state.running && !state.done ? (
          <Text size="xs" c="dimmed" data-testid="bootstrap-note">
            {t('bootstrap.hintNote')}
          </Text>
        ) : null}
        {status ? (
          <Text size="sm" c={state.error ? 'red' : undefined} data-testid="bootstrap-status">
            {status}
          </Text>
        ) : null}
        {inbox ? (
          <Group>
            <Button onClick={inbox} data-testid="bootstrap-inbox">
              {t('bootstrap.openInbox')}
            </Button>
          </Group>
        ) : null}
      </Stack>
    </Card>
  );
}
