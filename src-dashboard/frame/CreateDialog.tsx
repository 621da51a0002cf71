// The creation dialog: a new project (the full method structure) or a
// plain folder. A failure keeps the dialog open with the error text.
import { Stack, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../ui/src/i18n';
import { createFolder, scaffoldProject } from '../api/commands';
import { AlertBox, Button, DialogActions, Modal, Segmented, TextField } from '../kit';

type Kind = 'project' | 'folder';

export interface CreateDialogProps {
  opened: boolean;
  onClose: () => void;
  onCreated: (kind: Kind, dir: string) => Promise<void>;
}

export function CreateDialog({ opened, onClose, onCreated }: CreateDialogProps) {
  const { t } = useI18n();
  const [kind, setKind] = useState<Kind>('project');
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!opened) return;
    setKind('project');
    setName('');
    setError(null);
  }, [opened]);

  const trimmed = name.trim();
  const canCreate = trimmed !== '' && !busy;
  const create = async () => {
    if (!canCreate) return;
    setBusy(true);
    setError(null);
    try {
      const dir = String(kind === 'project' ? await scaffoldProject(trimmed) : await createFolder(trimmed));
      await onCreated(kind, dir);
      onClose();
    } catch (e) {
      setError(t('create.failed', { message: String(e) }));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal opened={opened} onClose={onClose} title={kind === 'project' ? t('create.titleProject') : t('create.titleFolder')} testId="create-dialog">
      <Stack gap="sm">
        <Segmented<Kind>
          value={kind}
          onChange={setKind}
          options={[
            { value: 'project', label: t('create.project') },
            { value: 'folder', label: t('create.folder') },
          ]}
        />
        <TextField
          label={t('create.name')}
          placeholder={kind === 'project' ? t('create.placeholderProject') : t('create.placeholderFolder')}
          value={name}
          data-autofocus
          autoFocus
          onChange={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void create();
            if (e.key === 'Escape') onClose();
          }}
          data-testid="create-name"
        />
        <Text size="xs" c="dimmed">
          {kind === 'project' ? t('create.hintProject') : t('create.hintFolder')}
        </Text>
        {error ? (
          <AlertBox tone="red">
            <span data-testid="create-error">{error}</span>
          </AlertBox>
        ) : null}
        <DialogActions onCancel={onClose} gap="xs">
          <Button primary disabled={!canCreate} onClick={() => void create()} data-testid="create-submit">
            {busy ? t('create.creating') : t('create.create')}
          </Button>
        </DialogActions>
      </Stack>
    </Modal>
  );
}
