// The session-context panel beside the Agent tab's chat: what the running
// Claude Code session relies on, polled while the panel is visible. Every
// text from the transcript (titles, paths, statements, tasks) is the
// agent's and is rendered as plain text.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listenEvent, type Unlisten } from '../../../ui/src/client';
import { useI18n } from '../../../ui/src/i18n';
import {
  getIdentity,
  knowledgeCandidates,
  sessionContext,
  sessionTaskAdd,
  sessionTaskUndo,
  ulvoDecide,
  ulvoStatus,
} from '../../api/commands';
import type { SessionContextView, SessionTaskAdded } from '../../api/records';
import { Button, StatusBadge } from '../../kit';
import { errorText } from '../project/notice';
import {
  candidatePill,
  caughtFooter,
  factFilterInput,
  identityKind,
  judgedScore,
  pollDelay,
  sectionsFor,
  shownRows,
  taskRows,
  toScore,
  type IdentityKind,
  type Pill,
  type SectionKind,
} from './contextRules';

export interface SessionContextPanelProps {
  sessionId: string;
  cwd?: string;
  attached: boolean;
  active: boolean;
  refreshToken: number;
  onOpenInbox: () => void;
}

// Subscribes to events for the component's life.
function useEvents(names: readonly string[], handler: (name: string) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  const key = names.join(' ');
  useEffect(() => {
    let live = true;
    const stops: Unlisten[] = [];
    for (const name of key.split(' '))
      void listenEvent(name as Parameters<typeof listenEvent>[0], () => live && latest.current(name))
        .then((u) => (live ? stops.push(u) : u()))
        .catch(() => {});
    return () => {
      live = false;
      stops.forEach((u) => u());
    };
  }, [key]);
}

// The user's identity kind: asked at once, again on "auth-changed" and 2 s
// after "auth-success".
function useIdentityKind(): IdentityKind {
  const [kind, setKind] = useState<IdentityKind>('anon');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const load = useCallback(() => {
    getIdentity().then(
      (id) => setKind(identityKind(id)),
      () => setKind('anon'),
    );
  }, []);
  useEffect(() => {
    load();
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [load]);
  useEvents(['auth-changed', 'auth-success'], (name) => {
    if (name === 'auth-changed') return load();
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(load, 2_000);
  });
  return kind;
}

// Whether the background analysis runs through the judging service.
function useJudgingOn(): boolean {
  const [on, setOn] = useState(false);
  const load = useCallback(() => {
    ulvoStatus().then(
      (s) => setOn(s.mode === 'ulvo' && s.enabled),
      () => setOn(false),
    );
  }, []);
  useEffect(load, [load]);
  useEvents(['background-changed'], load);
  return on;
}

// Polls session_context while active, one call at a time: 800 ms apart
// while catching up, else 5 s; 5 s after a failure. `nudge` restarts it.
function useSessionContext(sessionId: string, cwd: string | undefined, active: boolean, refreshToken: number, nudge: number) {
  const [view, setView] = useState<SessionContextView | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setView(null);
    setError(null);
  }, [sessionId]);
  useEffect(() => {
    if (!active) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const poll = () => {
      sessionContext(sessionId, cwd ?? null).then(
        (v) => {
          if (!live) return;
          setView(v);
          setError(null);
          timer = setTimeout(poll, pollDelay(v, false));
        },
        (e) => {
          if (!live) return;
          setError(errorText(e));
          timer = setTimeout(poll, pollDelay(null, true));
        },
      );
    };
    poll();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [sessionId, cwd, active, refreshToken, nudge]);
  return { view, error };
}

// Scores the page asks the judging service for, one candidate after
// another and once per key for the panel's life; failures stay unscored.
function useScores(view: SessionContextView | null, judging: boolean, kind: IdentityKind, cwd: string | undefined) {
  const [scores, setScores] = useState<ReadonlyMap<string, number>>(new Map());
  const asked = useRef(new Set<string>());
  const running = useRef(false);
  const [turn, setTurn] = useState(0);
  useEffect(() => {
    if (!judging || !view || running.current) return;
    const next = toScore(view.candidates, scores, asked.current)[0];
    if (!next) return;
    asked.current.add(next.key);
    running.current = true;
    const cards =
      kind === 'anon' || !cwd
        ? Promise.resolve([])
        : knowledgeCandidates(cwd, `${next.statement} ${next.quote}`, kind === 'org').catch(() => []);
    void cards
      .then((found) => ulvoDecide('fact_filter', factFilterInput(next, found), cwd ?? null))
      .then(
        (answer) => {
          const score = judgedScore(answer);
          if (score !== null) setScores((m) => new Map(m).set(next.key, score));
        },
        () => {},
      )
      .finally(() => {
        running.current = false;
        setTurn((n) => n + 1);
      });
  }, [view, judging, kind, cwd, scores, turn]);
  return scores;
}

