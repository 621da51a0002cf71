// The chat view of a Claude Code session: the transcript as messages and
// folded tool work, the agent's open question as buttons, and the message
// field whose keystrokes go to the terminal. Files chosen with the attach
// button or dropped on the window while the chat shows go into the field
// as paths.
import { Textarea } from '@mantine/core';
import { useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { openFiles } from '../../../ui/src/bridge';
import { listenEvent } from '../../../ui/src/client';
import { debugLog, listSlashCommands, transcriptStop, transcriptTail } from '../../api/commands';
import { useI18n } from '../../../ui/src/i18n';
import { Button } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { ChatGroups } from './ChatItems';
import { enterAgainLater, pathsText, sendMessage, sendOption, slashSuggestions, type Send } from './keys';
import {
  inputHolds,
  isChatAbout,
  isFreeAnswer,
  optionText,
  previewMark,
  readActivity,
  readDecision,
  readStatus,
  showsPointer,
  type Activity,
  type Decision,
  type StatusLine,
} from './screen';
import { ChatBuilder, type ChatGroup } from '../../kit/transcript';
import { failureText, type AgentStart, type StartFailure } from './start';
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

const POLL_MS = 400;

// The new reading, or the old object when nothing changed (no redraw).
function same<T>(cur: T, next: T): T {
  return JSON.stringify(cur) === JSON.stringify(next) ? cur : next;
}
// The paths of a "file-drop" event from the window shell.
export function droppedPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
}

// A drag that carries files (the window shell sends their paths on drop).
function carriesFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

const TYPING_MS = 4500;
const NO_SLASH: SlashCmd[] = [];
const BANNER_MS = 15000;
const RUNNING: AgentStart = { phase: 'running', at: 0 };

