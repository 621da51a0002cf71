// The Agent tab: one agent terminal, and for Claude Code the chat built
// from the session's live transcript. Both views stay mounted; the hidden
// one keeps running.
import { Group, Text } from '@mantine/core';
import { useCallback, useEffect, useRef, useState } from 'react';
import { listenEvent } from '../../../ui/src/client';
import { agentInput, agentKnowledge, agentResize, agentStop } from '../../api/commands';
import { useI18n } from '../../../ui/src/i18n';
import { Button, Chip, Segmented } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { lastComponent } from '../../frame/paths';
import { readPref, writePref } from '../../frame/prefs';
import type { AgentSlotProps } from '../../frame/slots';
import { ChatView } from './ChatView';
import { readDecision, showsPointer } from './screen';
import { createTerminal, fitTerminal, lastPage, visibleRows, type AgentTerminal } from './terminal';
import { ProjectStrip } from './ProjectStrip';
import { SessionContextPanel } from './SessionContextPanel';
import { chooseSession } from './session';
import { EARLY_EXIT_MS, lastLines, startAgent, startErrorText, type AgentStart } from './start';
import './agent.css';

export const VIEW_PREF = 'qvx.agentView';
export const CONTEXT_PREF = 'qvx.sessionContext';

type Badge = 'mcp' | 'projectKnowledge' | 'localOnly';

// What the frame gives an agent tab.
export type AgentTabProps = AgentSlotProps;