export function SessionContextPanel({ sessionId, cwd, attached, active, refreshToken, onOpenInbox }: SessionContextPanelProps) {
  const { t, locale } = useI18n();
  const kind = useIdentityKind();
  const judging = useJudgingOn();
  const [nudge, setNudge] = useState(0);
  const { view, error } = useSessionContext(sessionId, cwd, active, refreshToken, nudge);
  const scores = useScores(view, judging, kind, cwd);
  const [added, setAdded] = useState<ReadonlyMap<string, SessionTaskAdded>>(new Map());
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<SectionKind>>(new Set());

  useEffect(() => {
    setAdded(new Map());
    setActionError(null);
  }, [sessionId]);

  const act = (run: () => Promise<void>) => {
    setBusy(true);
    setActionError(null);
    run()
      .catch((e) => setActionError(errorText(e)))
      .finally(() => {
        setBusy(false);
        setNudge((n) => n + 1);
      });
  };
  const addTask = (text: string) =>
    act(async () => {
      if (!cwd) return;
      const a = await sessionTaskAdd(cwd, text);
      setAdded((m) => new Map(m).set(text, a));
    });
  const undoTask = (text: string, a: SessionTaskAdded) =>
    act(async () => {
      if (!cwd) return;
      await sessionTaskUndo(cwd, a.column, a.line);
      setAdded((m) => {
        const next = new Map(m);
        next.delete(text);
        return next;
      });
    });

  const score = (n: number) => new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(n);
  const more = (section: SectionKind, hidden: number) =>
    hidden > 0 ? (
      <button type="button" className="qvx-sctx-more" data-testid={`ctx-more-${section}`} onClick={() => setExpanded((s) => new Set(s).add(section))}>
        {t('sessionCtx.showMore', { n: hidden })}
      </button>
    ) : null;

  const pill = (p: Pill) => {
    switch (p.kind) {
      case 'shared':
        return <StatusBadge tone="green">{t('sessionCtx.shared')}</StatusBadge>;
      case 'keep':
        return <StatusBadge tone="gray">{t('sessionCtx.keep')}</StatusBadge>;
      case 'unchecked':
        return <StatusBadge tone="gray">{t('sessionCtx.unchecked')}</StatusBadge>;
      case 'weak':
        return (
          <span title={t('sessionCtx.weakTitle', { score: score(p.score) })}>
            <StatusBadge tone="amber">{t('sessionCtx.weak')}</StatusBadge>
          </span>
        );
      case 'score':
        return (
          <span title={t('sessionCtx.supportedTitle', { score: score(p.score) })}>
            <StatusBadge tone={p.green ? 'green' : 'gray'}>{score(p.score)}</StatusBadge>
          </span>
        );
    }
  };

  const section = (s: SectionKind) => {
    if (!view && s !== 'shared') return null;
    const body = () => {
      if (s === 'shared') return <p className="qvx-sctx-note">{t('sessionCtx.sharedNone')}</p>;
      const v = view!;
      if (s === 'org') {
        if (v.org_cards.length === 0) return <p className="qvx-sctx-note">{t(attached ? 'sessionCtx.orgNotYet' : 'sessionCtx.orgNone')}</p>;
        const { rows, hidden } = shownRows(v.org_cards, expanded.has(s));
        return (
          <>
            {rows.map((c, i) => (
              <div key={i} className="qvx-sctx-row" data-testid="ctx-org-row" title={t('sessionCtx.orgCardHint', { tool: c.tool, current: c.current ? 'yes' : 'no' })}>
                {c.id ? <code className="qvx-sctx-id">{c.id}</code> : null}
                <span className="qvx-sctx-text">{c.title}</span>
                {c.current ? <StatusBadge tone="green">{t('sessionCtx.current')}</StatusBadge> : null}
              </div>
            ))}
            {more(s, hidden)}
          </>
        );
      }
      if (s === 'project') {
        if (v.knowledge.length === 0) return <p className="qvx-sctx-note">{t('sessionCtx.projectEmpty')}</p>;
        const { rows, hidden } = shownRows(v.knowledge, expanded.has(s));
        return (
          <>
            {rows.map((k) => (
              <div
                key={k.rel_path}
                className="qvx-sctx-row"
                data-testid="ctx-knowledge-row"
                title={t(k.via === 'read' ? 'sessionCtx.knowledgeRead' : 'sessionCtx.knowledgeSearch', { path: k.rel_path })}
              >
                <span className="qvx-sctx-text">{k.title}</span>
                {k.author ? <StatusBadge tone="gray">{k.author}</StatusBadge> : null}
              </div>
            ))}
            {more(s, hidden)}
          </>
        );
      }
      if (s === 'caught') {
        const { rows, hidden } = shownRows(v.candidates, expanded.has(s));
        const foot = caughtFooter(v);
        return (
          <>
            {rows.map((c) => (
              <div key={c.key} className="qvx-sctx-row" data-testid="ctx-candidate-row">
                <span className="qvx-sctx-text">{c.statement}</span>
                <span data-testid="ctx-pill">{pill(candidatePill(c, scores.get(c.key)))}</span>
              </div>
            ))}
            {more(s, hidden)}
            <p className="qvx-sctx-note" data-testid="ctx-caught-foot">
              {t(foot.key, foot.args)}{' '}
              {foot.inbox ? (
                <button type="button" className="qvx-sctx-link" onClick={onOpenInbox} data-testid="ctx-inbox">
                  {t('sessionCtx.decideInInbox')}
                </button>
              ) : null}
            </p>
          </>
        );
      }
      const all = taskRows(v.tasks, added);
      const { rows, hidden } = shownRows(all, expanded.has(s));
      const addable = v.tasks_file && all.some((r) => !r.added);
      return (
        <>
          {rows.map((r) => (
            <div key={r.text} className="qvx-sctx-row" data-testid="ctx-task-row">
              <span className="qvx-sctx-text">{r.text}</span>
              {r.added ? (
                <>
                  <StatusBadge tone="green">{t('sessionCtx.added')}</StatusBadge>
                  <button type="button" className="qvx-sctx-link" disabled={busy} onClick={() => undoTask(r.text, r.added!)} data-testid="ctx-task-undo">
                    {t('common.undo')}
                  </button>
                </>
              ) : v.tasks_file ? (
                <Button disabled={busy} tooltip={t('sessionCtx.toTasksTitle')} onClick={() => addTask(r.text)} data-testid="ctx-task-add">
                  {t('sessionCtx.toTasks')}
                </Button>
              ) : null}
            </div>
          ))}
          {more(s, hidden)}
          {actionError ? (
            <p className="qvx-sctx-error" role="alert" data-testid="ctx-task-error">
              {actionError}
            </p>
          ) : null}
          {all.length === 0 || !v.tasks_file ? (
            <p className="qvx-sctx-note">{t(v.tasks_file ? 'sessionCtx.tasksNone' : 'sessionCtx.noTasksFile')}</p>
          ) : null}
          {addable ? <p className="qvx-sctx-note">{t('sessionCtx.taskEffect')}</p> : null}
        </>
      );
    };
    return (
      <section key={s} className="qvx-sctx-section" data-testid={`ctx-section-${s}`}>
        <h4 className="qvx-sctx-section-title">{t(`sessionCtx.section.${s}`)}</h4>
        {body()}
      </section>
    );
  };

  return (
    <aside className="qvx-sctx" data-testid="session-context">
      <header className="qvx-sctx-head">
        <div className="qvx-sctx-title">{t('sessionCtx.title')}</div>
        <div className="qvx-sctx-heading">{t('sessionCtx.heading')}</div>
        {view && !view.located ? <p className="qvx-sctx-note" data-testid="ctx-after-first">{t('sessionCtx.afterFirst')}</p> : null}
        {view?.catching_up ? <p className="qvx-sctx-note" data-testid="ctx-catching-up">{t('sessionCtx.catchingUp')}</p> : null}
        {error ? (
          <p className="qvx-sctx-error" role="alert" data-testid="ctx-read-failed">
            {t('sessionCtx.readFailed', { message: error })}
          </p>
        ) : null}
      </header>
      {sectionsFor(kind).map(section)}
    </aside>
  );
}
