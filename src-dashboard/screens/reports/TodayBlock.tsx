// What the weekly reports give the Today screen: the manager's block (the
// decisions waiting for them and this week's assessments) and the lead's
// reminder items from Thursday noon on. The Today screen places both.
import { Group, Stack, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import type { DayItem } from '../../api/records';
import { Card, ListRow } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { useWindowEvent } from '../../kit/useWindowEvent';
import { loadOverview, MANAGER_EVENT, managerState } from '../../frame/managerOverview';
import { loadMyReports } from '../../frame/pmReports';
import { todayBlock } from './manager';
import { requestTitle } from '../decisions/model';
import { nextReminderCheck, reminderItems } from './pmReports';
import { reminderTime } from './dates';

// The manager's overview while the user is one, loaded on display, at each
// refresh and after a forced load anywhere in the page.
export function useManagerState(refreshToken: number) {
  const overview = useCommand(() => loadOverview(), [refreshToken]);
  useWindowEvent(MANAGER_EVENT, () => void overview.reload());
  return managerState(overview.value);
}

export interface TodayBlockProps {
  refreshToken: number;
  // Opens the Project reports screen, focused on a project or not.
  onOpenReports: (focus: number | null) => void;
}

export function ManagerTodayBlock({ refreshToken, onOpenReports }: TodayBlockProps) {
  const { t, list, locale } = useI18n();
  const o = useManagerState(refreshToken);
  if (!o) return null;
  const block = todayBlock(o, t, list, (r) => requestTitle(r, locale));
  return (
    <Card data-testid="manager-today">
      <Group justify="space-between" wrap="nowrap" mb="xs">
        <Text fw={600} size="sm">
          {block.heading}
        </Text>
        <Text size="xs" c="dimmed">
          {block.right}
        </Text>
      </Group>
      <Stack gap={0}>
        {block.rows.map((r) => (
          <ListRow key={r.key} onClick={() => onOpenReports(r.focus)} testId="manager-today-row">
            <Stack gap={0}>
              <Text size="sm">{r.title}</Text>
              {r.meta ? (
                <Text size="xs" c="dimmed">
                  {r.meta}
                </Text>
              ) : null}
            </Stack>
          </ListRow>
        ))}
      </Stack>
    </Card>
  );
}

// The lead's reminder items: none before this week's Thursday noon in
// Warsaw; computed again a second after it when it is less than a day away.
export function useReportReminders(refreshToken: number, now: () => number = Date.now): DayItem[] {
  const { t } = useI18n();
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const wait = nextReminderCheck(now());
    if (wait === null) return;
    const timer = setTimeout(() => setTick((n) => n + 1), wait);
    return () => clearTimeout(timer);
  }, [refreshToken, tick, now]);
  const items = useCommand(
    () => {
      const at = now();
      if (at < reminderTime(at)) return Promise.resolve([] as DayItem[]);
      return loadMyReports().then((entries) => reminderItems(entries, at, t), () => [] as DayItem[]);
    },
    [refreshToken, tick],
  );
  return items.value ?? [];
}
