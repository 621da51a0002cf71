// The Settings view of the dashboard: a header and a column of cards, each
// loading and changing its own data.
import { Stack } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import { PageHeader } from '../../kit';
import { AccountCard } from './AccountCard';
import { AnalysisCard } from './AnalysisCard';
import { BackgroundCard } from './BackgroundCard';
import { GroupsCard } from './GroupsCard';
import { KnowledgeSourcesCard } from './KnowledgeSourcesCard';
import { PreferenceRows } from './PreferenceRows';
import { ServerCard } from './ServerCard';
import { SyncCard } from './SyncCard';
import { TeamProjectsCard } from './TeamProjectsCard';

export interface SettingsScreenProps {
  /** The workspace folder ("" when none). */
  root?: string;
  /** The frame's workspace-change action: asks for a folder and reloads the frame. */
  onChangeWorkspace?: () => void;
  /** The frame's knowledge-changed action: reloads its list of synced collections. */
  onKnowledgeChanged?: () => void;
}

export function SettingsScreen({ root = '', onChangeWorkspace, onKnowledgeChanged }: SettingsScreenProps) {
  const { t } = useI18n();
  return (
    <Stack gap="md" p="lg" maw={820} data-testid="settings-screen">
      <PageHeader title={t('settings.title')} subtitle={t('settings.subtitle')} />
      <AccountCard />
      <AnalysisCard />
      <BackgroundCard />
      <ServerCard onKnowledgeChanged={onKnowledgeChanged} />
      <GroupsCard />
      <SyncCard root={root} />
      <TeamProjectsCard />
      <KnowledgeSourcesCard onKnowledgeChanged={onKnowledgeChanged} />
      <PreferenceRows root={root} onChangeWorkspace={onChangeWorkspace} />
    </Stack>
  );
}

export default SettingsScreen;
