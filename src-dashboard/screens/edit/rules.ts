// The margin's rules, free of the page: what the account allows, whether
// the margin analyses, how a verdict becomes one hint, the rows beside the
// paragraphs with their tones and texts, and the citation links the margin
// writes into the text.
import type { Candidate, Identity, UlvoStatus } from '../../api/records';
import type { Plan } from '../../kit/account';
import { isJudgeable, judgeableBlocks, plainText, type Block } from './blocks';

export type { Plan };
export type Mode = 'ulvo' | 'agent' | 'off';
export type Override = 'off' | 'gone' | null;
export type Tone = 'crit' | 'acc' | 'ok' | 'warn' | 'mute';
export type Phase = 'idle' | 'thinking' | 'queued' | 'off';

export const CONFIDENT = 0.7;
export const TASK_MAX = 200;
export const FACT_MAX = 600;
export const ANCHOR_MAX = 120;
export const QUOTE_MAX = 70;

export interface Analysis {
  mode: Mode;
  quiet: boolean;
}

export function analysisOf(status: UlvoStatus | null | undefined, override: Override): Analysis {
  if (!status) return { mode: 'off', quiet: false };
  if (status.mode !== 'ulvo') return { mode: status.mode === 'agent' ? 'agent' : 'off', quiet: false };
  if (override === 'off' || (!status.enabled && status.reason === 'ulvo_disabled')) return { mode: 'off', quiet: false };
  const unreachable = !status.enabled && ['ulvo_unavailable', 'no_portal', 'notice_pending'].includes(status.reason ?? '');
  return { mode: 'ulvo', quiet: override === 'gone' || unreachable };
}

// What a status change must clear: the override a failure set.
export function statusKey(status: UlvoStatus | null | undefined): string {
  return status ? `${status.mode}|${status.enabled}|${status.reason ?? ''}` : '';
}

export interface Relation {
  id: string;
  relation: string;
  confidence: number;
}

export interface Verdict {
  sentence: { kind: string; confidence: number } | null;
  relations: Relation[];
  candidates: Candidate[];
}

export type HintItem =
  | { kind: 'conflict' | 'note' | 'agrees' | 'unchecked'; candidate: Candidate; confidence: number }
  | { kind: 'task'; text: string }
  | { kind: 'fact'; statement: string }
  | { kind: 'opinion' };

export type Resolution =
  | { kind: 'fixed' | 'cited'; prev: string }
  | { kind: 'reported'; name: string; hash: string; shared: boolean }
  | { kind: 'sent'; reportId: number }
  | { kind: 'kept' }
  | { kind: 'asked'; commentId: string; who: string }
  | { kind: 'saved'; decision: 'keep' | 'share'; name: string; hash: string; shared: boolean }
  | { kind: 'added'; line: number; text: string };

export interface Decision {
  item: HintItem;
  resolution: Resolution;
}

// ---- texts cut to length ----

// The first `max` characters cut back to a whole word, then "…".
export function clipWords(text: string, max: number): string {
  if (text.length <= max) return text;
  let cut = text.slice(0, max);
  if (!/\s/.test(text[max] ?? ' ')) {
    const space = cut.search(/\s\S*$/);
    if (space > 0) cut = cut.slice(0, space);
  }
  return `${cut.trimEnd()}…`;
}

export function taskText(plain: string): string {
  let t = plain.replace(/^\[[ xX]\]\s*/, '');
  t = t.replace(/^(?:do zrobienia|todo|to do|zadanie)\s*[:—–-]\s*/i, '');
  t = t.replace(/[.!…\s]+$/, '');
  t = clipWords(t, TASK_MAX);
  return t.charAt(0).toUpperCase() + t.slice(1);
}

export function factStatement(plain: string): string {
  return clipWords(plain, FACT_MAX);
}

export function commentAnchor(plain: string): string {
  return plain.slice(0, ANCHOR_MAX);
}

// ---- citations ----

export function citationLink(c: Candidate): string {
  if (c.kind === 'card') return `[${c.id}](qvx:card/${encodeURIComponent(c.id)})`;
  return `[[${c.id.replace(/\.md$/i, '')}]]`;
}

export function containsCitation(text: string, c: Candidate): boolean {
  return text.includes(citationLink(c));
}

