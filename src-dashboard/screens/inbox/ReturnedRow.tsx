// An item a team curator sent back: a fact the curator asks about, or a
// request to fix a file.
import { Anchor, Text } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import { dismissReturned, keepReturnedPrivate, taskFromReturned } from '../../api/commands';
import type { ReturnedItem } from '../../api/records';
import { Button } from '../../kit';
import { ErrorLine, KindLine, Note } from './RowParts';
import { lastComponentOfAny } from '../../frame/paths';
import { authorOf, isFactReturn, returnedDate } from './rules';
import { useRowAction } from './useRowAction';

export interface ReturnedRowProps {
  item: ReturnedItem;
  onChanged: () => void;
  // The page's file opener; without it the buttons that open the file go.
  onOpenFile?: (path: string) => void;
  // A fact kept private, with the name of the private file keeping made.
  onKept: (item: ReturnedItem, file: string) => void;
}

export function ReturnedRow({ item, onChanged, onOpenFile, onKept }: ReturnedRowProps) {
  const { t, locale } = useI18n();
  const row = useRowAction(onChanged);
  const source = `${authorOf(item, t)}${returnedDate(item.at, locale)}`;
  if (isFactReturn(item)) {
    let kept = '';
    return (
      <div className="qvx-curation-row" data-testid="returned-fact">
        <KindLine>{t('inbox.returnedRow.factKind', { project: item.project })}</KindLine>
        <Text size="sm" fw={600}>{item.reason}</Text>
        {item.statement ? <Text size="sm">{t('common.quote', { text: item.statement })}</Text> : null}
        <Text size="xs" c="dimmed" data-testid="returned-source">
          {`${source} · `}
          <span className="qvx-mono">{item.relPath}</span>
        </Text>
        <ErrorLine error={row.error} />
        <div className="qvx-curation-actions">
          {onOpenFile ? (
            <Button size="xs" onClick={() => onOpenFile(item.path)} data-testid="returned-add-source">{t('inbox.returnedRow.addSource')}</Button>
          ) : null}
          <Button
            size="xs"
            disabled={row.busy}
            onClick={() =>
              void row.run(
                async () => {
                  kept = lastComponentOfAny(String((await keepReturnedPrivate(item)) ?? ''));
                },
                () => onKept(item, kept),
              )
            }
            data-testid="returned-keep"
          >
            {t('inbox.returnedRow.keepPrivate')}
          </Button>
          <Note>{t('inbox.returnedRow.factEffect')}</Note>
        </div>
      </div>
    );
  }
  return (
    <div className="qvx-curation-row" data-testid="returned-fix">
      <KindLine>{t('inbox.returnedRow.fixKind', { project: item.project })}</KindLine>
      <Text size="sm" fw={600} className="qvx-mono">{item.relPath}</Text>
      {item.reason ? <Text size="sm">{item.reason}</Text> : null}
      <Text size="xs" c="dimmed" data-testid="returned-source">{source}</Text>
      <ErrorLine error={row.error} />
      <div className="qvx-curation-actions">
        <Button size="xs" primary disabled={row.busy} onClick={() => void row.run(() => taskFromReturned(item))} data-testid="returned-to-tasks">
          {t('inbox.returnedRow.toTasks')}
        </Button>
        {onOpenFile ? (
          <Button size="xs" onClick={() => onOpenFile(item.path)} data-testid="returned-open">{t('inbox.returnedRow.openFile')}</Button>
        ) : null}
        <Anchor component="button" size="xs" disabled={row.busy} onClick={() => void row.run(() => dismissReturned(item))} data-testid="returned-read">
          {t('common.read')}
        </Anchor>
        <Note>{t('inbox.returnedRow.fixEffect')}</Note>
      </div>
    </div>
  );
}
