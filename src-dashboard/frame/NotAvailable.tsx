// The card an empty slot shows.
import { Badge, Group, Title } from '@mantine/core';
import { useI18n } from '../../ui/src/i18n';
import { Card } from '../kit';

export function NotAvailable({ title, testId = 'not-available' }: { title: string; testId?: string }) {
  const { t } = useI18n();
  return (
    <Card data-testid={testId} m="md">
      <Group justify="space-between" wrap="nowrap">
        <Title order={3} size="h4">
          {title}
        </Title>
        <Badge variant="light" color="gray">
          {t('panel.unavailable')}
        </Badge>
      </Group>
    </Card>
  );
}
