// Dates, weeks and statuses of the weekly reports. The portal's week, its
// deadline and the Thursday reminder are Warsaw times, so every text here is
// read in "Europe/Warsaw" whatever zone the computer is in.
import type { Tone } from '../../kit';
import { warsawDate as dateOf, warsawInstant, warsawWall } from '../../kit/warsaw';

export { dayOffset, dayText, fullStamp, parseStamp, warsawInstant, warsawWall, TEAM_ZONE as REPORT_ZONE } from '../../kit/warsaw';
export type { WallTime } from '../../kit/warsaw';

// "2025-03-05": the Warsaw date of an instant.
export const warsawDate = (ms: number): string => dateOf(ms) ?? '';

type T = (key: string, args?: Record<string, unknown>) => string;

// "wk 7" for "2025-W07"; the text itself when no number follows "-W".
export function weekLabel(t: T, week: string | null | undefined): string {
  if (!week) return '';
  const i = week.indexOf('-W');
  const n = i < 0 ? NaN : Number(week.slice(i + 2));
  return Number.isInteger(n) && week.slice(i + 2).trim() !== '' ? t('report.weekShort', { n }) : week;
}

const STATUS_KEYS = new Set(['on_track', 'at_risk', 'blocked']);
const STATUS_TONE: Record<string, Tone> = { on_track: 'green', at_risk: 'amber', blocked: 'red' };

export function statusText(t: T, status: string | null | undefined): string {
  if (!status) return t('report.status.none');
  return STATUS_KEYS.has(status) ? t(`report.status.${status}`) : status;
}

export function statusTone(status: string | null | undefined): Tone {
  return STATUS_TONE[status ?? ''] ?? 'gray';
}

// This week's reminder: Thursday 12:00 in Warsaw of the Monday-to-Sunday
// week holding `now`.
export function reminderTime(now: number): number {
  const w = warsawWall(now);
  const isoDay = w.weekday === 0 ? 7 : w.weekday;
  const thursday = new Date(Date.UTC(w.year, w.month - 1, w.day + (4 - isoDay)));
  return warsawInstant(thursday.getUTCFullYear(), thursday.getUTCMonth() + 1, thursday.getUTCDate(), 12, 0);
}
