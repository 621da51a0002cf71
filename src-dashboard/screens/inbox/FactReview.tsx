// The Inbox's last section: every fact the pending proposals offer, for a
// quick review by keys or buttons, each decision undoable, and all open
// facts keepable at once as one batch.
import { Anchor, Group, Text, Tooltip } from '@mantine/core';
import { Fragment, useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { usePageKeys } from '../../../ui/src/usePageKeys';
import {
  decideSessionFact,
  desktopFactsOverview,
  dropFactCorrection,
  keepAllSessionFacts,
  undoSessionBatch,
  undoSessionFact,
} from '../../api/commands';
import type { ReviewView } from '../../api/records';
import type { Plan } from '../../frame/data';
import { Button } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import {
  correctionsText,
  doneEffectKey,
  dropLinks,
  effectKey,
  expiryDays,
  factRows,
  focusIndex,
  handedText,
  keyAction,
  pillKey,
  popUndo,
  pushUndo,
  shareLabelKey,
  similarKey,
  stepFocus,
  type Decision,
  type FactRow,
  type UndoEntry,
} from './factReview';
import { Pill } from './RowParts';
import { messageOf } from './rules';
import './inbox-rows.css';

export interface FactReviewProps {
  // The review views after the Inbox's hidden set.
  reviews: ReviewView[];
  plan: Plan;
  // Asks the Inbox to load its lists again.
  onChanged: () => void;
  // The Inbox was opened at the facts: scroll the section into view.
  focus?: boolean;
}

// Runs of digits in a monospaced face.
function digitsMono(text: string): ReactNode {
  return text.split(/(\d+)/).map((part, i) => (i % 2 ? <span key={i} className="qvx-n">{part}</span> : <Fragment key={i}>{part}</Fragment>));
}

export function FactReview({ reviews, plan, onChanged, focus = false }: FactReviewProps) {
  const { t } = useI18n();
  const rows = factRows(reviews);
  const [focused, setFocused] = useState<string | null>(null);
  const [stack, setStack] = useState<UndoEntry[]>([]);
  const [batch, setBatch] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);
  const section = useRef<HTMLElement>(null);
  const summary = useCommand(() => (plan === 'org' ? desktopFactsOverview().then((o) => o?.summary ?? null, () => null) : Promise.resolve(null)), [plan]);

  useEffect(() => {
    if (focus) section.current?.scrollIntoView?.({ block: 'start' });
  }, [focus]);

  // Every action waits for the one before it; success reloads the Inbox.
  const run = async (action: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      await action();
      onChanged();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const at = focusIndex(rows, focused);
  const decide = (row: FactRow, d: Decision) =>
    run(async () => {
      await decideSessionFact(row.id, row.fact.key, d);
      setStack((s) => pushUndo(s, { type: 'fact', id: row.id, key: row.fact.key }));
      const from = rows.findIndex((r) => r.rowKey === row.rowKey);
      setFocused(rows[stepFocus(rows, from, 1)]?.rowKey ?? row.rowKey);
    });
  const undoLast = () => {
    const [last, rest] = popUndo(stack);
    if (!last) return;
    void run(async () => {
      if (last.type === 'fact') await undoSessionFact(last.id, last.key);
      else {
        await undoSessionBatch(last.batch);
        setBatch(null);
      }
      setStack(rest);
    });
  };
  const keepAll = () =>
    run(async () => {
      const r = await keepAllSessionFacts();
      setStack((s) => pushUndo(s, { type: 'batch', batch: r.batch }));
      setBatch(r.batch);
    });
  const undoBatch = (id: string) =>
    run(async () => {
      await undoSessionBatch(id);
      setBatch(null);
    });

  // The Shell keeps this pane mounted behind other tabs: keys count only
  // while the list is displayed.
  usePageKeys(
    (e) => {
      // An empty list is not displayed, so it takes no keys.
      const action = rows.length > 0 ? keyAction(e) : null;
      if (!action) return;
      e.preventDefault();
      if (busy) return;
      if (action === 'next' || action === 'prev') {
        const to = stepFocus(rows, at, action === 'next' ? 1 : -1);
        if (rows[to]) setFocused(rows[to].rowKey);
        return;
      }
      if (action === 'undo') return undoLast();
      const row = rows[at];
      if (row && !row.fact.decision) void decide(row, action);
    },
    { shownWith: section },
  );

  if (rows.length === 0) return null;
  const undecided = rows.filter((r) => !r.fact.decision).length;
  const days = expiryDays(rows);

  return (
    <section ref={section} data-testid="fact-review">
      <Group justify="space-between" mb={4}>
        <Text fw={700}>{t(plan === 'anon' ? 'inbox.facts.titleAnon' : 'inbox.facts.titleTeam')}</Text>
        {days !== null ? <Text size="xs" c="dimmed" data-testid="fact-expiry">{t('inbox.facts.expires', { days })}</Text> : null}
      </Group>
      <Text size="sm" c="dimmed">{t(plan === 'org' ? 'inbox.facts.noteOrg' : 'inbox.facts.note')}</Text>
      {plan === 'org' && summary.value ? <Text size="sm" data-testid="fact-handed">{digitsMono(handedText(summary.value, t))}</Text> : null}
      <Text size="xs" c="dimmed">{t(plan === 'anon' ? 'inbox.facts.keysAnon' : 'inbox.facts.keysTeam')}</Text>
      {error ? <Text size="xs" c="red" data-testid="fact-error">{t('common.error', { message: error })}</Text> : null}
      <div className="qvx-fact-rows">
        {rows.map((row, i) => {
          const f = row.fact;
          const d = f.decision?.decision ?? null;
          const similar = similarKey(f, plan);
          const focusedRow = i === at && !d;
          return (
            <div
              key={row.rowKey}
              className={`qvx-curation-row${focusedRow ? ' is-focused' : ''}${d ? ' is-decided' : ''}`}
              onClick={() => !d && setFocused(row.rowKey)}
              data-testid="fact-row"
              data-key={row.rowKey}
              data-focused={focusedRow ? '1' : '0'}
            >
              <Text size="sm" fw={600}>{f.statement}</Text>
              {f.quote ? <Text size="sm" c="dimmed">{t('common.quote', { text: f.quote })}</Text> : null}
              <Text size="xs" c="dimmed">{`${row.project} · ${f.source || t('inbox.facts.session')}`}</Text>
              {similar ? <Text size="xs" data-testid="fact-similar">{t(similar)}</Text> : null}
              {f.corrects.length > 0 ? (
                <Text size="xs" data-testid="fact-corrects">
                  {correctionsText(f.corrects, plan, t)}
                  {!d
                    ? dropLinks(f.corrects, t).map((l) => (
                        <Tooltip key={l.card} label={t('inbox.corrects.dropEffect')} multiline maw={320}>
                          <Anchor component="button" size="xs" ml={6} disabled={busy} onClick={() => void run(() => dropFactCorrection(row.id, f.key, l.card).then(() => {}))} data-testid="fact-drop">
                            {l.label}
                          </Anchor>
                        </Tooltip>
                      ))
                    : null}
                </Text>
              ) : null}
              <div className="qvx-curation-actions">
                {d ? (
                  <>
                    <Pill on={d === 'share'}>{t(pillKey(d, plan, row.shared))}</Pill>
                    <Text size="xs" c="dimmed" component="span" className="qvx-row-note">{t(doneEffectKey(d, plan, row.shared))}</Text>
                    <Anchor component="button" size="xs" disabled={busy} onClick={() => void run(() => undoSessionFact(row.id, f.key).then(() => {}))} data-testid="fact-undo">
                      {t('common.undo')}
                    </Anchor>
                  </>
                ) : (
                  <>
                    {(['share', 'keep', 'reject'] as const).map((choice) => (
                      <Tooltip key={choice} label={t(effectKey(choice, plan, row.shared))} multiline maw={320}>
                        <Button size="xs" primary={choice === 'share'} disabled={busy} onClick={() => void decide(row, choice)} data-testid={`fact-${choice}`}>
                          {t(choice === 'share' ? shareLabelKey(plan) : choice === 'keep' ? 'inbox.facts.keep' : 'inbox.facts.reject')}
                        </Button>
                      </Tooltip>
                    ))}
                    {focusedRow ? (
                      <Text size="xs" c="dimmed" component="span" className="qvx-row-note">{`${t(shareLabelKey(plan))}: ${t(effectKey('share', plan, row.shared))}`}</Text>
                    ) : null}
                  </>
                )}
              </div>
            </div>
          );
        })}
      </div>
      <div className="qvx-curation-actions" data-testid="fact-keep-all-line">
        {batch ? (
          <>
            <Pill>{t('inbox.facts.allKept')}</Pill>
            <Anchor component="button" size="xs" disabled={busy} onClick={() => void undoBatch(batch)} data-testid="fact-batch-undo">
              {t('common.undo')}
            </Anchor>
          </>
        ) : undecided > 1 ? (
          <>
            <Button size="xs" disabled={busy} onClick={() => void keepAll()} data-testid="fact-keep-all">{t('inbox.facts.keepAll')}</Button>
            <Text size="xs" c="dimmed" component="span" className="qvx-row-note">{t('inbox.facts.keepAllEffect')}</Text>
          </>
        ) : null}
      </div>
    </section>
  );
}
