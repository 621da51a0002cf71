// Dates of the team's portal records as the pages show them: always in the
// zone "Europe/Warsaw", whatever the computer's zone, since the team's week,
// its deadlines and the weekly reminder are Warsaw's.
type T = (key: string, args?: Record<string, string | number>) => string;

export const TEAM_ZONE = 'Europe/Warsaw';
const DAY_MS = 86_400_000;

export interface WallTime {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
  // 0 Sunday ... 6 Saturday.
  weekday: number;
}

const formatter = new Intl.DateTimeFormat('en-US', {
  timeZone: TEAM_ZONE,
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
  hourCycle: 'h23',
});

// The Warsaw wall clock at an instant.
export function warsawWall(ms: number): WallTime {
  const parts: Record<string, number> = {};
  for (const p of formatter.formatToParts(new Date(ms))) if (p.type !== 'literal') parts[p.type] = Number(p.value);
  const hour = parts.hour === 24 ? 0 : parts.hour;
  const weekday = new Date(Date.UTC(parts.year, parts.month - 1, parts.day)).getUTCDay();
  return { year: parts.year, month: parts.month, day: parts.day, hour, minute: parts.minute, second: parts.second, weekday };
}

// Warsaw's offset from UTC at an instant, in milliseconds.
function offsetAt(ms: number): number {
  const w = warsawWall(ms);
  return Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second) - Math.floor(ms / 1000) * 1000;
}

// The instant a Warsaw wall time names. The offset is taken twice, the
// second time at the first guess, so a time just after a change of the
// clocks lands on the right side of it.
export function warsawInstant(year: number, month: number, day: number, hour = 0, minute = 0): number {
  const naive = Date.UTC(year, month - 1, day, hour, minute);
  const first = naive - offsetAt(naive);
  return naive - offsetAt(first);
}

const pad = (n: number) => String(n).padStart(2, '0');

// A date-time text as milliseconds, or null when it does not read.
export function parseStamp(text: string | null | undefined): number | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

// "Thu 5.03, 12:00" (the weekday from the dictionary).
export function fullStamp(t: T, text: string | null | undefined): string {
  const ms = parseStamp(text);
  if (ms === null) return text ?? '';
  const w = warsawWall(ms);
  return `${t(`dates.weekdayShort.${w.weekday}`)} ${w.day}.${pad(w.month)}, ${pad(w.hour)}:${pad(w.minute)}`;
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

// "5.03": a date-time's Warsaw day, or a plain date as written.
export function dayText(text: string | null | undefined): string {
  if (!text) return '';
  const plain = DATE_ONLY.exec(text);
  if (plain) return `${Number(plain[3])}.${plain[2]}`;
  const ms = parseStamp(text);
  if (ms === null) return text;
  const w = warsawWall(ms);
  return `${w.day}.${pad(w.month)}`;
}

// "2025-03-05": the Warsaw date of an instant; null for a text that is no
// date-time.
export function warsawDate(at: string | number | Date): string | null {
  const ms = at instanceof Date ? at.getTime() : typeof at === 'number' ? at : Date.parse(at);
  if (!Number.isFinite(ms)) return null;
  const w = warsawWall(ms);
  return `${w.year}-${pad(w.month)}-${pad(w.day)}`;
}

// Whole days from one "YYYY-MM-DD" to another.
export function dayOffset(from: string, to: string): number {
  const read = (s: string) => {
    const m = DATE_ONLY.exec(s);
    return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : NaN;
  };
  return Math.round((read(to) - read(from)) / DAY_MS);
}

// The same texts under the names the decision views use.
export const warsawDay = (at: string): string => dayText(at);
export const warsawStamp = (at: string, t: T): string => fullStamp(t, at);
export const daysBetween = dayOffset;