// The block's text with the link placed before its final sentence
// punctuation, and where the text before the link ends (the selection the
// writer gets). Null when the link is already there.
export function withCitation(text: string, link: string): { text: string; selEnd: number } | null {
  if (text.includes(link)) return null;
  const t = text.trimEnd();
  const m = /[.!?…]+$/.exec(t);
  const before = (m ? t.slice(0, m.index) : t).trimEnd();
  return { text: `${before} ${link}${m ? m[0] : ''}`, selEnd: before.length };
}

// ---- exceptions (kept on purpose, remembered per document) ----

export const keptKey = (path: string) => `qvx.margin.kept:${path}`;
export const keptEntry = (hash: string, candidateId: string) => `${hash}:${candidateId}`;

export function readKept(store: Storage | null, path: string): Set<string> {
  try {
    const v: unknown = JSON.parse(store?.getItem(keptKey(path)) ?? '[]');
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}

export function writeKept(store: Storage | null, path: string, kept: Set<string>): void {
  try {
    store?.setItem(keptKey(path), JSON.stringify([...kept]));
  } catch {
    // a full or missing store only forgets the exception
  }
}

// ---- from a verdict to a hint ----

export function hintFor(verdict: Verdict, block: Block, plan: Plan, kept: Set<string>): HintItem | null {
  const skipped = (c: Candidate) => kept.has(keptEntry(block.hash, c.id)) || containsCitation(block.text, c);
  const byId = new Map(verdict.candidates.map((c) => [c.id, c]));
  const joined = verdict.relations
    .map((r) => ({ ...r, candidate: byId.get(r.id) }))
    .filter((r): r is Relation & { candidate: Candidate } => !!r.candidate && !skipped(r.candidate))
    .sort((a, b) => b.confidence - a.confidence);
  const first = (relation: string, kind: Candidate['kind'] | null, confident: boolean) =>
    joined.find((r) => r.relation === relation && (kind === null || r.candidate.kind === kind) && (r.confidence >= CONFIDENT) === confident);
  const hint = (kind: 'conflict' | 'note' | 'agrees' | 'unchecked', r: { candidate: Candidate; confidence: number } | undefined): HintItem | null =>
    r ? { kind, candidate: r.candidate, confidence: r.confidence } : null;

  const conflict = plan === 'org' ? hint('conflict', first('contradicts', 'card', true)) : null;
  if (conflict) return conflict;
  const note = plan !== 'anon' ? hint('note', first('contradicts', 'note', true)) : null;
  if (note) return note;
  const agrees = plan === 'org' ? hint('agrees', first('duplicate', 'card', true)) : null;
  if (agrees) return agrees;
  const kind = verdict.sentence && verdict.sentence.confidence >= CONFIDENT ? verdict.sentence.kind : null;
  if (kind === 'task') return { kind: 'task', text: taskText(plainText(block.text)) };
  const unchecked = hint('unchecked', first('contradicts', null, false));
  if (unchecked) return unchecked;
  if (kind === 'fact' && !first('duplicate', null, true)) return { kind: 'fact', statement: factStatement(plainText(block.text)) };
  if (kind === 'opinion') return { kind: 'opinion' };
  return null;
}

// The judging service's answers as a verdict: the sentence kind with the
// answer's confidence, and the relations of the kinds the margin knows.
export function sentenceOf(answer: { result: unknown; confidence: number } | null): Verdict['sentence'] {
  const kind = (answer?.result as { kind?: unknown } | null)?.kind;
  return typeof kind === 'string' && answer ? { kind, confidence: Number(answer.confidence) || 0 } : null;
}

export function relationsOf(answer: { result: unknown; confidence: number } | null): Relation[] {
  const list = (answer?.result as { relations?: unknown } | null)?.relations;
  if (!Array.isArray(list) || !answer) return [];
  const out: Relation[] = [];
  for (const r of list as { id?: unknown; relation?: unknown; confidence?: unknown }[]) {
    if (typeof r?.id !== 'string' || (r.relation !== 'contradicts' && r.relation !== 'duplicate')) continue;
    const confidence = typeof r.confidence === 'number' ? r.confidence : Number(answer.confidence) || 0;
    out.push({ id: r.id, relation: r.relation, confidence });
  }
  return out;
}

// ---- rows ----

export interface Row {
  n: number;
  hash: string;
  item: HintItem | null;
  resolution: Resolution | null;
  phase: Phase | null;
}

export interface RowsInput {
  blocks: Block[];
  plan: Plan;
  analysis: Analysis;
  verdicts: ReadonlyMap<string, Verdict>;
  decided: ReadonlyMap<string, Decision>;
  citations: readonly Decision[];
  kept: Set<string>;
  live: Block | null;
  edited: boolean;
}

export const verdictKey = (plan: Plan, hash: string) => `${plan}:${hash}`;

// The decision a block carries: its own, or a citation made into it.
export function decisionOf(block: Block, decided: ReadonlyMap<string, Decision>, citations: readonly Decision[]): Decision | null {
  const own = decided.get(block.hash);
  if (own) return own;
  return citations.find((c) => 'candidate' in c.item && containsCitation(block.text, c.item.candidate)) ?? null;
}

const isOpen = (r: Row) => !r.resolution && (r.item?.kind === 'conflict' || r.item?.kind === 'note');

export function marginRows(input: RowsInput): Row[] {
  const { blocks, plan, analysis, verdicts, decided, citations, kept, live } = input;
  const rows: Row[] = [];
  for (const b of blocks) {
    const d = decisionOf(b, decided, citations);
    if (d) {
      rows.push({ n: b.n, hash: b.hash, item: d.item, resolution: d.resolution, phase: null });
      continue;
    }
    const verdict = analysis.mode === 'ulvo' ? verdicts.get(verdictKey(plan, b.hash)) : undefined;
    let item = verdict ? hintFor(verdict, b, plan, kept) : null;
    let phase: Phase | null = null;
    if (live && live.n === b.n && !analysis.quiet) {
      if (analysis.mode === 'off') phase = 'off';
      else if (analysis.mode === 'agent') phase = 'queued';
      // A heading or a short line being typed is never judged, so it gets
      // no "thinking" that would promise a hint.
      else if (verdict && !item) item = { kind: 'opinion' };
      else if (!verdict && isJudgeable(b)) phase = 'thinking';
    }
    if (item || phase) rows.push({ n: b.n, hash: b.hash, item, resolution: null, phase: item ? null : phase });
  }
  const ordered = [...rows.filter(isOpen), ...rows.filter((r) => !isOpen(r))];
  // A quiet margin promises nothing: no idle row, so it can hide when it
  // has no rows.
  if (analysis.mode === 'ulvo' && !input.edited && !analysis.quiet)
    ordered.push({ n: blocks.length + 1, hash: '', item: null, resolution: null, phase: 'idle' });
  return ordered;
}

// Judgeable blocks still waiting for a verdict (the live one excepted).
export function pendingCount(input: RowsInput): number {
  return judgeableBlocks(input.blocks).filter(
    (b) => !input.verdicts.has(verdictKey(input.plan, b.hash)) && !decisionOf(b, input.decided, input.citations) && b.n !== input.live?.n,
  ).length;
}

export const SUMMARY_ORDER: { kind: HintItem['kind']; tone: Tone }[] = [
  { kind: 'conflict', tone: 'crit' },
  { kind: 'note', tone: 'acc' },
  { kind: 'fact', tone: 'acc' },
  { kind: 'agrees', tone: 'ok' },
  { kind: 'task', tone: 'warn' },
];

export function summaryOf(rows: Row[]): { kind: HintItem['kind']; tone: Tone; count: number }[] {
  return SUMMARY_ORDER.map((s) => ({ ...s, count: rows.filter((r) => !r.resolution && r.item?.kind === s.kind).length })).filter((s) => s.count > 0);
}

// ---- a row's look ----

export interface Msg {
  key: string;
  args?: Record<string, unknown>;
}

export interface Look {
  tone: Tone;
  pill: Msg;
  title: Msg;
}

// Whether the project was shared is part of the resolution (it decided the
// pill and tone when the user acted), so the look needs no sharing flag and
// the Edit screen's dots and the margin's pills always agree.
export interface LookContext {
  plan: Plan;
  // Formats the quote of a candidate's title (common.quote).
  quote: (text: string) => string;
}

export function candidateQuote(c: Candidate, quote: (text: string) => string): string {
  const title = c.title && c.title.trim() ? c.title : c.text;
  return quote(clipWords(title, QUOTE_MAX));
}

// Which of the Inbox's texts tells what sharing a fact does (or did).
export function shareEffect(decision: 'keep' | 'share', plan: Plan, shared: boolean): string {
  if (decision === 'keep') return 'keep';
  if (plan === 'anon') return 'shareAnon';
  if (!shared) return 'shareUnshared';
  return plan === 'org' ? 'shareOrg' : 'shareTeam';
}

export function savedPill(decision: 'keep' | 'share', plan: Plan, shared: boolean): string {
  if (decision === 'keep') return 'inbox.pill.keep';
  if (plan === 'anon' || !shared) return 'inbox.pill.savedInProject';
  return plan === 'org' ? 'inbox.pill.sharedOrg' : 'inbox.pill.sharedTeam';
}

export function rowLook(row: Row, ctx: LookContext): Look {
  const item = row.item;
  const res = row.resolution;
  if (!item) {
    const p = row.phase ?? 'idle';
    return { tone: 'mute', pill: { key: `margin.phase.${p}.pill` }, title: { key: `margin.phase.${p}.title` } };
  }
  switch (item.kind) {
    case 'conflict': {
      const title = { key: 'margin.conflict.title', args: { id: item.candidate.id, quote: candidateQuote(item.candidate, ctx.quote) } };
      if (res?.kind === 'fixed') return { tone: 'ok', pill: { key: 'margin.conflict.fixed' }, title };
      if (res?.kind === 'reported' && !res.shared) return { tone: 'mute', pill: { key: 'margin.conflict.awaitingShare' }, title };
      if (res?.kind === 'reported' || res?.kind === 'sent') return { tone: 'acc', pill: { key: 'margin.conflict.reported' }, title };
      if (res?.kind === 'kept') return { tone: 'mute', pill: { key: 'margin.conflict.kept' }, title };
      return { tone: 'crit', pill: { key: 'margin.conflict.pill' }, title };
    }
    case 'note': {
      const c = item.candidate;
      const title = c.author && c.author.trim()
        ? { key: 'margin.note.titleAuthor', args: { author: c.author, source: c.source } }
        : { key: 'margin.note.title', args: { source: c.source } };
      if (res?.kind === 'fixed') return { tone: 'ok', pill: { key: 'margin.note.fixed' }, title };
      if (res?.kind === 'asked') return { tone: 'acc', pill: { key: 'margin.note.asked' }, title };
      return { tone: 'acc', pill: { key: 'margin.note.pill' }, title };
    }
    case 'agrees': {
      const title = { key: 'margin.agrees.title', args: { id: item.candidate.id, quote: candidateQuote(item.candidate, ctx.quote) } };
      return { tone: 'ok', pill: { key: res?.kind === 'cited' ? 'margin.agrees.cited' : 'margin.agrees.pill' }, title };
    }
    case 'unchecked':
      return { tone: 'mute', pill: { key: 'margin.unchecked.pill' }, title: { key: 'margin.unchecked.title' } };
    case 'task':
      return res?.kind === 'added'
        ? { tone: 'ok', pill: { key: 'margin.task.added' }, title: { key: 'margin.task.title' } }
        : { tone: 'warn', pill: { key: 'margin.task.pill' }, title: { key: 'margin.task.title' } };
    case 'fact': {
      const title = { key: ctx.plan === 'org' ? 'margin.fact.titleOrg' : /\d/.test(item.statement) ? 'margin.fact.titleNumber' : 'margin.fact.title' };
      if (res?.kind === 'saved') return { tone: res.decision === 'share' ? 'ok' : 'mute', pill: { key: savedPill(res.decision, ctx.plan, res.shared) }, title };
      return { tone: 'acc', pill: { key: 'margin.fact.pill' }, title };
    }
    case 'opinion':
      return { tone: 'mute', pill: { key: 'margin.opinion.pill' }, title: { key: 'margin.opinion.title' } };
  }
}

// ---- people ----

function bareName(text: string): string {
  return text.trim().replace(/^@/, '');
}

// The name to address a note's author by: no "@" in front, the part before
// an e-mail's "@", and its first word.
export function askName(author: string): string {
  let name = bareName(author);
  const at = name.indexOf('@');
  if (at >= 0) name = name.slice(0, at);
  return name.trim().split(/\s+/)[0] ?? '';
}

export function authorIsMe(author: string | null | undefined, identity: Identity | null | undefined): boolean {
  if (!author || !identity) return false;
  const who = bareName(author).toLowerCase();
  if (!who) return false;
  const email = (identity.email ?? '').trim().toLowerCase();
  const name = (identity.name ?? '').trim();
  const own = [(name || identity.email || '').trim().toLowerCase(), email, email.split('@')[0]].filter(Boolean);
  return own.includes(who);
}
