// The chat with a collection: questions through the portal, answers as
// Markdown with their sources, a rating and a report per answer. The
// conversation is kept in local storage; a question the portal answers
// with "paused" waits and is asked again by itself while the view is open.
import { Group, Stack, Text, Textarea, Tooltip, UnstyledButton } from '@mantine/core';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { getConfig, knowledgeAsk, knowledgeRateAnswer, knowledgeReportAnswer } from '../../api/commands';
import type { Citation, Collection } from '../../api/records';
import { Button } from '../../kit';
import { Markdown } from '../../kit/Markdown';
import { failureText, answerMessage, askErrorText, citationLabel, historyPairs, pausedText, pauseOf, readChat, writeChat, type ChatMessage } from './model';
import { ReportForm } from './ReportForm';

const store = () => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

export interface ChatViewProps {
  collection: Collection;
  prefill: { text: string; n: number } | null;
  onOpenCard: (id: string) => void;
}

export function ChatView({ collection, prefill, onOpenCard }: ChatViewProps) {
  const { t } = useI18n();
  const id = collection.collectionId;
  const [messages, setMessages] = useState<ChatMessage[]>(() => readChat(store(), id, t('knowView.wasPaused')));
  const [input, setInput] = useState('');
  const [waiting, setWaiting] = useState(false);
  const onPortal = useRef(false);
  const alive = useRef(true);
  const retries = useRef(new Set<number>());
  const field = useRef<HTMLTextAreaElement>(null);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    alive.current = true;
    getConfig().then(
      (c) => (onPortal.current = c?.backend_profile === 'portal'),
      () => {},
    );
    const timers = retries.current;
    return () => {
      // Answers arriving after the view has gone are dropped, and the
      // scheduled retries go with it.
      alive.current = false;
      for (const timer of timers) window.clearTimeout(timer);
      timers.clear();
    };
  }, []);

  useEffect(() => {
    writeChat(store(), id, messages);
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [id, messages]);

  useEffect(() => {
    if (!prefill) return;
    setInput(prefill.text);
    field.current?.focus();
  }, [prefill]);

  // Asks once; a paused answer is placed as a waiting message that the
  // retry replaces when its own result is there.
  const settle = useCallback(
    async (question: string, history: [string, string][], attempt: number, replacing: ChatMessage | null): Promise<void> => {
      let message: ChatMessage;
      let retryMs: number | null = null;
      try {
        message = answerMessage(question, await knowledgeAsk(id, question, history), t('knowView.noAnswer'));
      } catch (e) {
        const failure = failureText(e);
        const pause = pauseOf(failure, attempt, Date.now());
        if (pause) {
          const text = pausedText(pause);
          message = { role: 'assistant', text: t(text.key, text.args), question, error: true, paused: true };
          retryMs = pause.delayMs;
        } else {
          const text = askErrorText(failure, onPortal.current);
          message = { role: 'assistant', text: t(text.key, text.args), question, error: true };
        }
      }
      if (!alive.current) return;
      setMessages((list) => (replacing ? list.map((m) => (m === replacing ? message : m)) : [...list, message]));
      if (retryMs !== null) {
        const timer = window.setTimeout(() => {
          retries.current.delete(timer);
          void settle(question, history, attempt + 1, message);
        }, retryMs);
        retries.current.add(timer);
      }
    },
    [id, t],
  );

  const send = async () => {
    const question = input.trim();
    if (waiting || !question) return;
    const history = historyPairs(messages);
    setMessages((list) => [...list, { role: 'user', text: question }]);
    setInput('');
    setWaiting(true);
    try {
      await settle(question, history, 0, null);
    } finally {
      if (alive.current) setWaiting(false);
    }
  };

  // Clearing takes the waiting messages away, and with them their retries.
  const clear = () => {
    for (const timer of retries.current) window.clearTimeout(timer);
    retries.current.clear();
    setMessages([]);
  };
  const update = (target: ChatMessage, patch: Partial<ChatMessage>) => setMessages((list) => list.map((m) => (m === target ? { ...m, ...patch } : m)));
  const cardIds = new Set(collection.cards.map((c) => c.id));
  const name = t('common.quote', { text: collection.name });

  return (
    <Stack gap="sm" className="qvx-know-chat" data-testid="know-chat">
      <Stack gap="sm" className="qvx-know-messages" data-testid="know-messages">
        {messages.length === 0 ? (
          <Text size="sm" c="dimmed" data-testid="know-chat-empty">
            {t('knowView.chatEmpty', { name })}
          </Text>
        ) : null}
        {messages.map((m, i) =>
          m.role === 'user' ? (
            <div key={i} className="qvx-know-bubble" data-testid="know-question">
              {m.text}
            </div>
          ) : (
            <AnswerBlock key={i} message={m} collectionId={id} cardIds={cardIds} onOpenCard={onOpenCard} onChange={(patch) => update(m, patch)} />
          ),
        )}
        {waiting ? (
          <Tooltip label={t('knowView.searching')}>
            <div className="qvx-know-typing" data-testid="know-typing" aria-label={t('knowView.searching')}>
              <span />
              <span />
              <span />
            </div>
          </Tooltip>
        ) : null}
        <div ref={end} />
      </Stack>
      <Textarea
        ref={field}
        rows={2}
        placeholder={t('knowView.askPlaceholder', { name })}
        value={input}
        onChange={(e) => setInput(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            void send();
          }
        }}
        data-testid="know-input"
      />
      <Group gap={6}>
        <Button primary onClick={() => void send()} disabled={waiting || !input.trim()} data-testid="know-send">
          {t('common.send')}
        </Button>
        {messages.length ? (
          <Button tooltip={t('knowView.clearHint')} onClick={clear} data-testid="know-clear">
            {t('knowView.clear')}
          </Button>
        ) : null}
      </Group>
      <Text size="xs" c="dimmed">
        {t('knowView.chatNote')}
      </Text>
    </Stack>
  );
}

