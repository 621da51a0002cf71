// The Observations screen's logic: topics of like friction entries, their
// quotes and session groups, the chips, and the known-blocker line a topic
// proposes. Pure functions over the friction log; the screen renders them.
import type { FrictionEntry, WorkspaceFolder } from '../../api/records';

export const CATEGORIES = ['access', 'permissions', 'tooling', 'context', 'ux', 'other'] as const;
export const SURFACES = ['project', 'document', 'external'] as const;

export interface Topic {
  key: string;
  category: string;
  tool: string | null;
  title: string;
  count: number;
  sessions: number;
  projects: string[];
  latestTs: number;
  quote: string | null;
  entries: FrictionEntry[];
}

export interface SessionGroup {
  sid: string;
  ts: number;
  project: string | null;
  count: number;
  quote: string | null;
  entries: FrictionEntry[];
}

export interface Filters {
  category: string | null;
  surface: string | null;
}

const codePoints = (s: string) => Array.from(s);

// Cuts a text to `max` code points (never through a surrogate pair) and
// marks the cut; the text is kept whole when it fits.
function clip(s: string, max: number, keep: number): string {
  const cps = codePoints(s);
  return cps.length > max ? `${cps.slice(0, keep).join('').trimEnd()}…` : s;
}

const hasTool = (e: FrictionEntry): e is FrictionEntry & { tool: string } => typeof e.tool === 'string' && e.tool !== '';

// Descriptions that differ only in letter case, numbers or spacing say the
// same thing ("exit code 1" and "Exit code  127").
export function normalizeDescription(description: string): string {
  return description.toLowerCase().replace(/\d+/g, '#').replace(/\s+/g, ' ').trim();
}

// Entries of one tool are one topic whatever they say; without a tool the
// normalised description decides.
export function topicKey(e: FrictionEntry): string {
  return hasTool(e) ? `${e.category}|tool:${e.tool}` : `${e.category}|${normalizeDescription(e.description ?? '')}`;
}

// The first evidence line of the first entry that has any, as a short quote.
export function quoteOf(entries: readonly FrictionEntry[]): string | null {
  for (const e of entries) {
    if (typeof e.evidence !== 'string' || e.evidence.trim() === '') continue;
    const line = e.evidence.split(/\r?\n|\r/).map((l) => l.trim()).find((l) => l !== '');
    if (line !== undefined) return clip(line, 140, 139);
  }
  return null;
}

export function matches(e: FrictionEntry, f: Filters): boolean {
  return (f.category === null || e.category === f.category) && (f.surface === null || e.surface === f.surface);
}

function distinct(values: Iterable<string | null | undefined>): string[] {
  const out: string[] = [];
  for (const v of values) if (typeof v === 'string' && v !== '' && !out.includes(v)) out.push(v);
  return out;
}

// Entries grouped by topic key, in list order inside a topic; topics seen
// most often first, then the most recent.
export function groupTopics(entries: readonly FrictionEntry[]): Topic[] {
  const byKey = new Map<string, FrictionEntry[]>();
  for (const e of entries) {
    const k = topicKey(e);
    const list = byKey.get(k);
    if (list) list.push(e);
    else byKey.set(k, [e]);
  }
  const topics: Topic[] = [];
  for (const [key, list] of byKey) {
    let rep = list[0];
    for (const e of list) if (e.ts > rep.ts) rep = e;
    topics.push({
      key,
      category: rep.category,
      tool: hasTool(rep) ? rep.tool : null,
      title: rep.description,
      count: list.length,
      sessions: new Set(list.map((e) => e.sid)).size,
      projects: distinct(list.map((e) => e.project)),
      latestTs: rep.ts,
      quote: quoteOf(list),
      entries: list,
    });
  }
  return topics.sort((a, b) => b.count - a.count || b.latestTs - a.latestTs);
}

export function sessionGroups(entries: readonly FrictionEntry[]): SessionGroup[] {
  const bySid = new Map<string, FrictionEntry[]>();
  for (const e of entries) {
    const list = bySid.get(e.sid);
    if (list) list.push(e);
    else bySid.set(e.sid, [e]);
  }
  const groups = [...bySid].map(([sid, list]) => ({
    sid,
    ts: Math.max(...list.map((e) => e.ts)),
    project: distinct(list.map((e) => e.project))[0] ?? null,
    count: list.length,
    quote: quoteOf(list),
    entries: list,
  }));
  return groups.sort((a, b) => b.ts - a.ts || a.sid.localeCompare(b.sid));
}

export interface Chip {
  kind: 'category' | 'surface';
  value: string;
  count: number;
}

// One chip per category, then per surface, that some entry has; a filter
// set earlier does not keep its chip once no entry has that value.
export function chipsOf(entries: readonly FrictionEntry[]): Chip[] {
  const count = (pick: (e: FrictionEntry) => string, v: string) => entries.filter((e) => pick(e) === v).length;
  const of = (kind: Chip['kind'], values: readonly string[], pick: (e: FrictionEntry) => string) =>
    values.map((value) => ({ kind, value, count: count(pick, value) })).filter((c) => c.count > 0);
  return [...of('category', CATEGORIES, (e) => e.category), ...of('surface', SURFACES, (e) => e.surface)];
}

export interface Stats {
  entries: number;
  week: number;
  topics: number;
}

// Over every entry, whatever the filters.
export function statsOf(entries: readonly FrictionEntry[], nowSecs: number): Stats {
  const since = nowSecs - 7 * 86400;
  return { entries: entries.length, week: entries.filter((e) => e.ts >= since).length, topics: groupTopics(entries).length };
}

const two = (n: number) => String(n).padStart(2, '0');

// Local day as DD.MM.YYYY.
export function localDay(unixSecs: number): string {
  const d = new Date(unixSecs * 1000);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

// Local time as DD.MM HH:MM, 24-hour clock.
export function localStamp(unixSecs: number): string {
  const d = new Date(unixSecs * 1000);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// The known-blocker line a topic proposes. It goes into a project's
// description, which the team reads in Polish whatever the page language,
// so its words are fixed.
export function proposalLine(t: Pick<Topic, 'title' | 'count' | 'sessions' | 'latestTs' | 'quote'>): string {
  const seen = `${t.count}× w ${t.sessions} ${t.sessions === 1 ? 'sesji' : 'sesjach'}`;
  let line = `${t.title} — ${seen}, ostatnio ${localDay(t.latestTs)}`;
  if (t.quote) line += `; agent: „${t.quote}”`;
  return clip(line.replace(/\s+/g, ' ').trim(), 300, 300);
}

// Active projects by name, and those shared with the team.
export function projectNames(folders: readonly WorkspaceFolder[]): { names: string[]; shared: Set<string> } {
  const live = folders.filter((f) => f.isProject && f.status !== 'archived');
  return { names: live.map((f) => f.name), shared: new Set(live.filter((f) => f.sharing === 'team').map((f) => f.name)) };
}

export function eligibleProjects(topic: Pick<Topic, 'projects'>, names: readonly string[]): string[] {
  return topic.projects.filter((p) => names.includes(p));
}

// The user's pick while it stays eligible, else the first eligible project.
export function chosenProject(eligible: readonly string[], picked: string | undefined): string | null {
  return picked !== undefined && eligible.includes(picked) ? picked : eligible[0] ?? null;
}

// Rows of the report editor: the body's line count, within 6 to 14.
export function bodyRows(body: string): number {
  return Math.min(14, Math.max(6, body.split('\n').length));
}
