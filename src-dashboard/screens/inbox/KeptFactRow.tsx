// A fact kept private during this visit; Undo gives it back to the team
// knowledge under its old name.
import { Anchor, Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { promoteFact } from '../../api/commands';
import type { ReturnedItem } from '../../api/records';
import { KindLine, Note } from './RowParts';
import { lastComponentOfAny } from '../../frame/paths';
import { messageOf } from './rules';

export interface KeptFact {
  item: ReturnedItem;
  // The private file keeping produced.
  file: string;
}

export interface KeptFactRowProps {
  kept: KeptFact;
  // Called after a successful undo: the row goes and the Inbox reloads.
  onUndone: (kept: KeptFact) => void;
  // The message box for a failed undo.
  showMessage?: (text: string) => void;
}

export function KeptFactRow({ kept, onUndone, showMessage = (m) => window.alert(m) }: KeptFactRowProps) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const { item, file } = kept;
  const undo = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await promoteFact(item.project, file, lastComponentOfAny(item.relPath));
      onUndone(kept);
    } catch (e) {
      showMessage(t('common.undoFailed', { message: messageOf(e) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="qvx-curation-row" data-testid="kept-fact">
      <KindLine>{t('inbox.returned.kept', { project: item.project })}</KindLine>
      <Text size="sm" fw={600}>{item.statement ? t('common.quote', { text: item.statement }) : item.relPath}</Text>
      <div className="qvx-curation-actions">
        <Anchor component="button" size="xs" disabled={busy} onClick={() => void undo()} data-testid="kept-undo">
          {t('common.undo')}
        </Anchor>
        <Note>{t('inbox.returned.undoKept')}</Note>
      </div>
    </div>
  );
}
