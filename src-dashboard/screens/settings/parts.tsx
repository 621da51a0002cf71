// The layout pieces every card of the Settings screen uses.
import { Group, Stack, Text, Title } from '@mantine/core';
import type { ReactNode } from 'react';
import { Card } from '../../kit';

export function SettingsCard({ testId, title, text, right, children }: { testId: string; title: ReactNode; text?: ReactNode; right?: ReactNode; children?: ReactNode }) {
  return (
    <Card data-testid={testId}>
      <Stack gap="sm">
        <Group justify="space-between" align="flex-start" wrap="nowrap">
          <Stack gap={4} style={{ flex: 1 }}>
            <Title order={4}>{title}</Title>
            {text != null && (
              <Text size="sm" c="dimmed">
                {text}
              </Text>
            )}
          </Stack>
          {right}
        </Group>
        {children}
      </Stack>
    </Card>
  );
}

// A row of the preference list: label and text on the left, the control
// on the right.
export function SettingsRow({ testId, label, text, children }: { testId: string; label: ReactNode; text?: ReactNode; children?: ReactNode }) {
  return (
    <Group justify="space-between" align="center" wrap="nowrap" data-testid={testId} py="xs">
      <Stack gap={2} style={{ flex: 1, minWidth: 0 }}>
        <Text fw={600}>{label}</Text>
        {text != null && (
          <Text size="sm" c="dimmed" style={{ overflowWrap: 'anywhere' }}>
            {text}
          </Text>
        )}
      </Stack>
      {children}
    </Group>
  );
}

export function ErrorLine({ children, testId = 'settings-error' }: { children: ReactNode; testId?: string }) {
  return (
    <Text size="sm" c="red" data-testid={testId} style={{ overflowWrap: 'anywhere' }}>
      {children}
    </Text>
  );
}
