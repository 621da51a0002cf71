// The Today screen's decision items, read again when the refresh token,
// the since-time or the folder list change, and on "qvx-decisions-to-me".
import { useI18n } from '../../../ui/src/i18n';
import { useCommand } from '../../kit/useCommand';
import type { WorkspaceFolder } from '../../api/records';
import { useWindowEvent } from '../../kit/useWindowEvent';
import { decisions, DECISIONS_EVENT } from './cache';
import { loadDecisionDayItems, type DecisionDayItems } from './dayItems';

const NONE: DecisionDayItems = { waiting: [], answered: [], toMe: [] };

export function useDecisionDayItems(refreshToken: number, sinceMs: number, folders: readonly WorkspaceFolder[]): DecisionDayItems {
  const { t, locale } = useI18n();
  // A new list with the same folders is no change.
  const folderKey = folders.map((f) => `${f.cloud_id ?? ''}:${f.path}`).join('|');
  const items = useCommand(
    () => loadDecisionDayItems((which, status) => decisions.list(which, null, status), sinceMs, { t, locale, folders, nowMs: Date.now() }),
    [refreshToken, sinceMs, folderKey, locale],
  );
  useWindowEvent(DECISIONS_EVENT, () => void items.reload());
  return items.value ?? NONE;
}
