// Reads the agent's terminal screen while the session runs: the status
// line (a retry), the activity line, and the open question the agent asks,
// kept until it is answered. Each new question's screen goes to the debug
// log once.
import { useEffect, useRef, useState } from 'react';
import { debugLog } from '../../api/commands';
import { readActivity, readDecision, readStatus, type Activity, type Decision, type StatusLine } from './screen';

const POLL_MS = 400;

// The new reading, or the old object when nothing changed (no redraw).
function same<T>(cur: T, next: T): T {
  return JSON.stringify(cur) === JSON.stringify(next) ? cur : next;
}

export interface AgentScreen {
  status: StatusLine | null;
  activity: Activity | null;
  // The question on screen that has not been answered from the chat.
  decision: Decision | null;
  // Marks the question answered; it shows no more while it stays on screen.
  answered: (d: Decision) => void;
  isAnswered: (d: Decision) => boolean;
}

export function useAgentScreen(ended: boolean, screen: () => string[]): AgentScreen {
  const [status, setStatus] = useState<StatusLine | null>(null);
  const [activity, setActivity] = useState<Activity | null>(null);
  const [decision, setDecision] = useState<Decision | null>(null);
  const [, setTick] = useState(0);
  const answeredId = useRef<string | null>(null);
  const logged = useRef(new Set<string>());
  const read = useRef(screen);
  read.current = screen;

  useEffect(() => {
    if (ended) return;
    const timer = setInterval(() => {
      const rows = read.current();
      setStatus((cur) => same(cur, readStatus(rows)));
      setActivity((cur) => same(cur, readActivity(rows)));
      const d = readDecision(rows);
      if (!d) {
        answeredId.current = null;
        setDecision(null);
        return;
      }
      if (!logged.current.has(d.id)) {
        logged.current.add(d.id);
        void debugLog(`DECISION screen:\n${rows.join('\n')}`).catch(() => {});
      }
      if (answeredId.current === d.id) return setDecision(null);
      setDecision((cur) => (cur && cur.id === d.id && (cur.preview?.length ?? 0) >= (d.preview?.length ?? 0) ? cur : d));
      setTick((n) => n + 1);
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [ended]);

  const answered = (d: Decision) => {
    answeredId.current = d.id;
    setDecision(null);
  };
  return { status, activity, decision, answered, isAnswered: (d) => answeredId.current === d.id };
}
