// The chat about one document beside it in the File screen: each request
// is one agent run in the document's project, later ones continue its
// session. Nothing is stored; the messages live as long as the panel.
import { Text } from '@mantine/core';
import { useRef, useState, type KeyboardEvent } from 'react';
import { agentChat } from '../../api/commands';
import { useI18n } from '../../../ui/src/i18n';
import { Button, TextArea } from '../../kit';
import { Markdown } from '../../kit/Markdown';
import './agent.css';

export interface FileChatMessage {
  role: 'user' | 'assistant' | 'error';
  text: string;
}

// Errors that mean the agent CLI is not signed in.
export function needsLogin(error: string): boolean {
  return /auth|api key|keychain|not logged|zaloguj/i.test(error);
}

// Beside a document in the File screen: the agent chat about the file. Its
// callback runs after each agent reply, so the screen reloads.
export interface FileChatPanelProps {
  path: string;
  onReply: () => void;
}

export function FileChatPanel({ path, onReply }: FileChatPanelProps) {
  const { t } = useI18n();
  const [messages, setMessages] = useState<FileChatMessage[]>([]);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  const session = useRef<string | null>(null);

  const send = async () => {
    const text = input.trim();
    if (busy || text === '') return;
    setMessages((m) => [...m, { role: 'user', text }]);
    setInput('');
    setBusy(true);
    try {
      const r = await agentChat(path, text, session.current);
      session.current = typeof r?.sessionId === 'string' && r.sessionId !== '' ? r.sessionId : null;
      setMessages((m) => [...m, { role: 'assistant', text: typeof r?.reply === 'string' ? r.reply : '' }]);
      onReply();
    } catch (e) {
      session.current = null;
      const detail = String(e);
      const msg = t('common.error', { message: detail }) + (needsLogin(detail) ? `\n\n${t('fileChat.loginHint')}` : '');
      setMessages((m) => [...m, { role: 'error', text: msg }]);
    } finally {
      setBusy(false);
    }
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };

  return (
    <aside className="qvx-filechat" data-testid="file-chat">
      <div>
        <Text fw={600} size="sm">
          {t('fileChat.title')}
        </Text>
        <Text size="xs" c="dimmed">
          {t('fileChat.mode')}
        </Text>
      </div>
      <div className="qvx-filechat-log">
        {messages.length === 0 ? (
          <Text size="sm" c="dimmed">
            {t('fileChat.empty')}
          </Text>
        ) : null}
        {messages.map((m, i) =>
          m.role === 'assistant' ? (
            <Markdown key={i} text={m.text} className="qvx-markdown qvx-filechat-msg is-assistant" testId="file-chat-reply" />
          ) : (
            <div key={i} className={`qvx-filechat-msg is-${m.role}`} data-testid={`file-chat-${m.role}`}>
              {m.text}
            </div>
          ),
        )}
        {busy ? (
          <Text size="sm" c="dimmed" data-testid="file-chat-working">
            {t('fileChat.working')}
          </Text>
        ) : null}
      </div>
      <TextArea
        value={input}
        onChange={(e) => setInput(e.currentTarget.value)}
        onKeyDown={onKey}
        placeholder={t('fileChat.placeholder')}
        aria-label={t('fileChat.placeholder')}
        minRows={2}
        data-testid="file-chat-input"
      />
      <Button primary onClick={() => void send()} disabled={busy} data-testid="file-chat-send">
        {t('common.send')}
      </Button>
    </aside>
  );
}
