// The lead line of a shared project (who sends its weekly assessment and
// who receives the report) and the picker that changes the lead. The line
// disappears when the lead cannot be read; without the report it shows no
// recipient part.
import { Anchor, Group, NativeSelect, Stack, Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { projectLead, projectReport, setProjectLead } from '../../api/commands';
import { refreshPmReports } from '../../frame/pmReports';
import { Button, DialogActions, Modal } from '../../kit';
import { leadErrorMessage } from '../../kit/portalError';
import { useCommand } from '../../kit/useCommand';
import type { ProjectLead, RecipientEntry } from '../../api/records';
import { displayName, leadLineText, leadLinkKey, leadSaveAllowed } from './lead';
import { errorText } from './notice';

interface Loaded {
  cloudId: number;
  lead: ProjectLead | null;
  recipients: RecipientEntry[] | null;
}

async function loadLine(cloudId: number): Promise<Loaded> {
  const [lead, report] = await Promise.allSettled([projectLead(cloudId), projectReport(cloudId)]);
  return {
    cloudId,
    lead: lead.status === 'fulfilled' && lead.value ? lead.value : null,
    recipients: report.status === 'fulfilled' && Array.isArray(report.value?.recipients) ? report.value.recipients : null,
  };
}

export interface LeadLineProps {
  cloudId: number;
  userId: number | string;
}

export function LeadLine({ cloudId, userId }: LeadLineProps) {
  const { t } = useI18n();
  const line = useCommand(() => loadLine(cloudId), [cloudId]);
  const [picking, setPicking] = useState(false);
  // An answer for another project than the one shown is not shown.
  const loaded = line.value?.cloudId === cloudId ? line.value : null;
  if (!loaded?.lead) return null;
  const answer = loaded.lead;
  const link = leadLinkKey(answer);

  return (
    <Group gap="xs" data-testid="lead-line">
      <Text size="sm" data-testid="lead-line-text">
        {leadLineText(answer, loaded.recipients, userId, t)}
      </Text>
      {link ? (
        <Anchor component="button" type="button" size="sm" onClick={() => setPicking(true)} data-testid="lead-change">
          {t(link)}
        </Anchor>
      ) : null}
      <LeadPicker
        opened={picking}
        cloudId={cloudId}
        answer={answer}
        userId={userId}
        onClose={() => setPicking(false)}
        onSaved={() => {
          setPicking(false);
          refreshPmReports();
          void line.reload();
        }}
      />
    </Group>
  );
}

interface LeadPickerProps {
  opened: boolean;
  cloudId: number;
  answer: ProjectLead;
  userId: number | string;
  onClose: () => void;
  onSaved: () => void;
}

function LeadPicker({ opened, cloudId, answer, userId, onClose, onSaved }: LeadPickerProps) {
  const { t } = useI18n();
  const current = answer.lead?.pm?.userId ?? null;
  const [choice, setChoice] = useState<number | null>(current);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!opened) return;
    setChoice(current);
    setError(null);
  }, [opened, current]);

  const chosen = answer.candidates.find((c) => c.userId === choice) ?? null;
  const save = async () => {
    if (choice === null) return;
    setSaving(true);
    setError(null);
    try {
      await setProjectLead(cloudId, choice);
      onSaved();
    } catch (e) {
      setError(leadErrorMessage(t, errorText(e)));
    } finally {
      setSaving(false);
    }
  };

  const options = [
    ...(choice === null ? [{ value: '', label: t('lead.pickOption') }] : []),
    ...answer.candidates.map((c) => ({ value: String(c.userId), label: displayName(c, userId, t) })),
  ];
  return (
    <Modal title={t('lead.pickerTitle')} opened={opened} onClose={() => !saving && onClose()} testId="lead-picker">
      <Stack gap="sm">
        <Text size="sm" c="dimmed">
          {t('lead.pickerHint')}
        </Text>
        <NativeSelect
          aria-label={t('lead.pickerTitle')}
          value={choice === null ? '' : String(choice)}
          data={options}
          onChange={(e) => setChoice(e.currentTarget.value === '' ? null : Number(e.currentTarget.value))}
          data-testid="lead-choice"
        />
        <Text size="sm" data-testid="lead-effect">
          {chosen ? t('lead.effect', { name: chosen.name }) : t('lead.pickPerson')}
        </Text>
        {error !== null ? (
          <Text size="sm" c="red" data-testid="lead-error">
            {error}
          </Text>
        ) : null}
        <DialogActions onCancel={onClose} cancelDisabled={saving}>
          <Button primary disabled={!leadSaveAllowed(current, choice, saving)} onClick={() => void save()} data-testid="lead-save">
            {t('common.save')}
          </Button>
        </DialogActions>
      </Stack>
    </Modal>
  );
}
