// An agent tab's pane: the resume card while the tab is asleep, else the
// Agent screen's slot.
import { Group, Stack, Text, Title } from '@mantine/core';
import { transcriptLast } from '../api/commands';
import { useI18n } from '../../ui/src/i18n';
import { Button, Card } from '../kit';
import { useCommand } from '../kit/useCommand';
import { NotAvailable } from './NotAvailable';
import { toolName, type Tab } from './tabs';
import { useSlots } from './useSlots';
import { lastConversation } from '../kit/transcript';

export interface AgentPaneProps {
  tab: Tab;
  selected: boolean;
  refreshToken: number;
  onResume: () => void;
  onSession: (sessionId: string) => void;
  onApproval: (prompt: string | null) => void;
  onOpenInbox: () => void;
}

export function AgentPane({ tab, selected, refreshToken, onResume, onSession, onApproval, onOpenInbox }: AgentPaneProps) {
  const { t } = useI18n();
  const Agent = useSlots().agent;
  if (tab.asleep) return <ResumeCard tab={tab} onResume={onResume} />;
  if (!Agent) return <NotAvailable title={tab.label || t('shell.agentTab')} />;
  return (
    <Agent
      tabId={tab.id}
      cwd={tab.cwd}
      tool={tab.tool ?? 'claude'}
      sessionId={tab.sessionId}
      selected={selected}
      refreshToken={refreshToken}
      onSession={onSession}
      onApproval={onApproval}
      onOpenInbox={onOpenInbox}
    />
  );
}

function ResumeCard({ tab, onResume }: { tab: Tab; onResume: () => void }) {
  const { t } = useI18n();
  const claude = (tab.tool ?? 'claude') === 'claude';
  const sessionId = claude ? tab.sessionId : undefined;
  const messages =
    useCommand(sessionId ? () => transcriptLast(sessionId).then(lastConversation, () => []) : null, [sessionId]).value ?? [];
  return (
    <Card m="md" data-testid="resume-card">
      <Stack gap="sm">
        <Title order={3} size="h4">
          {tab.label || t('shell.agentTab')}
        </Title>
        <Text size="sm">{t(claude ? 'agent.sleepingClaude' : 'agent.sleeping', { tool: claude ? 'Claude Code' : toolName(tab.tool) })}</Text>
        <Group>
          <Button primary onClick={onResume}>
            {t('agent.resume')}
          </Button>
        </Group>
        {messages.length > 0 ? (
          <div>
            <Text size="xs" fw={600} c="dimmed" mb={4}>
              {t('agent.lastConversation')}
            </Text>
            {messages.map((m, i) => (
              <Text key={i} size="sm" className={`qvx-msg is-${m.role}`}>
                {m.text}
              </Text>
            ))}
          </div>
        ) : null}
      </Stack>
    </Card>
  );
}