export function AgentTab(props: AgentTabProps) {
  const { tabId, cwd, tool, selected, refreshToken, onSession, onApproval } = props;
  const { t } = useI18n();
  const claude = tool !== 'codex';
  const [run, setRun] = useState(0);
  const [view, setView] = useState<'chat' | 'raw'>(() => (readPref(VIEW_PREF) === 'raw' ? 'raw' : 'chat'));
  const [context, setContext] = useState(() => readPref(CONTEXT_PREF) !== '0');
  const [sharing, setSharing] = useState<string | null>(null);
  const terminal = useRef<AgentTerminal | null>(null);
  const output = useRef(false);
  const exited = useRef(false);
  const initial = useRef({ sessionId: props.sessionId, onSession });
  initial.current.onSession = onSession;
  const showChat = claude && view === 'chat';
  // What the user typed into the chat: it outlives a failed start and the
  // restart that follows it.
  const draft = useRef('');
  // Whether the user has sent the agent anything since it started.
  const spoke = useRef(false);

  // The session this run of the tab works in; none while it is chosen.
  const chosen = useCommand(() => chooseSession({ tool, first: run === 0, sessionId: initial.current.sessionId, cwd }), [run, tool, cwd, claude]);
  const sessionId = chosen.loading ? null : (chosen.value ?? null);
  useEffect(() => {
    if (claude && sessionId) initial.current.onSession(sessionId);
  }, [claude, sessionId]);

  // The badge: the portal's tool server when this session got it, asked
  // once the agent has had a moment to start.
  const [settled, setSettled] = useState<string | null>(null);
  useEffect(() => {
    setSettled(null);
    if (!claude || !sessionId) return;
    const timer = setTimeout(() => setSettled(sessionId), 1500);
    return () => clearTimeout(timer);
  }, [claude, sessionId]);
  const knowledge = useCommand(settled ? () => agentKnowledge(tabId).then((r) => r?.attached === true, () => false) : null, [settled, tabId]);
  const attached = settled !== null && settled === sessionId && !knowledge.loading && knowledge.value === true;

  // Whether the agent waits for the user, for the frame's list of waiting
  // questions.
  const reported = useRef<string | null>(null);
  const approval = useRef(onApproval);
  approval.current = onApproval;
  const report = useCallback((prompt: string | null) => {
    if (reported.current === prompt) return;
    reported.current = prompt;
    approval.current(prompt);
  }, []);
  useEffect(() => {
    if (!claude || !sessionId) return;
    exited.current = false;
    const timer = setInterval(() => {
      const term = terminal.current?.term;
      if (!term || exited.current) return report(null);
      const page = lastPage(term);
      if (!showsPointer(page)) return report(null);
      report(readDecision(page)?.promptText || t('agentAsk.summary.decision'));
    }, 1000);
    return () => {
      clearInterval(timer);
      report(null);
    };
  }, [claude, sessionId, report, t]);

  const pickView = (v: 'chat' | 'raw') => {
    setView(v);
    writePref(VIEW_PREF, v);
  };
  const toggleContext = () => {
    setContext((c) => {
      writePref(CONTEXT_PREF, c ? '0' : '1');
      return !c;
    });
  };

  // How this run's start went; a run that has not reported yet is starting.
  const runKey = `${run}:${sessionId}`;
  const [started, setStarted] = useState<{ key: string; start: AgentStart } | null>(null);
  const start: AgentStart = started && started.key === runKey ? started.start : { phase: 'starting' };
  const startRef = useRef(start);
  startRef.current = start;
  const onStarted = (key: string) => {
    spoke.current = false;
    setStarted({ key, start: { phase: 'running', at: Date.now() } });
  };
  const onStartFailed = (key: string, error: string) => setStarted({ key, start: { phase: 'failed', failure: { kind: 'error', error } } });
  const onExit = (key: string, rows: string[]) => {
    exited.current = true;
    report(null);
    const cur = startRef.current;
    if (key !== runKey || cur.phase !== 'running' || spoke.current || Date.now() - cur.at > EARLY_EXIT_MS) return;
    setStarted({ key, start: { phase: 'failed', failure: { kind: 'exited', output: lastLines(rows) } } });
  };

  const badge: Badge = attached ? 'mcp' : sharing === 'team' ? 'projectKnowledge' : 'localOnly';
  const folder = cwd ? lastComponent(cwd) : '';

  return (
    <div className="qvx-agent" data-testid={`agent-${tabId}`}>
      <div className="qvx-agent-bar">
        <Text size="sm" fw={600} data-testid="agent-title">
          {t('agent.bar')} {claude ? 'Claude Code' : 'Codex'}
          {folder ? ` · ${folder}` : ''}
        </Text>
        <span title={t(`agent.${badge}Hint`)} data-testid="agent-badge">
          <Chip subtle>{t(`agent.${badge}`)}</Chip>
        </span>
        <div className="qvx-agent-bar-right">
          {claude ? (
            <Segmented
              value={view}
              onChange={pickView}
              options={[
                { value: 'chat', label: t('agent.chat') },
                { value: 'raw', label: t('agent.terminal') },
              ]}
            />
          ) : (
            <span title={t('agent.rawOnlyHint')}>
              <Chip subtle>{t('agent.rawOnly')}</Chip>
            </span>
          )}
          {showChat ? (
            <Button onClick={toggleContext} tooltip={t('agent.contextHint')} data-testid="agent-context-toggle">
              {t(context ? 'agent.hideContext' : 'agent.showContext')}
            </Button>
          ) : null}
          <Button onClick={() => setRun((r) => r + 1)} data-testid="agent-restart">
            {t('agent.restart')}
          </Button>
        </div>
      </div>
      {cwd ? <ProjectStrip cwd={cwd} refreshToken={refreshToken} onSharing={setSharing} /> : null}
      {!sessionId ? (
        <Group p="md">
          <Text size="sm" c="dimmed" data-testid="agent-resuming">
            {t('agent.resuming')}
          </Text>
        </Group>
      ) : (
        <div className="qvx-agent-body">
          <TerminalView
            key={runKey}
            runKey={runKey}
            tabId={tabId}
            tool={tool}
            cwd={cwd}
            sessionId={sessionId}
            raw={!showChat}
            selected={selected}
            onTerminal={(tm) => {
              terminal.current = tm;
              output.current = false;
            }}
            onOutput={() => (output.current = true)}
            onInput={() => (spoke.current = true)}
            onStarted={onStarted}
            onStartFailed={onStartFailed}
            onExit={onExit}
          />
          {claude ? (
            <div className="qvx-agent-chat" hidden={!showChat}>
              <ChatView
                key={runKey}
                tabId={tabId}
                cwd={cwd}
                sessionId={sessionId}
                shown={selected && showChat}
                start={start}
                draft={draft.current}
                onDraft={(text) => (draft.current = text)}
                screen={() => (terminal.current ? visibleRows(terminal.current.term) : [])}
                hadOutput={() => output.current}
                send={(data) => {
                  spoke.current = true;
                  return agentInput(tabId, data).catch(() => {});
                }}
                onRawView={() => pickView('raw')}
              />
              <div className="qvx-agent-context" hidden={!context}>
                <SessionContextPanel
                  key={`${run}:${sessionId}`}
                  sessionId={sessionId}
                  cwd={cwd}
                  attached={attached}
                  active={selected && showChat && context}
                  refreshToken={refreshToken}
                  onOpenInbox={props.onOpenInbox}
                />
              </div>
            </div>
          ) : null}
        </div>
      )}
    </div>
  );
}

