// The first steps card: the three circles of knowledge (mine, the team's,
// the organisation's) for a user who has not begun sharing yet.
import { Group, Text } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import type { DailyOverview, Identity } from '../../api/records';
import { Button, Card } from '../../kit';
import { showFirstSteps } from './model';

export interface FirstStepsProps {
  identity: Identity | null;
  circles: DailyOverview['circles'];
  onOpenSettings: () => void;
}

export function FirstSteps({ identity, circles: c, onOpenSettings }: FirstStepsProps) {
  const { t } = useI18n();
  if (!showFirstSteps(identity)) return null;
  return (
    <Card data-testid="today-first-steps">
      <Text fw={700} mb="xs">{t('today.firstSteps')}</Text>
      <Group align="flex-start" gap="lg">
        <div className="qvx-ring">
          <Text fw={600}>{t('today.me')}</Text>
          <Text size="sm">{t('today.factsCount', { count: c.private_facts })}</Text>
          <Text size="xs" c="dimmed">{t('today.meDesc', { count: c.projects })}</Text>
        </div>
        <div className="qvx-ring">
          {c.shared_projects > 0 ? (
            <>
              <Text fw={600}>{t('today.us')}</Text>
              <Text size="sm">{t('today.factsCount', { count: c.team_facts })}</Text>
              <Text size="xs" c="dimmed">{t('today.usDesc', { count: c.shared_projects })}</Text>
            </>
          ) : (
            <>
              <Text fw={600}>{t('today.usOne')}</Text>
              <Text size="sm">—</Text>
              <Text size="xs" c="dimmed">{t('today.usOff')}</Text>
              {identity === null ? (
                <Button size="xs" mt={4} onClick={onOpenSettings} data-testid="today-free-account">{t('today.freeAccount')}</Button>
              ) : null}
            </>
          )}
        </div>
        <div className="qvx-ring">
          <Text fw={600}>{t('today.org')}</Text>
          <Text size="sm">—</Text>
          <Text size="xs" c="dimmed">{t('today.orgDesc')}</Text>
        </div>
      </Group>
      <Text size="xs" c="dimmed" mt="xs">{t('today.privacy')}</Text>
    </Card>
  );
}
