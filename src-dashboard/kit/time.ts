// Times as the pages show them: how long ago, in the page's language, and
// how many days remain to a date.
import { activeTranslator, type MessageArgs } from '../../ui/src/i18n';

function tr(key: string, args?: MessageArgs): string {
  return activeTranslator()?.t(key, args) ?? key;
}

// A Unix time as "just now", "5 min ago", "yesterday"… in the page's
// language; the empty text for a missing time. The future counts as now.
export function relativeTime(unixSecs: number | null | undefined, nowMs: number = Date.now()): string {
  if (!unixSecs) return '';
  const s = nowMs / 1000 - unixSecs;
  if (s < 60) return tr('time.justNow');
  if (s < 3600) return tr('time.minutesAgo', { n: Math.floor(s / 60) });
  if (s < 86400) return tr('time.hoursAgo', { n: Math.floor(s / 3600) });
  const d = Math.floor(s / 86400);
  return d === 1 ? tr('time.yesterday') : tr('time.daysAgo', { n: d });
}

export function relativeTimeMs(ms: number | null | undefined, nowMs: number = Date.now()): string {
  return relativeTime(Math.floor((ms ?? 0) / 1000), nowMs);
}

export function daysUntil(date: string | null | undefined, nowMs: number = Date.now()): number | null {
  if (!date) return null;
  const t = Date.parse(date);
  if (Number.isNaN(t)) return null;
  return Math.ceil((t - nowMs) / 86400000);
}