interface TerminalViewProps {
  runKey: string;
  tabId: string;
  tool: 'claude' | 'codex';
  cwd?: string;
  sessionId: string;
  raw: boolean;
  selected: boolean;
  onTerminal: (t: AgentTerminal) => void;
  onOutput: () => void;
  // The user typed into the terminal.
  onInput: () => void;
  onStarted: (runKey: string) => void;
  onStartFailed: (runKey: string, error: string) => void;
  // The agent's output ended; the rows it left on the screen.
  onExit: (runKey: string, rows: string[]) => void;
}

// Answers the terminal gives on its own (to the agent's queries) start with
// ESC; only other input is the user's.
const typedByUser = (data: string) => data !== '' && !data.startsWith('\x1b');

function TerminalView(props: TerminalViewProps) {
  const { runKey, tabId, tool, cwd, sessionId, raw, selected } = props;
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  const handle = useRef<AgentTerminal | null>(null);
  const callbacks = useRef({ ...props, t });
  callbacks.current = { ...props, t };

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const tm = createTerminal();
    handle.current = tm;
    tm.term.open(el);
    fitTerminal(tm, el);
    callbacks.current.onTerminal(tm);
    let live = true;
    const stops: (() => void)[] = [];
    const input = tm.term.onData((data) => {
      if (typedByUser(data)) callbacks.current.onInput();
      void agentInput(tabId, data).catch(() => {});
    });
    const resize = () => {
      if (fitTerminal(tm, el)) void agentResize(tabId, tm.term.rows, tm.term.cols).catch(() => {});
    };
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(resize);
    observer?.observe(el);

    // Listen first, so the agent's first output is not missed.
    void Promise.all([
      listenEvent<number[]>(`agent-output:${tabId}`, (e) => {
        if (!live || !Array.isArray(e.payload)) return;
        tm.term.write(Uint8Array.from(e.payload));
        callbacks.current.onOutput();
      }),
      listenEvent(`agent-exit:${tabId}`, () => {
        if (!live) return;
        // Read the screen once the output before the exit is drawn.
        tm.term.write('', () => {
          if (!live) return;
          const rows = lastPage(tm.term);
          tm.term.write(`\r\n\x1b[90m[${callbacks.current.t('chat.terminalEnded')}]\x1b[0m\r\n`);
          callbacks.current.onExit(runKey, rows);
        });
      }),
    ])
      .catch(() => [] as (() => void)[])
      .then((unlisten) => {
        if (!live) return unlisten.forEach((u) => u());
        stops.push(...unlisten);
        return startAgent(tabId, tool, tm.term.rows, tm.term.cols, cwd ?? null, sessionId).then(
          () => live && callbacks.current.onStarted(runKey),
          (e: string) => {
            if (!live) return;
            tm.term.write(`\x1b[31m[${callbacks.current.t('chat.terminalStartError', { error: startErrorText(e) })}]\x1b[0m\r\n`);
            callbacks.current.onStartFailed(runKey, e);
          },
        );
      });

    return () => {
      live = false;
      stops.forEach((u) => u());
      observer?.disconnect();
      input.dispose();
      void agentStop(tabId).catch(() => {});
      tm.term.dispose();
      handle.current = null;
    };
  }, [runKey, tabId, tool, cwd, sessionId]);

  useEffect(() => {
    const tm = handle.current;
    if (!selected || !tm) return;
    // Shown again: take the box's size and the keyboard.
    const id = setTimeout(() => {
      fitTerminal(tm, box.current);
      if (raw) tm.term.focus();
      void agentResize(tabId, tm.term.rows, tm.term.cols).catch(() => {});
    }, 0);
    return () => clearTimeout(id);
  }, [selected, raw, tabId]);

  // Kept laid out while the chat is shown, so it keeps its size and the
  // chat reads the same screen the user would see.
  return <div className={`qvx-agent-term${raw ? '' : ' is-behind'}`} ref={box} data-testid="agent-terminal" />;
}
