// The placeholder shown by pages whose screens are not built yet.
import { Badge, Card, Group, Text, Title } from '@mantine/core';
import { useI18n } from '../i18n';

export function PageShell({ titleKey }: { titleKey: string }) {
  const { t } = useI18n();
  return (
    <Card withBorder m="md" padding="lg" data-testid="page-shell">
      <Group justify="space-between">
        <Title order={3}>{t(titleKey)}</Title>
        <Badge variant="light" color="gray">
          {t('panel.unavailable')}
        </Badge>
      </Group>
      <Text c="dimmed" size="sm" mt="xs">
        {t('nav.brand')}
      </Text>
    </Card>
  );
}
