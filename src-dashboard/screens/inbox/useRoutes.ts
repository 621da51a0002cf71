// Routing hints for the open notes: the judging service is asked, once per
// note text and set of offered projects for the page's lifetime, whether a
// note looks like a task or like knowledge. Every Inbox of the page shares
// one answer cache and one queue, so never two calls run at once.
import { useEffect, useMemo, useReducer, useState } from 'react';
import { ulvoDecide, ulvoStatus } from '../../api/commands';
import type { InboxNote, Json, UlvoStatus } from '../../api/records';
import { useEvent } from '../../frame/useEvent';
import {
  cacheKey,
  hintsActive,
  judgingText,
  passNotes,
  projectDescriptions,
  readAnswer,
  routeOf,
  type Answer,
  type OfferedProject,
  type Route,
} from './notes';

const answers = new Map<string, Answer>();
let queue: Promise<void> = Promise.resolve();

// Runs one pass after every pass queued before it.
export function enqueuePass(pass: () => Promise<void>): Promise<void> {
  const run = queue.then(pass, pass);
  queue = run.catch(() => {});
  return queue;
}

// Forgets the page's answers and waits for queued passes (tests only).
export async function resetRoutingForTests(): Promise<void> {
  await queue;
  answers.clear();
}

export interface PassInput {
  notes: readonly InboxNote[];
  offered: readonly OfferedProject[];
  // False once the state the pass was started for has changed.
  current: () => boolean;
  // Called after each stored answer.
  redraw: () => void;
}

// One pass: the five newest unanswered notes, one call after the other;
// the first failure ends it, and so does a change of state.
export async function runPass({ notes, offered, current, redraw }: PassInput): Promise<void> {
  const descriptions = projectDescriptions(offered);
  for (const { text, key } of passNotes(notes, answers, descriptions)) {
    if (!current()) return;
    if (answers.has(key)) continue;
    const input: Json = descriptions.length > 0 ? { text, projects: descriptions.map((d) => ({ id: d.id, text: d.text })) } : { text };
    let answer: Answer;
    try {
      answer = readAnswer(await ulvoDecide('note_kind', input), offered);
    } catch {
      return;
    }
    answers.set(key, answer);
    redraw();
  }
}

// The hint of each open note by path (null: none).
export function useRoutes(notes: readonly InboxNote[], offered: readonly OfferedProject[]): Map<string, Route | null> {
  const [status, setStatus] = useState<UlvoStatus | null>(null);
  const [drawn, redraw] = useReducer((n: number) => n + 1, 0);
  const [statusAsk, askStatus] = useReducer((n: number) => n + 1, 0);
  useEvent('background-changed', () => askStatus());
  useEffect(() => {
    let gone = false;
    ulvoStatus().then(
      (s) => !gone && setStatus(s),
      () => !gone && setStatus(null),
    );
    return () => {
      gone = true;
    };
  }, [statusAsk]);

  const active = hintsActive(status, offered);
  const descriptions = useMemo(() => projectDescriptions(offered), [offered]);
  // A pass starts only when what it would ask changes: a reload that lists
  // the same notes starts none.
  const notesSig = JSON.stringify(notes.map((n) => [n.path, judgingText(n)]));
  const projectsSig = JSON.stringify(descriptions);
  const offeredSig = JSON.stringify(offered.map((p) => p.name));

  useEffect(() => {
    if (!active) return;
    let live = true;
    void enqueuePass(() => runPass({ notes, offered, current: () => live, redraw }));
    return () => {
      live = false;
    };
    // The signatures stand for `notes` and `offered`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, notesSig, projectsSig, offeredSig]);

  return useMemo(() => {
    const out = new Map<string, Route | null>();
    for (const n of notes) out.set(n.path, active ? routeOf(answers, cacheKey(judgingText(n), descriptions)) : null);
    return out;
    // `drawn` marks a new answer in the shared cache.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [notes, active, descriptions, drawn]);
}