export function ChatView({ tabId, cwd, sessionId, shown, start = RUNNING, draft = '', onDraft, screen, hadOutput, send, onRawView }: ChatViewProps) {
  const { t } = useI18n();
  const builder = useMemo(() => new ChatBuilder(), []);
  const [groups, setGroups] = useState<ChatGroup[]>([]);
  const [ended, setEnded] = useState(false);
  const [banner, setBanner] = useState(false);
  const [typingUntil, setTypingUntil] = useState(0);
  const [status, setStatus] = useState<StatusLine | null>(null);
  const [activity, setActivity] = useState<Activity | null>(null);
  const [decision, setDecision] = useState<Decision | null>(null);
  const slash = useCommand(() => listSlashCommands(cwd ?? null).then((list) => (Array.isArray(list) ? list : [])), [tabId, sessionId, cwd]).value ?? NO_SLASH;
  const [input, setInputState] = useState(draft);
  const draftTo = useRef(onDraft);
  draftTo.current = onDraft;
  const setInput = (next: string | ((cur: string) => string)) =>
    setInputState((cur) => {
      const v = typeof next === 'function' ? next(cur) : next;
      draftTo.current?.(v);
      return v;
    });
  const [sending, setSending] = useState(false);
  const [pick, setPick] = useState(0);
  const [slashHidden, setSlashHidden] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [, setTick] = useState(0);

  const opened = useRef(Date.now());
  const lines = useRef(0);
  const answered = useRef<string | null>(null);
  const logged = useRef(new Set<string>());
  const bannerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const bottom = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  const io = useRef({ screen, hadOutput, send });
  io.current = { screen, hadOutput, send };
  const visible = useRef(shown);
  visible.current = shown;

  const addPaths = (paths: string[]) => {
    if (paths.length === 0) return;
    setInput((cur) => pathsText(cur, paths));
    setSlashHidden(false);
    field.current?.focus();
  };

  // Drops reach every page; only the chat on screen takes them.
  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    listenEvent<unknown>('file-drop', (e) => {
      if (!visible.current) return;
      setDragging(false);
      addPaths(droppedPaths(e.payload));
    })
      .then((u) => (live ? (stop = u) : u()))
      .catch(() => {});
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  useEffect(() => {
    if (!shown) setDragging(false);
  }, [shown]);

  const attach = () => {
    openFiles()
      .then((paths) => alive.current && addPaths(paths))
      .catch(() => {});
  };

  // The page itself only shows where to drop; it never loads the file.
  const onDragOver = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    setDragging(true);
  };
  const onDragLeave = (e: DragEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
  };
  const onDrop = (e: DragEvent) => {
    if (carriesFiles(e)) e.preventDefault();
    setDragging(false);
  };

  // Follow the transcript. Lines are taken as they come and drawn at most
  // once per frame, so a replay of a long session is one pass.
  useEffect(() => {
    let live = true;
    alive.current = true;
    let flush: ReturnType<typeof setTimeout> | null = null;
    let stops: (() => void)[] = [];
    opened.current = Date.now();
    const onLine = (payload: unknown) => {
      if (!live || typeof payload !== 'string' || !builder.add(payload)) return;
      lines.current++;
      setEnded(false);
      setBanner(false);
      if (Date.now() - opened.current > 800) setTypingUntil(Date.now() + TYPING_MS);
      if (!flush)
        flush = setTimeout(() => {
          flush = null;
          if (live) setGroups(builder.chat());
        }, 16);
    };
    void Promise.all([
      listenEvent<unknown>(`agent-transcript:${tabId}`, (e) => onLine(e.payload)),
      listenEvent(`agent-exit:${tabId}`, () => {
        if (live && Date.now() - opened.current > 1500) setEnded(true);
      }),
    ])
      .catch(() => [] as (() => void)[])
      .then((unlisten) => {
        if (!live) return unlisten.forEach((u) => u());
        stops = unlisten;
        return transcriptTail(tabId, sessionId).catch(() => live && setBanner(true));
      });
    return () => {
      live = false;
      alive.current = false;
      if (flush) clearTimeout(flush);
      if (bannerTimer.current) clearTimeout(bannerTimer.current);
      stops.forEach((u) => u());
      void transcriptStop(tabId).catch(() => {});
    };
  }, [builder, tabId, sessionId, cwd]);

  // Read the terminal screen while the session runs.
  useEffect(() => {
    if (ended) return;
    const timer = setInterval(() => {
      const rows = io.current.screen();
      setStatus((cur) => same(cur, readStatus(rows)));
      setActivity((cur) => same(cur, readActivity(rows)));
      const d = readDecision(rows);
      if (!d) {
        answered.current = null;
        setDecision(null);
        return;
      }
      if (!logged.current.has(d.id)) {
        logged.current.add(d.id);
        void debugLog(`DECISION screen:\n${rows.join('\n')}`).catch(() => {});
      }
      if (answered.current === d.id) return setDecision(null);
      setDecision((cur) => (cur && cur.id === d.id && (cur.preview?.length ?? 0) >= (d.preview?.length ?? 0) ? cur : d));
      setTick((n) => n + 1);
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [ended]);

  useEffect(() => {
    if (typingUntil <= Date.now()) return;
    const id = setTimeout(() => setTick((n) => n + 1), typingUntil - Date.now() + 10);
    return () => clearTimeout(id);
  }, [typingUntil]);

  useEffect(() => {
    if (shown) bottom.current?.scrollIntoView?.({ block: 'end' });
  }, [groups, shown, decision, ended]);

  const choose = (d: Decision, key: string) => {
    answered.current = d.id;
    setDecision(null);
    void sendOption(io.current.send, key);
  };

  const submit = async () => {
    const text = input.trim();
    // Nothing runs to take it: the text stays where the user wrote it.
    if (!text || sending || start.phase !== 'running') return;
    setInput('');
    setSending(true);
    if (lines.current === 0 && !bannerTimer.current) {
      bannerTimer.current = setTimeout(() => {
        if (io.current.hadOutput() && lines.current === 0) setBanner(true);
      }, BANNER_MS);
    }
    const open = decision && answered.current !== decision.id ? decision : null;
    const before = lines.current;
    try {
      const answeredIt = await sendMessage(io.current.send, text, open, () => {
        if (open) {
          answered.current = open.id;
          setDecision(null);
        }
      });
      if (!answeredIt) {
        // An Enter the agent lost leaves the text in its input line; one more
        // is sent then, but never onto a question, where it would choose.
        void enterAgainLater(io.current.send, () => {
          // A view closed meanwhile (a restart) has no say over the new terminal.
          if (!alive.current || lines.current !== before) return false;
          const rows = io.current.screen();
          return !readDecision(rows) && !showsPointer(rows) && inputHolds(rows, text);
        });
      }
    } finally {
      setSending(false);
    }
  };

  const suggestions = slashHidden ? [] : slashSuggestions(slash, input);
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (suggestions.length > 0) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const n = suggestions.length;
        setPick((p) => (e.key === 'ArrowDown' ? (p + 1) % n : (p - 1 + n) % n));
        return;
      }
      if ((e.key === 'Enter' && !e.shiftKey) || e.key === 'Tab') {
        e.preventDefault();
        setInput(`${suggestions[Math.min(pick, suggestions.length - 1)].name} `);
        setPick(0);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setSlashHidden(true);
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void submit();
    }
  };

  const now = Date.now();
  const typing = typingUntil > now && !status && !activity;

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
        {decision ? <DecisionBox decision={decision} onChoose={(k) => choose(decision, k)} onOwnAnswer={() => field.current?.focus()} /> : null}
        <div ref={bottom} />
      </div>
      <div className="qvx-chat-input">
        {suggestions.length > 0 ? (
          <div className="qvx-slash" role="listbox" data-testid="slash-suggestions">
            {suggestions.map((c, i) => (
              <div
                key={c.name}
                role="option"
                aria-selected={i === pick}
                className={`qvx-slash-row${i === pick ? ' is-active' : ''}`}
                onMouseDown={(e) => {
                  e.preventDefault();
                  setInput(`${c.name} `);
                  setPick(0);
                }}
              >
                <b>{c.name}</b> <span>{c.description}</span>
              </div>
            ))}
          </div>
        ) : null}
        <div className="qvx-chat-field">
          <Button onClick={attach} title={t('chat.attach')} aria-label={t('chat.attach')} data-testid="chat-attach">
            <PaperClip />
          </Button>
          <Textarea
            ref={field}
            value={input}
            onChange={(e) => {
              setInput(e.currentTarget.value);
              setSlashHidden(false);
              setPick(0);
            }}
            onKeyDown={onKey}
            placeholder={t(decision ? 'chat.answerPlaceholder' : 'chat.messagePlaceholder')}
            autosize
            minRows={1}
            maxRows={8}
            styles={{ input: { maxHeight: 200 } }}
            aria-label={t('chat.messagePlaceholder')}
            data-testid="chat-input"
            style={{ flex: 1 }}
          />
          <Button primary onClick={() => void submit()} disabled={sending} title={t('chat.sendTitle')} data-testid="chat-send">
            ↑
          </Button>
        </div>
        <div className="qvx-chat-hint">{t('chat.inputHint')}</div>
      </div>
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

// Drawn, not a font glyph: not every desktop has an emoji font.
function PaperClip() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M21 11.5l-8.6 8.6a5.5 5.5 0 0 1-7.8-7.8l8.6-8.6a3.7 3.7 0 0 1 5.2 5.2l-8.6 8.6a1.8 1.8 0 0 1-2.6-2.6l7.9-7.9" />
    </svg>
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