function CitationChip({ citation, isCard, onOpenCard }: { citation: Citation; isCard: boolean; onOpenCard: (id: string) => void }) {
  const { t } = useI18n();
  const { label, pages } = citationLabel(citation);
  const text = (typeof label === 'string' ? label : t(label.key, label.args)) + (pages ? t(pages.key, pages.args) : '');
  if (isCard && citation.id)
    return (
      <Tooltip label={t('knowView.showKnowledgeCard')}>
        <UnstyledButton className="qvx-chip is-link" onClick={() => onOpenCard(citation.id as string)} data-testid="know-citation">
          {text}
        </UnstyledButton>
      </Tooltip>
    );
  return (
    <span className="qvx-chip is-subtle" data-testid="know-citation">
      {text}
    </span>
  );
}

interface AnswerBlockProps {
  message: ChatMessage;
  collectionId: number;
  cardIds: Set<string>;
  onOpenCard: (id: string) => void;
  onChange: (patch: Partial<ChatMessage>) => void;
}

function AnswerBlock({ message: m, collectionId, cardIds, onOpenCard, onChange }: AnswerBlockProps) {
  const style = m.paused ? 'is-waiting' : m.error ? 'is-error' : '';
  return (
    <div className={`qvx-know-answer ${style}`} data-testid={m.paused ? 'know-paused' : m.error ? 'know-error' : 'know-answer'}>
      <Markdown text={m.text} rawHtml={false} />
      {m.citations?.length ? (
        <Group gap={4} mt={4}>
          {m.citations.map((c, i) => (
            <CitationChip key={i} citation={c} isCard={!!c.id && cardIds.has(c.id)} onOpenCard={onOpenCard} />
          ))}
        </Group>
      ) : null}
      {!m.error && m.messageId != null ? <RatingRow message={m} collectionId={collectionId} onChange={onChange} /> : null}
    </div>
  );
}

function RatingRow({ message: m, collectionId, onChange }: { message: ChatMessage; collectionId: number; onChange: (patch: Partial<ChatMessage>) => void }) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const [reporting, setReporting] = useState(false);

  if (m.rated === 'up') return <RatedLabel text={t('knowView.ratedUp')} />;
  if (m.rated === 'down') return <RatedLabel text={t('knowView.reported')} />;

  const helpful = async () => {
    setBusy(true);
    setFailed(false);
    try {
      await knowledgeRateAnswer(collectionId, m.messageId as number);
      onChange({ rated: 'up' });
    } catch (e) {
      console.error('[knowledge] rate answer:', e);
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  const report = async (kind: string, comment: string | null) => {
    try {
      await knowledgeReportAnswer({
        collectionId,
        messageId: m.messageId ?? null,
        conversationId: m.conversationId ?? null,
        question: m.question ?? '',
        answer: m.text,
        cardIds: m.cardIds ?? [],
        kind,
        comment,
        confidence: m.minScore ?? null,
      });
    } catch (e) {
      console.error('[knowledge] report answer:', e);
      throw t('knowView.sendFailed');
    }
    setReporting(false);
    onChange({ rated: 'down' });
  };

  if (reporting)
    return (
      <ReportForm
        eyebrow={t('knowView.answerQuestion')}
        placeholder={t('knowView.answerPlaceholder')}
        sends={['know.report.question', 'know.report.answer']}
        cardIds={m.cardIds ?? []}
        onSend={report}
        onCancel={() => setReporting(false)}
      />
    );
  return (
    <Stack gap={2} mt={6}>
      <Group gap={6}>
        <Button onClick={() => void helpful()} disabled={busy} data-testid="know-helpful">
          {t('knowView.helpful')}
        </Button>
        <Button onClick={() => setReporting(true)} disabled={busy} data-testid="know-wrong">
          {t('knowView.wrong')}
        </Button>
        <Text size="xs" c="dimmed">
          {t('knowView.rateHint')}
        </Text>
      </Group>
      {failed ? (
        <Text size="xs" c="red" data-testid="know-rate-failed">
          {t('knowView.rateFailed')}
        </Text>
      ) : null}
    </Stack>
  );
}

function RatedLabel({ text }: { text: string }) {
  return (
    <Text size="xs" c="dimmed" mt={6} data-testid="know-rated">
      {text}
    </Text>
  );
}
