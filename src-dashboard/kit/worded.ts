// Texts the back end names by dictionary key (message objects), worded in
// the page's language, with the back end's own text as the fallback.
import { activeTranslator } from '../../ui/src/i18n';
import type { DailyOverview, DayItem, MessageObject } from '../api/records';

// A back-end message object in the page's language, or the fallback when
// the dictionary cannot word it.
export function worded(msg: MessageObject | null | undefined, fallback: string): string {
  const t = activeTranslator();
  if (!msg || !t || !t.has(msg.key)) return fallback;
  const text = t.t(msg.key, msg.args);
  if (text === '' || text === msg.key || text.endsWith(`.${msg.key}`)) return fallback;
  return text;
}

export function localizeDayItem<I extends DayItem>(item: I): I {
  return { ...item, title: worded(item.title_msg, item.title), meta: worded(item.meta_msg, item.meta ?? '') };
}

export function localizeDailyOverview(o: DailyOverview): DailyOverview {
  const out: DailyOverview = {
    ...o,
    now: o.now.map(localizeDayItem),
    waiting_on: o.waiting_on.map(localizeDayItem),
    week: o.week.map(localizeDayItem),
    since: o.since.map(localizeDayItem),
  };
  if (o.beyond) out.beyond = localizeDayItem(o.beyond);
  return out;
}
