// The composer of a decision request (the Project screen's "ask for a
// decision"): one person, a subject, an optional context and amount. After
// sending it becomes the sent view, from which the request can be
// withdrawn. One client request id lives from opening to success and is
// renewed only after a definite refusal, so a send repeated after an
// unclear failure is recognised by the portal.
import { Group, NativeSelect, Stack, Text, Textarea, TextInput } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { actOnDecisionRequest, createDecisionRequest, projectLead, projectReport } from '../../api/commands';
import { Button, DialogActions, Modal } from '../../kit';
import { newActionId } from '../../kit/newId';
import { parsePortalError } from '../../kit/portalError';
import type { DecisionRequest } from '../../api/records';
import { errorText } from '../project/notice';
import { decisions } from './cache';
import {
  actionBody,
  askablePeople,
  checkComposer,
  CONTEXT_MAX,
  decisionErrorMessage,
  findSent,
  keepsClientRequestId,
  requestTitle,
  staleRequest,
  TITLE_MAX,
  type Askable,
  type ComposerForm,
} from './model';

const BLANK: ComposerForm = { addresseeId: null, title: '', context: '', amount: '' };

// The people to ask, read at each opening; either list may fail.
function usePeople(cloudId: number, userId: number | string, opened: boolean): Askable[] | null {
  const { locale } = useI18n();
  const [people, setPeople] = useState<Askable[] | null>(null);
  useEffect(() => {
    if (!opened) return;
    let live = true;
    setPeople(null);
    void Promise.all([projectLead(cloudId).catch(() => null), projectReport(cloudId).catch(() => null)]).then(([lead, report]) => {
      if (live) setPeople(askablePeople(lead, report, userId, locale));
    });
    return () => {
      live = false;
    };
  }, [opened, cloudId, userId, locale]);
  return people;
}

export interface DecisionComposerProps {
  cloudId: number;
  title: string;
  userId: number | string;
  opened: boolean;
  onClose: () => void;
}

export function DecisionComposer({ cloudId, title, userId, opened, onClose }: DecisionComposerProps) {
  const { t, locale } = useI18n();
  const people = usePeople(cloudId, userId, opened);
  const [form, setForm] = useState<ComposerForm>(BLANK);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState<DecisionRequest | null>(null);
  const clientRequestId = useRef('');

  useEffect(() => {
    if (!opened) return;
    clientRequestId.current = newActionId();
    setForm(BLANK);
    setError(null);
    setSent(null);
  }, [opened]);

  const chosen = people?.find((p) => p.userId === form.addresseeId) ?? null;

  const send = async () => {
    const check = checkComposer(form, clientRequestId.current, cloudId, locale);
    if (!check.ok) {
      setError(t(check.key, check.args));
      return;
    }
    setSending(true);
    setError(null);
    try {
      setSent(await createDecisionRequest(check.body));
      void decisions.refresh();
    } catch (e) {
      const text = errorText(e);
      setError(decisionErrorMessage(t, text));
      if (!keepsClientRequestId(text)) clientRequestId.current = newActionId();
      if (parsePortalError(text).code === 'unknown') {
        // It may have arrived: look among the user's recent requests first.
        const mine = await decisions.list('from_me', null, 'recent', { force: true }).catch(() => null);
        const found = mine ? findSent(mine.requests ?? [], cloudId, form.addresseeId!, form.title) : null;
        if (found) {
          setSent(found);
          setError(null);
        }
      }
    } finally {
      setSending(false);
    }
  };

  const close = () => !sending && onClose();
  if (sent)
    return (
      <Modal title={t('decision.sentTitle')} opened={opened} onClose={close} testId="decision-sent">
        <SentView request={sent} project={title} onAdopt={setSent} onClose={onClose} />
      </Modal>
    );

  const emptyOption = people === null ? 'decision.loadingPeople' : people.length === 0 ? 'decision.nobody' : 'decision.pickPerson';
  const set = (patch: Partial<ComposerForm>) => setForm((f) => ({ ...f, ...patch }));
  return (
    <Modal title={t('decision.askTitle', { project: title })} opened={opened} onClose={close} testId="decision-composer">
      <Stack gap="sm">
        <Text size="sm" c="dimmed">
          {t('decision.askHint')}
        </Text>
        <NativeSelect
          label={t('decision.who')}
          value={form.addresseeId === null ? '' : String(form.addresseeId)}
          data={[{ value: '', label: t(emptyOption) }, ...(people ?? []).map((p) => ({ value: String(p.userId), label: p.name }))]}
          onChange={(e) => set({ addresseeId: e.currentTarget.value === '' ? null : Number(e.currentTarget.value) })}
          data-testid="decision-who"
        />
        <TextInput
          label={t('decision.what')}
          placeholder={t('decision.whatPlaceholder')}
          maxLength={TITLE_MAX}
          value={form.title}
          onChange={(e) => set({ title: e.currentTarget.value })}
          data-testid="decision-what"
        />
        <Textarea
          label={t('decision.context')}
          placeholder={t('decision.contextPlaceholder')}
          rows={3}
          maxLength={CONTEXT_MAX}
          value={form.context}
          onChange={(e) => set({ context: e.currentTarget.value })}
          data-testid="decision-context"
        />
        <TextInput
          label={t('decision.amount')}
          placeholder={t('decision.amountPlaceholder')}
          value={form.amount}
          onChange={(e) => set({ amount: e.currentTarget.value })}
          data-testid="decision-amount"
        />
        <Text size="sm" data-testid="decision-effect">
          {chosen ? t('decision.askEffect', { name: chosen.name }) : t('decision.askPick')}
        </Text>
        {error !== null ? (
          <Text size="sm" c="red" data-testid="decision-error">
            {error}
          </Text>
        ) : null}
        <DialogActions onCancel={onClose} cancelDisabled={sending}>
          <Button primary disabled={sending || form.addresseeId === null || form.title.trim() === ''} onClick={() => void send()} data-testid="decision-send">
            {t('decision.send')}
          </Button>
        </DialogActions>
      </Stack>
    </Modal>
  );
}

function SentView({ request, project, onAdopt, onClose }: { request: DecisionRequest; project: string; onAdopt: (r: DecisionRequest) => void; onClose: () => void }) {
  const { t, locale } = useI18n();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const name = request.addressee?.name ?? '';

  const withdraw = async () => {
    setBusy(true);
    setError(null);
    try {
      await actOnDecisionRequest(request.id, actionBody(request, 'withdraw', newActionId()));
      void decisions.refresh();
      onClose();
    } catch (e) {
      const text = errorText(e);
      setError(decisionErrorMessage(t, text));
      const now = staleRequest(text);
      if (now) onAdopt(now);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Stack gap="sm">
      <Text size="sm" fw={600} data-testid="decision-sent-title">
        {requestTitle(request, locale)} · {request.project?.name || project}
      </Text>
      <Text size="sm">{t('decision.askEffect', { name })}</Text>
      <Text size="sm" c="dimmed">
        {t('decision.withdrawLine', { effect: t('decision.withdrawEffect', { name }) })}
      </Text>
      {error !== null ? (
        <Text size="sm" c="red" data-testid="decision-error">
          {error}
        </Text>
      ) : null}
      <Group justify="flex-end">
        <Button disabled={busy} onClick={() => void withdraw()} data-testid="decision-withdraw">
          {t('decision.withdraw')}
        </Button>
        <Button primary disabled={busy} onClick={onClose}>
          {t('common.close')}
        </Button>
      </Group>
    </Stack>
  );
}
