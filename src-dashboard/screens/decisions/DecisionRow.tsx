// One request addressed to the user (Inbox, the manager's screen): accept
// or answer it while it is open, undo the answer while the portal allows.
import { Anchor, Group, Stack, Text, Textarea } from '@mantine/core';
import { useEffect, useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { actOnDecisionRequest } from '../../api/commands';
import { Button, StatusBadge } from '../../kit';
import { newActionId } from '../../kit/newId';
import { warsawDay } from '../../kit/warsaw';
import type { DecisionRequest } from '../../api/records';
import { errorText } from '../project/notice';
import { decisions } from './cache';
import { actionBody, canUndoNow, CONTEXT_MAX, decisionErrorMessage, reloadsAfter, requestState, requestSubline, requestTitle, staleRequest, type DecisionAction } from './model';

export interface DecisionRowProps {
  request: DecisionRequest;
  // The request changed (or may have): the owner reads its list again.
  onChanged: () => void;
}

export function DecisionRow({ request, onChanged }: DecisionRowProps) {
  const { t, locale } = useI18n();
  const [shown, setShown] = useState(request);
  useEffect(() => setShown(request), [request]);
  const [answering, setAnswering] = useState(false);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const r = shown;
  const requester = r.requester?.name ?? '';
  const answerEffect = t('decision.answerEffect', { name: requester, project: r.project?.name ?? '' });
  const state = requestState(r.status, t);

  const act = async (action: DecisionAction, withText = '') => {
    setBusy(true);
    setError(null);
    try {
      setShown(await actOnDecisionRequest(r.id, actionBody(r, action, newActionId(), withText)));
      setAnswering(false);
      setText('');
      await decisions.refresh();
      onChanged();
    } catch (e) {
      const failure = errorText(e);
      setError(decisionErrorMessage(t, failure));
      const now = staleRequest(failure);
      if (now) setShown(now);
      if (reloadsAfter(failure)) {
        await decisions.refresh();
        onChanged();
      }
    } finally {
      setBusy(false);
    }
  };

  const subline = [requestSubline(r), t('decision.sentOn', { day: warsawDay(r.createdAt) })].filter(Boolean).join(' ');
  return (
    <Stack gap={4} id={`dr-${r.id}`} data-testid="decision-row" data-status={r.status}>
      <Text size="sm" fw={600}>
        {requestTitle(r, locale)}
      </Text>
      <Text size="xs" c="dimmed">
        {subline}
      </Text>
      {r.status !== 'open' && r.answer ? <Text size="sm">{t('decision.yourAnswer', { answer: t('common.quote', { text: r.answer }) })}</Text> : null}
      {r.status === 'open' ? (
        answering ? (
          <Stack gap={4}>
            <Textarea
              rows={2}
              maxLength={CONTEXT_MAX}
              placeholder={t('decision.answerPlaceholder')}
              value={text}
              onChange={(e) => setText(e.currentTarget.value)}
              data-testid="decision-answer-text"
            />
            <Group gap="xs">
              <Button primary disabled={busy || text.trim() === ''} onClick={() => void act('answer', text)} data-testid="decision-send-answer">
                {t('decision.sendAnswer')}
              </Button>
              <Anchor component="button" type="button" size="sm" onClick={() => setAnswering(false)}>
                {t('common.cancel')}
              </Anchor>
            </Group>
            <Text size="xs" c="dimmed">
              {answerEffect}
            </Text>
          </Stack>
        ) : (
          <Group gap="xs">
            {r.can?.accept ? (
              <Button primary disabled={busy} onClick={() => void act('accept')} data-testid="decision-accept">
                {t('decision.accept')}
              </Button>
            ) : null}
            {r.can?.answer ? (
              <Button disabled={busy} onClick={() => setAnswering(true)} data-testid="decision-answer">
                {t('decision.answer')}
              </Button>
            ) : null}
            <Text size="xs" c="dimmed">
              {answerEffect}
            </Text>
          </Group>
        )
      ) : (
        <Group gap="xs">
          <StatusBadge tone={state.tone === 'ok' ? 'green' : 'gray'}>{state.label}</StatusBadge>
          {canUndoNow(r, Date.now()) ? (
            <>
              <Button disabled={busy} onClick={() => void act('undo')} data-testid="decision-undo">
                {t('common.undo')}
              </Button>
              <Text size="xs" c="dimmed">
                {t('decision.undoEffect', { name: requester })}
              </Text>
            </>
          ) : null}
        </Group>
      )}
      {error !== null ? (
        <Text size="sm" c="red" data-testid="decision-row-error">
          {error}
        </Text>
      ) : null}
    </Stack>
  );
}
