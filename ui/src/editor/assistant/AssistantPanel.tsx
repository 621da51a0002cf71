// The assistant column of the card editor: a chat about the open file with
// the portal's editor service, whose edit proposals the editor shows as
// tracked changes. Created anew for each opened file.
//
// What the service says is outside input in a page that can read the token
// and write files: it is rendered only as sanitised Markdown with raw HTML
// shown as text. The user's own words are plain text.
import { ActionIcon, Box, Button, Group, NativeSelect, Stack, Text, Textarea, Title } from '@mantine/core';
import { useState, type KeyboardEvent, type ReactNode } from 'react';
import { Markdown } from '../../../../src-dashboard/kit/Markdown';
import { useI18n } from '../../i18n';
import type { AssistantPanelProps } from '../types';
import { MODEL_TIERS, type ModelTier } from './chat';
import { useAssistant, type ShownMessage } from './useAssistant';

const TIER_KEYS: Record<ModelTier, string> = { best: 'editor.modelBest', medium: 'editor.modelMedium', cheap: 'editor.modelCheap' };

export function AssistantPanel(props: AssistantPanelProps) {
  const { t } = useI18n();
  const a = useAssistant(props);
  const [input, setInput] = useState('');
  const { filePath, proposalPending, ops } = props;

  const submit = () => {
    if (!filePath || a.streaming || !input.trim()) return;
    const text = input;
    setInput('');
    void a.send(text);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
    }
  };

  const lastDiff = [...a.messages].reverse().find((m) => m.hasDiff)?.id;
  const hint = !filePath ? t('editor.openFileFirst') : a.range ? t('editor.editSelection') : t('editor.askAi');

  return (
    <Stack className="qvx-assistant" gap="xs" p="sm" h="100%" data-testid="assistant-panel">
      <Group justify="space-between" wrap="nowrap">
        <Title order={5}>{t('editor.assistant')}</Title>
        {a.messages.length > 1 && !a.streaming && (
          <Button size="compact-xs" variant="subtle" onClick={a.clear} data-testid="assistant-clear">
            {t('editor.clearHistory')}
          </Button>
        )}
      </Group>
      <NativeSelect
        size="xs"
        aria-label={t('editor.assistant')}
        value={a.tier}
        onChange={(e) => a.setTier(e.currentTarget.value as ModelTier)}
        data={MODEL_TIERS.map((v) => ({ value: v, label: t(TIER_KEYS[v]) }))}
        data-testid="assistant-tier"
      />
      <Stack gap="xs" style={{ flex: 1, overflowY: 'auto' }} data-testid="assistant-messages">
        {a.messages.map((m) =>
          m.role === 'ai' && m.text === '' ? null : (
            <MessageView key={m.id} message={m}>
              {m.id === lastDiff && proposalPending && ops && (
                <Group gap="xs" mt={4}>
                  <Button size="compact-xs" color="green" onClick={() => void ops.acceptProposal()} data-testid="assistant-accept">
                    {t('editor.accept')}
                  </Button>
                  <Button size="compact-xs" color="red" variant="light" onClick={() => void ops.rejectProposal()} data-testid="assistant-reject">
                    {t('editor.reject')}
                  </Button>
                </Group>
              )}
            </MessageView>
          ),
        )}
      </Stack>
      {a.status && (
        <Text size="xs" c="dimmed" data-testid="assistant-status">
          {a.status}
        </Text>
      )}
      {a.range && (
        <Text size="xs" c="indigo" data-testid="assistant-selection">
          {t('editor.selection', { start: a.range.startBlock, end: a.range.endBlock, count: a.range.blockCount })}
        </Text>
      )}
      <Group gap="xs" align="flex-end" wrap="nowrap">
        <Textarea
          style={{ flex: 1 }}
          autosize
          minRows={2}
          maxRows={8}
          placeholder={hint}
          value={input}
          disabled={!filePath || a.streaming}
          onChange={(e) => setInput(e.currentTarget.value)}
          onKeyDown={onKeyDown}
          data-testid="assistant-input"
        />
        {a.streaming ? (
          <Button color="red" variant="light" title={t('editor.stopTitle')} onClick={a.stop} data-testid="assistant-stop">
            {t('editor.stop')}
          </Button>
        ) : (
          <ActionIcon
            size="lg"
            variant="filled"
            title={t('chat.sendTitle')}
            aria-label={t('common.send')}
            disabled={!filePath || !input.trim()}
            onClick={submit}
            data-testid="assistant-send"
          >
            ➤
          </ActionIcon>
        )}
      </Group>
    </Stack>
  );
}

function MessageView({ message, children }: { message: ShownMessage; children?: ReactNode }) {
  const mine = message.role === 'user';
  return (
    <Box
      data-testid="assistant-message"
      data-role={message.role}
      p="xs"
      style={{
        alignSelf: mine ? 'flex-end' : 'stretch',
        maxWidth: mine ? '85%' : undefined,
        borderRadius: 8,
        background: mine ? 'var(--mantine-color-indigo-0)' : 'var(--mantine-color-gray-0)',
      }}
    >
      {mine ? (
        <Text size="sm" style={{ whiteSpace: 'pre-wrap' }}>
          {message.text}
        </Text>
      ) : (
        <Markdown text={message.text} rawHtml={false} className="qvx-markdown qvx-assistant-text" />
      )}
      {children}
    </Box>
  );
}
