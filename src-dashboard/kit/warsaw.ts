// Dates of the team's portal records as the pages show them: always in the
// zone "Europe/Warsaw", whatever the computer's zone, since the team's week
// and its deadlines are Warsaw's.
type T = (key: string, args?: Record<string, string | number>) => string;

export const TEAM_ZONE = 'Europe/Warsaw';

interface Parts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
}

const fmt = new Intl.DateTimeFormat('en-GB', {
  timeZone: TEAM_ZONE,
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

function parts(at: string | number | Date): Parts | null {
  const ms = at instanceof Date ? at.getTime() : typeof at === 'number' ? at : Date.parse(at);
  if (!Number.isFinite(ms)) return null;
  const out: Record<string, number> = {};
  for (const p of fmt.formatToParts(ms)) if (p.type !== 'literal') out[p.type] = Number(p.value);
  return { year: out.year, month: out.month, day: out.day, hour: out.hour, minute: out.minute };
}

const two = (n: number) => String(n).padStart(2, '0');

// "2026-12-16"; null for a text that is no date-time.
export function warsawDate(at: string | number | Date): string | null {
  const p = parts(at);
  return p ? `${p.year}-${two(p.month)}-${two(p.day)}` : null;
}

// "16.12"; a date text (year-month-day) reads the same.
export function warsawDay(at: string): string {
  const plain = /^(\d{4})-(\d{2})-(\d{2})$/.exec(at);
  if (plain) return `${Number(plain[3])}.${plain[2]}`;
  const p = parts(at);
  return p ? `${p.day}.${two(p.month)}` : at;
}

// "Wed 16.12, 09:05" with the dictionary's short weekday.
export function warsawStamp(at: string, t: T): string {
  const p = parts(at);
  if (!p) return at;
  const weekday = new Date(Date.UTC(p.year, p.month - 1, p.day)).getUTCDay();
  return `${t(`dates.weekdayShort.${weekday}`)} ${p.day}.${two(p.month)}, ${two(p.hour)}:${two(p.minute)}`;
}

// Whole days from one "YYYY-MM-DD" to another (negative into the past).
export function daysBetween(from: string, to: string): number {
  return Math.round((Date.parse(`${to}T00:00:00Z`) - Date.parse(`${from}T00:00:00Z`)) / 86_400_000);
}
