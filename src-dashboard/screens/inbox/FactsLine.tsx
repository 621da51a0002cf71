// Under the note of the Inbox's session-facts section: what the user's
// shared projects have handed to the organisation so far. Only for a user
// of the organisation plan; nothing when the overview has nothing to say.
import { Text } from '@mantine/core';
import { desktopFactsOverview } from '../../api/commands';
import type { Identity } from '../../api/records';
import { useCommand } from '../../kit/useCommand';
import { HandedLine } from '../project/HandedLine';

export function InboxFactsLine({ identity }: { identity: Pick<Identity, 'teams'> | null }) {
  const org = (identity?.teams?.length ?? 0) > 0;
  const overview = useCommand(org ? () => desktopFactsOverview() : null, [org]);
  const summary = overview.value?.summary;
  if (!org || !summary) return null;
  return (
    <Text size="sm" c="dimmed" data-testid="inbox-facts-line">
      <HandedLine summary={summary} />
    </Text>
  );
}
