// The margin's hooks, one job each: the judging status, the engine that
// runs while the screen is open, and what the user decided.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { knowledgeCandidates, ulvoDecide, ulvoStatus } from '../../api/commands';
import type { Candidate, UlvoStatus } from '../../api/records';
import { useEvent } from '../../frame/useEvent';
import { liveBlock, type Block, type LiveEdit } from './blocks';
import { MarginEngine, VERDICTS } from './engine';
import {
  analysisOf,
  decisionOf,
  keptEntry,
  marginRows,
  pendingCount,
  readKept,
  statusKey,
  writeKept,
  type Decision,
  type Override,
  type Plan,
  type Row,
} from './rules';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

// The judging service's status: on opening, on demand, and whenever the
// background analysis changes. A failure means no status.
export function useJudgingStatus(): { status: UlvoStatus | null; refresh: () => void } {
  const [status, setStatus] = useState<UlvoStatus | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const refresh = useCallback(() => {
    ulvoStatus().then(
      (s) => alive.current && setStatus(s),
      () => alive.current && setStatus(null),
    );
  }, []);
  useEffect(refresh, [refresh]);
  useEvent('background-changed', refresh);
  return { status, refresh };
}

// What the user did in the margin while the screen is open, and the
// exceptions, which outlive it in local storage.
export function useDecisions(path: string) {
  const [decided, setDecided] = useState<ReadonlyMap<string, Decision>>(() => new Map());
  const [citations, setCitations] = useState<readonly Decision[]>([]);
  const [kept, setKept] = useState<Set<string>>(() => readKept(storage(), path));
  const decide = useCallback((hash: string, d: Decision | null) => {
    setDecided((m) => {
      const next = new Map(m);
      if (d) next.set(hash, d);
      else next.delete(hash);
      return next;
    });
  }, []);
  const addCitation = useCallback((d: Decision) => setCitations((list) => [...list, d]), []);
  const dropCitations = useCallback(
    (candidateId: string) => setCitations((list) => list.filter((d) => !('candidate' in d.item) || d.item.candidate.id !== candidateId)),
    [],
  );
  const keep = useCallback(
    (hash: string, candidateId: string, on: boolean) => {
      setKept((set) => {
        const next = new Set(set);
        if (on) next.add(keptEntry(hash, candidateId));
        else next.delete(keptEntry(hash, candidateId));
        writeKept(storage(), path, next);
        return next;
      });
    },
    [path],
  );
  return { decided, citations, kept, decide, addCitation, dropCitations, keep };
}

export interface MarginState {
  rows: Row[];
  pending: number;
  live: Block | null;
  override: Override;
}

// Runs the engine over the blocks while analysis is on, and turns the
// cached verdicts into rows.
export function useMarginEngine(opts: {
  path: string;
  blocks: Block[];
  live: LiveEdit | null;
  edited: boolean;
  plan: Plan;
  status: UlvoStatus | null;
  refreshStatus: () => void;
  decisions: ReturnType<typeof useDecisions>;
}): MarginState & { analysis: ReturnType<typeof analysisOf> } {
  const { path, blocks, live, plan, status, decisions } = opts;
  const [override, setOverride] = useState<Override>(null);
  const [, setTick] = useState(0);
  const key = statusKey(status);
  // A change of mode, availability or reason lets analysis resume.
  useEffect(() => setOverride(null), [key]);
  const analysis = analysisOf(status, override);
  const active = analysis.mode === 'ulvo' && !analysis.quiet;

  const refresh = useRef(opts.refreshStatus);
  refresh.current = opts.refreshStatus;
  const engine = useRef<MarginEngine | null>(null);
  if (engine.current === null)
    engine.current = new MarginEngine({
      now: () => Date.now(),
      setTimer: (fn, ms) => window.setTimeout(fn, ms),
      clearTimer: (h) => window.clearTimeout(h as number),
      candidates: (text: string, sphere: boolean): Promise<Candidate[]> => knowledgeCandidates(path, text, sphere, null),
      decide: (kind, input) => ulvoDecide(kind, input, path),
      onVerdict: () => {
        setTick((n) => n + 1);
        refresh.current();
      },
      onOverride: setOverride,
      onBusy: () => setTick((n) => n + 1),
    });
  useEffect(() => () => engine.current?.stop(), []);

  const current = liveBlock(blocks, live);
  const { decided, citations, kept } = decisions;
  useEffect(() => {
    engine.current?.update({ blocks, live, plan, active, isDecided: (b) => decisionOf(b, decided, citations) !== null });
  }, [blocks, live, current?.n, plan, active, decided, citations]);

  const input = { blocks, plan, analysis, verdicts: VERDICTS, decided, citations, kept, live: current, edited: opts.edited };
  const rows = useMemo(() => marginRows(input), [blocks, plan, analysis.mode, analysis.quiet, decided, citations, kept, current?.n, opts.edited, VERDICTS.size]);
  return { rows, pending: active ? pendingCount(input) : 0, live: current, override, analysis };
}
