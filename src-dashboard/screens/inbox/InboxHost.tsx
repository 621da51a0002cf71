// A minimal Inbox: its heading and the notes section, loaded afresh on
// every refresh. The full Inbox screen takes its place later.
import { Stack, Text } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import { listInbox, workspaceFolders } from '../../api/commands';
import type { InboxNote, WorkspaceFolder } from '../../api/records';
import type { ScreenProps } from '../../frame/types';
import { PageHeader } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { accountPlan } from '../settings/rules';
import { offeredProjects } from './notes';
import { NotesSection } from './NotesSection';

interface Loaded {
  notes: InboxNote[];
  folders: WorkspaceFolder[];
}

const EMPTY: Loaded = { notes: [], folders: [] };

export function InboxHost({ refreshToken, identity, actions }: ScreenProps) {
  const { t } = useI18n();
  const loaded = useCommand<Loaded>(
    () => Promise.all([listInbox(), workspaceFolders()]).then(([notes, folders]) => ({ notes, folders }), () => EMPTY),
    [refreshToken],
  );
  const data = loaded.value;
  return (
    <Stack gap="md" p="lg" maw={900} data-testid="view-inbox">
      <PageHeader title={t('inbox.title')} />
      {data === undefined ? (
        <Text c="dimmed">{t('inbox.loading')}</Text>
      ) : (
        <NotesSection
          notes={data.notes}
          projects={offeredProjects(data.folders)}
          folders={data.folders}
          plan={accountPlan(identity)}
          onOpenFile={actions.openFile}
          reload={loaded.reload}
        />
      )}
    </Stack>
  );
}
