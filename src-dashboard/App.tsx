// The dashboard frame's placeholder: it shows that the page loads its
// language, reaches the back end through the command client and hears its
// events. The real frame replaces it.
import { Badge, Card, Group, Stack, Table, Text, Title } from '@mantine/core';
import { useEffect, useState } from 'react';
import { invokeCommand, listenEvent, localizeError } from '../ui/src/client';
import { useI18n } from '../ui/src/i18n';
import { getConfig, getWorkspace, type AppConfig } from './api';

type Loaded<T> = { state: 'loading' } | { state: 'ok'; value: T } | { state: 'failed'; error: string };

export function App() {
  const { t, locale } = useI18n();
  const [config, setConfig] = useState<Loaded<AppConfig>>({ state: 'loading' });
  const [workspace, setWorkspace] = useState<Loaded<string | null>>({ state: 'loading' });
  const [eventsLive, setEventsLive] = useState(false);

  useEffect(() => {
    // The back end's texts (tray, window titles) follow the page's language.
    invokeCommand('set_ui_locale', { locale }).catch(() => {});
    getConfig()
      .then((value) => setConfig({ state: 'ok', value }))
      .catch((e) => setConfig({ state: 'failed', error: String(e) }));
    const readWorkspace = () =>
      getWorkspace()
        .then((value) => setWorkspace({ state: 'ok', value }))
        .catch((e) => setWorkspace({ state: 'failed', error: String(e) }));
    void readWorkspace();
    let stop: (() => void) | null = null;
    let gone = false;
    listenEvent<string>('workspace-changed', (e) => setWorkspace({ state: 'ok', value: e.payload }))
      .then((unlisten) => {
        if (gone) unlisten();
        else {
          stop = unlisten;
          setEventsLive(true);
        }
      })
      .catch(() => setEventsLive(false));
    return () => {
      gone = true;
      stop?.();
    };
  }, [locale]);

  const show = <T,>(v: Loaded<T>, text: (x: T) => string) =>
    v.state === 'loading' ? t('common.loading') : v.state === 'failed' ? t('common.error', { message: v.error }) : text(v.value);

  return (
    <Stack p="lg" maw={720} data-testid="dashboard" data-events={eventsLive ? 'live' : 'waiting'}>
      <Group justify="space-between">
        <Title order={2}>
          {t('nav.brand')} · {t('nav.brandSub')}
        </Title>
        <Badge variant="light" color="gray">
          {t('panel.unavailable')}
        </Badge>
      </Group>
      <Card withBorder padding="lg">
        <Table>
          <Table.Tbody>
            <Table.Tr>
              <Table.Th>{t('backendCard.title')}</Table.Th>
              <Table.Td data-testid="config-server">{show(config, (c) => c.dashboard_url)}</Table.Td>
            </Table.Tr>
            <Table.Tr>
              <Table.Th>{t('settings.workspace')}</Table.Th>
              <Table.Td data-testid="workspace">
                {show(workspace, (w) => w ?? String(localizeError('no_workspace')))}
              </Table.Td>
            </Table.Tr>
            <Table.Tr>
              <Table.Th>{t('settings.language')}</Table.Th>
              <Table.Td data-testid="language">{locale === 'en' ? t('settings.langEn') : t('settings.langPl')}</Table.Td>
            </Table.Tr>
          </Table.Tbody>
        </Table>
        <Text size="xs" c="dimmed" mt="sm">
          {t('settings.subtitle')}
        </Text>
      </Card>
    </Stack>
  );
}
