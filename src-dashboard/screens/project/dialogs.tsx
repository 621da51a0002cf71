// The Project screen's two dialogs: a new task (optionally attached to a
// file) and the deletion of the project.
import { Checkbox, NativeSelect, Stack, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { addTask, deleteProject } from '../../api/commands';
import { Button, DialogActions, Modal, TextField } from '../../kit';
import { deleteArgs, type DeleteOptions } from './model';
import { errorText } from './notice';

export interface AddTaskDialogProps {
  opened: boolean;
  folder: string;
  columns: string[];
  // The link a new task carries (an orphan being attached), or null.
  link: string | null;
  onClose: () => void;
  onAdded: () => void;
  onFailed: (message: string) => void;
}

export function AddTaskDialog({ opened, folder, columns, link, onClose, onAdded, onFailed }: AddTaskDialogProps) {
  const { t } = useI18n();
  const firstColumn = columns[0] ?? 'To do';
  const [text, setText] = useState('');
  const [column, setColumn] = useState(firstColumn);
  const [stub, setStub] = useState(false);
  useEffect(() => {
    if (!opened) return;
    setText('');
    setColumn(firstColumn);
    setStub(false);
  }, [opened, firstColumn]);

  const trimmed = text.trim();
  const submit = () => {
    if (!trimmed) return;
    onClose();
    addTask(folder, column, trimmed, link, stub && !link).then(onAdded, (e) => onFailed(t('projectView.addTaskFailed', { message: errorText(e) })));
  };

  return (
    <Modal title={t(link ? 'projectModals.taskAttachTitle' : 'projectModals.taskTitle')} opened={opened} onClose={onClose} testId="add-task-dialog">
      <Stack gap="sm">
        <TextField
          label={t('projectModals.taskText')}
          placeholder={t('projectModals.taskPlaceholder')}
          value={text}
          data-autofocus
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              submit();
            } else if (e.key === 'Escape') onClose();
          }}
        />
        {columns.length > 0 ? (
          <NativeSelect label={t('projectModals.column')} size="sm" data={columns} value={column} onChange={(e) => setColumn(e.currentTarget.value)} />
        ) : null}
        {link ? (
          <Text size="sm" c="dimmed" data-testid="add-task-attached">
            {t('projectModals.attached', { link })}
          </Text>
        ) : (
          <Checkbox size="sm" label={t('projectModals.stub')} checked={stub} onChange={(e) => setStub(e.currentTarget.checked)} />
        )}
        <DialogActions onCancel={onClose}>
          <Button primary disabled={!trimmed} onClick={submit}>
            {t('projectModals.add')}
          </Button>
        </DialogActions>
      </Stack>
    </Modal>
  );
}

export interface DeleteDialogProps {
  opened: boolean;
  folder: string;
  options: DeleteOptions;
  teamName: string | null;
  onClose: () => void;
  // After a success: whether the local folder went to the bin.
  onDeleted: (localDeleted: boolean) => void;
  onFailed: (message: string) => void;
}

export function DeleteDialog({ opened, folder, options, teamName, onClose, onDeleted, onFailed }: DeleteDialogProps) {
  const { t, rich } = useI18n();
  // The box starts unticked when the team copy may be retired: the usual
  // wish is to keep working locally.
  const [box, setBox] = useState(!options.mayRetire);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (opened) setBox(!options.mayRetire);
  }, [opened, options.mayRetire]);

  const run = async () => {
    const args = deleteArgs(options, box);
    setBusy(true);
    try {
      await deleteProject(folder, args.retire, args.deleteLocal);
      setBusy(false);
      onClose();
      onDeleted(args.deleteLocal);
    } catch (e) {
      setBusy(false);
      const message = errorText(e);
      onFailed(message.includes('Forbidden') ? t('projectView.deleteOwnerOnly') : t('projectView.deleteFailed', { message }));
    }
  };

  const note = {
    retire: rich('projectModals.deleteRetire', { org: teamName ?? '…' }),
    'cloud-stays': t('projectModals.deleteCloudStays'),
    moved: t('projectModals.deleteMoved'),
    none: rich('projectModals.deleteNone'),
  }[options.note];

  return (
    <Modal title={t('projectModals.deleteTitle')} opened={opened} onClose={() => !busy && onClose()} testId="delete-dialog">
      <Stack gap="sm">
        <Text size="sm" data-testid="delete-note" data-note={options.note}>
          {note}
        </Text>
        {options.mayRetire ? (
          <>
            <Checkbox size="sm" label={t('projectModals.deleteLocal')} checked={box} onChange={(e) => setBox(e.currentTarget.checked)} data-testid="delete-local" />
            {!box ? (
              <Text size="sm" c="dimmed">
                {t('projectModals.keepLocal')}
              </Text>
            ) : null}
          </>
        ) : null}
        <DialogActions onCancel={onClose} cancelDisabled={busy}>
          <Button primary color="red" disabled={busy} onClick={() => void run()} data-testid="delete-confirm">
            {t(busy ? 'projectModals.deleting' : 'projectModals.delete')}
          </Button>
        </DialogActions>
      </Stack>
    </Modal>
  );
}
