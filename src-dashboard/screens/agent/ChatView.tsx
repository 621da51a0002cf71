// The chat view of a Claude Code session: the transcript as messages and
// folded tool work, the agent's open question as buttons, and the message
// field whose keystrokes go to the terminal. Files chosen with the attach
// button or dropped on the window while the chat shows go into the field
// as paths.
import { useEffect, useRef } from 'react';
import { listSlashCommands } from '../../api/commands';
import { useI18n } from '../../../ui/src/i18n';
import { Button } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { ChatGroups } from './ChatItems';
import { enterAgainLater, sendMessage, sendOption, type Send } from './keys';
import { inputHolds, isChatAbout, isFreeAnswer, optionText, previewMark, readDecision, showsPointer, type Decision } from './screen';
import { failureText, type AgentStart, type StartFailure } from './start';
import { useAgentScreen } from './useAgentScreen';
import { ChatInput } from './ChatInput';
import { useComposer } from './useComposer';
import { useFileDrop } from './useFileDrop';
import { useTranscriptFollow } from './useTranscriptFollow';
import type { SlashCmd } from '../../api/records';

export interface ChatViewProps {
  tabId: string;
  cwd?: string;
  sessionId: string;
  shown: boolean;
  // How the agent's start went; messages go out only to a running agent.
  start?: AgentStart;
  // What the field held before (it survives a restart), and each change.
  draft?: string;
  onDraft?: (text: string) => void;
  // The terminal's visible rows.
  screen: () => string[];
  hadOutput: () => boolean;
  send: Send;
  onRawView: () => void;
}

const NO_SLASH: SlashCmd[] = [];
const RUNNING: AgentStart = { phase: 'running', at: 0 };

export function ChatView({ tabId, cwd, sessionId, shown, start = RUNNING, draft = '', onDraft, screen, hadOutput, send, onRawView }: ChatViewProps) {
  const { t } = useI18n();
  const io = useRef({ screen, hadOutput, send });
  io.current = { screen, hadOutput, send };
  const follow = useTranscriptFollow(tabId, sessionId, cwd);
  const { groups, ended, banner } = follow;
  const agent = useAgentScreen(ended, () => io.current.screen());
  const { status, activity, decision } = agent;
  const slash = useCommand(() => listSlashCommands(cwd ?? null).then((list) => (Array.isArray(list) ? list : [])), [tabId, sessionId, cwd]).value ?? NO_SLASH;
  const bottom = useRef<HTMLDivElement>(null);

  // A message goes out as keys; onto an open question it is the free answer.
  const sendText = async (text: string) => {
    follow.watchForSilence(() => io.current.hadOutput());
    const open = decision && !agent.isAnswered(decision) ? decision : null;
    const before = follow.lineCount();
    const answeredIt = await sendMessage(io.current.send, text, open, () => {
      if (open) agent.answered(open);
    });
    if (!answeredIt) {
      // An Enter the agent lost leaves the text in its input line; one more
      // is sent then, but never onto a question, where it would choose.
      void enterAgainLater(io.current.send, () => {
        // A view closed meanwhile (a restart) has no say over the new terminal.
        if (!follow.live() || follow.lineCount() !== before) return false;
        const rows = io.current.screen();
        return !readDecision(rows) && !showsPointer(rows) && inputHolds(rows, text);
      });
    }
  };
  const composer = useComposer({ draft, onDraft, commands: slash, ready: start.phase === 'running', send: sendText });
  const drop = useFileDrop(shown, composer.addPaths);
  const { dragging, attach, onDragOver, onDragLeave, onDrop } = drop;

  useEffect(() => {
    if (shown) bottom.current?.scrollIntoView?.({ block: 'end' });
  }, [groups, shown, decision, ended]);

  const choose = (d: Decision, key: string) => {
    agent.answered(d);
    void sendOption(io.current.send, key);
  };
  const typing = follow.typing && !status && !activity;

  return (
    <div className="qvx-chat" data-testid="agent-chat" onDragEnter={onDragOver} onDragOver={onDragOver} onDragLeave={onDragLeave} onDrop={onDrop}>
      {dragging ? (
        <div className="qvx-chat-drop" data-testid="chat-drop">
          {t('chat.dropHere')}
        </div>
      ) : null}
      <div className="qvx-chat-scroll">
        {banner ? (
          <div className="qvx-chat-banner" role="alert" data-testid="chat-raw-banner">
            <span>{t('chat.rawBanner')}</span>
            <Button onClick={onRawView}>{t('chat.switchToTerminal')}</Button>
          </div>
        ) : null}
        {groups.length === 0 && !ended && start.phase !== 'failed' ? (
          <div className="qvx-chat-ready" data-testid="chat-ready">
            {t(start.phase === 'starting' ? 'chat.starting' : 'chat.ready')}
          </div>
        ) : null}
        <ChatGroups groups={groups} cwd={cwd} />
        {start.phase === 'failed' ? <StartFailed failure={start.failure} /> : ended ? <div className="qvx-chat-ended">{t('chat.ended')}</div> : null}
        {status ? (
          <div className="qvx-chat-status" data-testid="chat-status">
            ↻ {status.key === 'chat.status.apiRetry' ? t(status.key, { n: status.n, max: status.max }) : t(status.key)}
          </div>
        ) : activity ? (
          <div className="qvx-chat-activity" data-testid="chat-activity">
            ✷ {activity.label ?? t('chat.activityDefault')}… {activity.seconds}s
            {activity.tokens ? ` · ${t('chat.tokens', { tokens: activity.tokens })}` : ''}
            {activity.thought !== undefined ? ` · ${t('chat.thought', { s: activity.thought })}` : ''}
          </div>
        ) : null}
        {typing ? <div className="qvx-chat-typing">{t('chat.working')}</div> : null}
        {decision ? <DecisionBox decision={decision} onChoose={(k) => choose(decision, k)} onOwnAnswer={() => composer.field.current?.focus()} /> : null}
        <div ref={bottom} />
      </div>
      <ChatInput composer={composer} answering={decision !== null} onAttach={attach} />
    </div>
  );
}

