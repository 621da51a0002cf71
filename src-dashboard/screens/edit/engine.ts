// The margin's judging engine: which paragraph to send next, when, and how
// often. It judges one block at a time, the writer's block only after a
// pause, never more than the rate window allows, never the same content
// twice for one plan, and backs off when the service says it is rate
// limited. Verdicts go to one page-wide cache, so reopening a document, or
// a paragraph of the same content elsewhere, costs nothing.
import { isErrorCode } from '../../../ui/src/client';
import type { Candidate, Json, UlvoDecision } from '../../api/records';
import { dueAt, judgeableBlocks, liveBlock, plainText, type Block, type LiveEdit } from './blocks';
import { relationsOf, sentenceOf, verdictKey, type Plan, type Verdict } from './rules';

export const RATE_WINDOW_MS = 60_000;
export const RATE_MAX = 6;
export const BACKOFF_MS = 60_000;

// Lives as long as the page; keyed by plan and block hash.
export const VERDICTS = new Map<string, Verdict>();

export type Choice = { block: Block } | { wait: number } | null;

// The next block to judge, or how long until the writer's block is due,
// or nothing to do.
export function nextBlock(
  blocks: Block[],
  live: LiveEdit | null,
  plan: Plan,
  verdicts: ReadonlyMap<string, Verdict>,
  judging: ReadonlySet<string>,
  isDecided: (b: Block) => boolean,
  now: number,
): Choice {
  const current = liveBlock(blocks, live);
  let due: number | null = null;
  const open: Block[] = [];
  for (const b of judgeableBlocks(blocks)) {
    if (verdicts.has(verdictKey(plan, b.hash)) || judging.has(b.hash) || isDecided(b)) continue;
    if (current && live && b.n === current.n) {
      const at = dueAt(b, live);
      if (at > now) {
        due = due === null ? at : Math.min(due, at);
        continue;
      }
    }
    open.push(b);
  }
  const pick = open.find((b) => b.n === current?.n) ?? open[0];
  if (pick) return { block: pick };
  return due === null ? null : { wait: due - now };
}

// How long to wait before a judgment of `cost` fits in the window, 0 when
// it fits now. `stamps` are the kept judgment times, oldest first.
export function rateWait(stamps: number[], cost: number, now: number): number {
  const kept = stamps.filter((t) => now - t < RATE_WINDOW_MS);
  const excess = kept.length + cost - RATE_MAX;
  if (excess <= 0) return 0;
  return Math.max(1, kept[excess - 1] + RATE_WINDOW_MS - now);
}

export interface EngineDeps {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  candidates(text: string, sphere: boolean): Promise<Candidate[]>;
  decide(kind: string, input: Json): Promise<UlvoDecision>;
  // A verdict was stored: the status may have changed, the rows have.
  onVerdict(): void;
  // A failure that turns the margin off ("off") or quiet ("gone").
  onOverride(override: 'off' | 'gone'): void;
  onBusy(busy: boolean): void;
}

export interface EngineInput {
  blocks: Block[];
  live: LiveEdit | null;
  plan: Plan;
  // Mode "ulvo" and not quiet.
  active: boolean;
  isDecided: (b: Block) => boolean;
}

export class MarginEngine {
  private input: EngineInput = { blocks: [], live: null, plan: 'anon', active: false, isDecided: () => false };
  private timer: unknown = null;
  private busy = false;
  private judging = new Set<string>();
  private stamps: number[] = [];
  private backoffUntil = 0;
  private stopped = false;

  constructor(
    private deps: EngineDeps,
    private verdicts: Map<string, Verdict> = VERDICTS,
  ) {}

  // New blocks, live block, plan, mode or decisions: look again at once.
  update(input: EngineInput): void {
    this.input = input;
    this.schedule(0);
  }

  // Leaving the screen: the pending timer goes; a judgment under way still
  // fills the cache.
  stop(): void {
    this.stopped = true;
    this.clear();
  }

  private clear() {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  private schedule(ms: number) {
    this.clear();
    if (this.stopped) return;
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      void this.run();
    }, Math.max(0, ms));
  }

  private async run(): Promise<void> {
    const { blocks, live, plan, active, isDecided } = this.input;
    if (!active || this.busy || this.stopped) return;
    const now = this.deps.now();
    if (this.backoffUntil > now) return this.schedule(this.backoffUntil - now);
    const choice = nextBlock(blocks, live, plan, this.verdicts, this.judging, isDecided, now);
    if (!choice) return;
    if ('wait' in choice) return this.schedule(choice.wait);
    const block = choice.block;
    this.judging.add(block.hash);
    this.setBusy(true);
    const text = plainText(block.text);
    try {
      const candidates = plan === 'anon' ? [] : await this.deps.candidates(text, plan === 'org').catch(() => [] as Candidate[]);
      const at = this.deps.now();
      this.stamps = this.stamps.filter((t) => at - t < RATE_WINDOW_MS);
      const cost = candidates.length > 0 ? 2 : 1;
      const wait = rateWait(this.stamps, cost, at);
      if (wait > 0) {
        this.release(block);
        return this.schedule(wait);
      }
      for (let i = 0; i < cost; i++) this.stamps.push(at);
      const sentence = await this.deps.decide('sentence_kind', { text });
      const check = candidates.length
        ? await this.deps.decide('paragraph_check', { text, cards: candidates.map((c) => ({ id: c.id, text: c.text })) })
        : null;
      this.verdicts.set(verdictKey(plan, block.hash), { sentence: sentenceOf(sentence), relations: relationsOf(check), candidates });
      this.release(block);
      this.deps.onVerdict();
      this.schedule(0);
    } catch (e) {
      this.release(block);
      if (isErrorCode(e, 'rate_limited')) {
        this.backoffUntil = this.deps.now() + BACKOFF_MS;
        this.schedule(BACKOFF_MS);
      } else {
        this.deps.onOverride(isErrorCode(e, 'ulvo_off') || isErrorCode(e, 'ulvo_disabled') ? 'off' : 'gone');
      }
    }
  }

  private release(block: Block) {
    this.judging.delete(block.hash);
    this.setBusy(false);
  }

  private setBusy(busy: boolean) {
    this.busy = busy;
    if (!this.stopped) this.deps.onBusy(busy);
  }
}
