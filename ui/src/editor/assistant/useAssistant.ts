// The assistant panel's conversation: the shown messages, the turns sent to
// the portal's editor service, the chat file that keeps both, one request
// at a time with its cancel handle, and the editor's selected blocks.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useI18n } from '../../i18n';
import { usePageKeys } from '../../usePageKeys';
import { chatFile } from '../storage';
import type { AssistantPanelProps, BlockRange } from '../types';
import { chatFileText, chatRequest, messageText, MODEL_TIER_KEY, newConversationId, parseChatFile, readTier, sameRange, type Message, type ModelTier, type Turn } from './chat';
import { provideDocument, streamChat, type PortalAccess } from './portal';
import type { StreamEvent } from './stream';

export interface ShownMessage extends Message {
  id: number;
}

const SAVE_DELAY_MS = 1000;
const SELECTION_POLL_MS = 300;

function localStore(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

let nextId = 1;
const shown = (m: Message): ShownMessage => ({ ...m, id: nextId++ });

export function useAssistant({ filePath, collection, proposalPending, ops }: AssistantPanelProps) {
  const { t } = useI18n();
  const welcome = useCallback((): ShownMessage[] => [shown({ role: 'ai', text: t('editor.welcome'), hasDiff: false })], [t]);
  const [messages, setMessages] = useState<ShownMessage[]>(welcome);
  const [status, setStatus] = useState('');
  const [streaming, setStreaming] = useState(false);
  const [tier, setTierState] = useState<ModelTier>(() => readTier(localStore()));
  const [range, setRange] = useState<BlockRange | null>(null);

  const history = useRef<Turn[]>([]);
  const conversationId = useRef(newConversationId());
  const busy = useRef(false);
  const cancel = useRef<AbortController | null>(null);
  const chatPath = useRef<Promise<string> | null>(null);
  const loaded = useRef(false);
  const unsaved = useRef<string | null>(null);

  const pathOfChat = useCallback(() => {
    if (!filePath) return null;
    chatPath.current ??= chatFile(filePath);
    return chatPath.current;
  }, [filePath]);

  const writeChat = useCallback(
    (content: string) => {
      const path = pathOfChat();
      if (!path) return;
      path
        .then((p) => invoke('write_local_file', { path: p, content }))
        .catch((e) => console.error('[assistant] the chat file could not be written', e));
    },
    [pathOfChat],
  );

  // Start: the kept chat of the file replaces the welcome, but the
  // conversation id stays the new one. A message the user sent before the
  // file was read stays, after the kept chat, and so does its turn.
  useEffect(() => {
    const path = pathOfChat();
    if (!path) return;
    let live = true;
    path
      .then((p) => invoke<string>('read_local_file', { path: p }))
      .then((text) => {
        const kept = typeof text === 'string' ? parseChatFile(text) : null;
        if (!live || !kept) return;
        const welcomeText = t('editor.welcome');
        setMessages((ms) => [...kept.messages.map(shown), ...ms.filter((m, i) => i > 0 || m.role !== 'ai' || m.text !== welcomeText)]);
        history.current = [...kept.llmHistory, ...history.current];
      })
      .catch((e) => console.warn('[assistant] no chat file read', e))
      .finally(() => {
        if (live) loaded.current = true;
      });
    return () => {
      live = false;
    };
  }, [pathOfChat]);

  // Keeping the chat a second after it last changed; a change still waiting
  // when the panel goes (another file opened) is written at once.
  useEffect(() => {
    if (!loaded.current || messages.length <= 1) return;
    const content = chatFileText(messages, history.current);
    unsaved.current = content;
    const timer = setTimeout(() => {
      unsaved.current = null;
      writeChat(content);
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [messages, writeChat]);
  useEffect(
    () => () => {
      if (unsaved.current !== null) writeChat(unsaved.current);
      cancel.current?.abort();
    },
    [writeChat],
  );

  // The editor tells no one when its selection changes; ask it.
  useEffect(() => {
    if (!ops) return;
    const poll = () => {
      const r = ops.selectedRange();
      setRange((old) => (sameRange(old, r) ? old : r));
    };
    poll();
    const timer = setInterval(poll, SELECTION_POLL_MS);
    return () => clearInterval(timer);
  }, [ops]);

  const stop = useCallback(() => cancel.current?.abort(), []);

  usePageKeys(
    (e) => {
      if (e.key === 'Escape') stop();
    },
    { active: streaming },
  );

  const setTier = useCallback((v: ModelTier) => {
    setTierState(v);
    try {
      localStore()?.setItem(MODEL_TIER_KEY, v);
    } catch {
      // The choice then lasts for this panel only.
    }
  }, []);

  const clear = useCallback(() => {
    if (busy.current) return;
    setMessages(welcome());
    history.current = [];
    conversationId.current = newConversationId();
    unsaved.current = null;
    writeChat('');
  }, [welcome, writeChat]);

  const send = useCallback(
    async (input: string) => {
      const text = input.trim();
      if (!filePath || !text || busy.current) return false;
      busy.current = true;
      try {
        if (proposalPending && ops) {
          // A new request means the pending proposal was not wanted.
          await ops.rejectProposal().catch((e) => console.error('[assistant] rejecting the proposal failed', e));
        }
        const user = shown({ role: 'user', text, hasDiff: false });
        const callbackId = collection?.callbackId ?? '';
        if (!callbackId) {
          setMessages((ms) => [...ms, user, shown({ role: 'ai', text: t('editor.noCollection'), hasDiff: false })]);
          return true;
        }
        const selected = ops?.selectedRange() ?? null;
        const message = messageText(text, selected);
        history.current = [...history.current, { role: 'user', content: message }];
        const answer = shown({ role: 'ai', text: '', hasDiff: false });
        const setAnswer = (change: Partial<Message> | null) =>
          setMessages((ms) => (change ? ms.map((m) => (m.id === answer.id ? { ...m, ...change } : m)) : ms.filter((m) => m.id !== answer.id)));
        setMessages((ms) => [...ms, user, answer]);
        setStreaming(true);
        const controller = new AbortController();
        cancel.current = controller;
        let answerText = '';
        let proposed = false;
        try {
          const token = await invoke<string | null>('get_token');
          const config = await invoke<{ dashboard_url?: unknown }>('get_config');
          if (!token) {
            setAnswer({ text: t('editor.notSignedIn') });
            return true;
          }
          const access: PortalAccess = { base: typeof config?.dashboard_url === 'string' ? config.dashboard_url : '', token };
          const onEvent = (e: StreamEvent) => {
            switch (e.type) {
              case 'status':
                setStatus(e.status);
                break;
              case 'agent_message':
                answerText += e.content;
                setAnswer({ text: answerText });
                setStatus('');
                break;
              case 'request_document':
                // The document as it is when the service asks, limited to
                // the blocks the message named.
                setStatus(t('editor.fetchingDoc'));
                if (ops) provideDocument(access, e.conversationId, ops.documentText(selected));
                break;
              case 'edit_proposal':
                setStatus('');
                proposed = true;
                answerText = '';
                ops?.applyProposal(e.edits).catch((err) => console.error('[assistant] the proposal could not be applied', err));
                break;
              case 'editor_error':
                setAnswer({ text: t('common.error', { message: e.message }) });
                break;
              case 'done':
                setStatus('');
                break;
            }
          };
          await streamChat(access, chatRequest(message, history.current, conversationId.current, callbackId, tier), controller.signal, onEvent);
          if (proposed) {
            const said = t('editor.diffProposed');
            setAnswer({ text: said, hasDiff: true });
            history.current = [...history.current, { role: 'assistant', content: said }];
          } else if (answerText) {
            history.current = [...history.current, { role: 'assistant', content: answerText }];
          }
          // An answer that said nothing leaves no empty message behind.
          setMessages((ms) => ms.filter((m) => m.id !== answer.id || m.text !== ''));
        } catch (e) {
          if (controller.signal.aborted) {
            // What came so far stays shown; it never reaches the history.
            setMessages((ms) => ms.filter((m) => m.id !== answer.id || m.text !== ''));
          } else {
            setAnswer({ text: t('editor.connectionError', { message: e instanceof Error ? e.message : String(e) }) });
          }
        } finally {
          cancel.current = null;
          setStatus('');
          setStreaming(false);
        }
        return true;
      } finally {
        busy.current = false;
      }
    },
    [filePath, collection, proposalPending, ops, t, tier],
  );

  return { messages, status, streaming, tier, setTier, range, send, stop, clear };
}