function StartFailed({ failure }: { failure: StartFailure }) {
  const { t } = useI18n();
  const text = failureText(failure, t);
  return (
    <div className="qvx-chat-failed" role="alert" data-testid="chat-start-failed">
      <b>{text.title}</b>
      {text.message ? <div data-testid="chat-start-reason">{text.message}</div> : null}
      {text.output && text.output.length > 0 ? <pre className="qvx-chat-output">{text.output.join('\n')}</pre> : null}
      {text.hint ? <div className="qvx-chat-failed-hint">{text.hint}</div> : null}
      <div className="qvx-chat-failed-hint">{t('chat.inputKept')}</div>
    </div>
  );
}

function DecisionBox({ decision, onChoose, onOwnAnswer }: { decision: Decision; onChoose: (key: string) => void; onOwnAnswer: () => void }) {
  const { t } = useI18n();
  const buttons = decision.options.filter((o) => !isFreeAnswer(o.label) && !isChatAbout(o.label));
  const free = decision.options.some((o) => isFreeAnswer(o.label));
  const stacked = free || decision.options.some((o) => o.desc);
  return (
    <div className="qvx-decision" data-testid="chat-decision">
      <div className="qvx-decision-head">
        <span className="qvx-decision-kind">{t('chat.decision')}</span>
        <b>{decision.promptText || t('chat.asksPermission')}</b>
      </div>
      {decision.preview ? (
        <pre className="qvx-diff">
          {decision.preview.map((l, i) => {
            const mark = previewMark(l);
            return (
              <div key={i} className={mark === '+' ? 'is-added' : mark === '-' ? 'is-removed' : undefined}>
                {l}
              </div>
            );
          })}
        </pre>
      ) : null}
      <div className={stacked ? 'qvx-decision-stack' : 'qvx-decision-row'}>
        {buttons.map((o, i) =>
          stacked ? (
            <button key={o.key} type="button" className="qvx-decision-option" onClick={() => onChoose(o.key)}>
              <span className="qvx-decision-num">{o.key}</span>
              <span>
                <b>{optionText(o.label, t)}</b>
                {o.desc ? <span className="qvx-decision-desc">{o.desc}</span> : null}
              </span>
            </button>
          ) : (
            <Button key={o.key} primary={i === 0} onClick={() => onChoose(o.key)}>
              {optionText(o.label, t)}
            </Button>
          ),
        )}
        {free ? (
          <button type="button" className="qvx-decision-option is-own" onClick={onOwnAnswer}>
            <span className="qvx-decision-num">✎</span>
            <span>
              <b>{t('chat.ownAnswer')}</b>
              <span className="qvx-decision-desc">{t('chat.inFieldBelow')}</span>
            </span>
          </button>
        ) : null}
      </div>
    </div>
  );
}
