// A finished session's journal proposal: its title, topics, decisions,
// summary and status editable before it goes to journal.md, its files
// shown as they are; and, once decided, the row that can undo it.
import { Anchor, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { applyMemoryProposal, rejectMemoryProposal, undoMemoryProposal } from '../../api/commands';
import type { JournalProposal } from '../../api/records';
import { Button, SelectField, TextArea, TextField } from '../../kit';
import { ErrorLine, KindLine, Note, Pill } from './RowParts';
import { splitLines, splitTopics, type ResolvedProposal } from './inbox';
import { useRowAction } from './useRowAction';

function createdText(secs: number, locale: string): string {
  if (!Number.isFinite(secs) || secs <= 0) return '';
  return new Date(secs * 1000).toLocaleString(locale, { day: 'numeric', month: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export interface MemoryProposalCardProps {
  proposal: JournalProposal;
  // After a successful accept or reject, before the Inbox reloads.
  onResolved: (r: ResolvedProposal) => void;
  onChanged: () => void;
}

export function MemoryProposalCard({ proposal: p, onResolved, onChanged }: MemoryProposalCardProps) {
  const { t, locale } = useI18n();
  const [title, setTitle] = useState(p.title);
  const [topics, setTopics] = useState(p.topics.join(', '));
  const [decisions, setDecisions] = useState(p.decisions.join('\n'));
  const [body, setBody] = useState(p.body);
  const [status, setStatus] = useState<JournalProposal['status']>(p.status === 'in-progress' ? 'in-progress' : 'completed');
  const row = useRowAction(onChanged);
  const edited = (): JournalProposal => ({ ...p, title, topics: splitTopics(topics), decisions: splitLines(decisions), body, status });
  const accept = () => void row.run(() => applyMemoryProposal(p.session_id, edited()), () => onResolved({ proposal: p, decision: 'accepted' }));
  const reject = () => void row.run(() => rejectMemoryProposal(p.session_id), () => onResolved({ proposal: p, decision: 'rejected' }));
  return (
    <div className="qvx-curation-row" data-testid="memory-card" data-id={p.session_id}>
      <KindLine>
        {[t('journal.eyebrow', { when: createdText(p.created_at, locale) }), p.project ? t('journal.project', { project: p.project }) : ''].filter(Boolean).join(' · ')}
      </KindLine>
      <TextField label={t('journal.title')} value={title} disabled={row.busy} onChange={(e) => setTitle(e.currentTarget.value)} data-testid="memory-title" />
      <TextField label={t('journal.topics')} placeholder={t('journal.topicsPlaceholder')} value={topics} disabled={row.busy} onChange={(e) => setTopics(e.currentTarget.value)} data-testid="memory-topics" />
      <TextArea label={t('journal.decisions')} description={t('journal.decisionsHint')} minRows={2} value={decisions} disabled={row.busy} onChange={(e) => setDecisions(e.currentTarget.value)} data-testid="memory-decisions" />
      <TextArea label={t('journal.summary')} minRows={3} value={body} disabled={row.busy} onChange={(e) => setBody(e.currentTarget.value)} data-testid="memory-body" />
      <SelectField
        label={t('journal.status')}
        value={status}
        disabled={row.busy}
        data={[
          { value: 'completed', label: t('journal.completed') },
          { value: 'in-progress', label: t('journal.inProgress') },
        ]}
        onChange={(v) => setStatus(v === 'in-progress' ? 'in-progress' : 'completed')}
        data-testid="memory-status"
      />
      {p.artifacts.length > 0 ? (
        <Stack gap={0} data-testid="memory-artifacts">
          <Text size="xs" c="dimmed">{t('journal.artifacts')}</Text>
          {p.artifacts.map((a) => (
            <Text key={a} size="xs" className="qvx-mono">{a}</Text>
          ))}
        </Stack>
      ) : null}
      <ErrorLine error={row.error} />
      <div className="qvx-curation-actions">
        <Button size="xs" primary disabled={row.busy} onClick={accept} data-testid="memory-accept">{t('journal.accept')}</Button>
        <Button size="xs" disabled={row.busy} onClick={reject} data-testid="memory-reject">{t('common.reject')}</Button>
        <Note>{t('journal.memoryWhere')}</Note>
      </div>
    </div>
  );
}

export interface ResolvedProposalRowProps {
  resolved: ResolvedProposal;
  // After a successful undo: the row goes and the Inbox reloads.
  onUndone: (r: ResolvedProposal) => void;
}

export function ResolvedProposalRow({ resolved, onUndone }: ResolvedProposalRowProps) {
  const { t } = useI18n();
  const row = useRowAction(() => {});
  const { proposal: p, decision } = resolved;
  return (
    <div className="qvx-curation-row is-decided" data-testid="memory-resolved" data-id={p.session_id}>
      <KindLine>{t('journal.memoryKind', { project: p.project ?? '' })}</KindLine>
      <Text size="sm" fw={600}>{p.title}</Text>
      <ErrorLine error={row.error} />
      <div className="qvx-curation-actions">
        <Pill on={decision === 'accepted'}>{t(decision === 'accepted' ? 'journal.accepted' : 'journal.rejected')}</Pill>
        <Anchor component="button" size="xs" disabled={row.busy} onClick={() => void row.run(() => undoMemoryProposal(p.session_id), () => onUndone(resolved))} data-testid="memory-undo">
          {t('common.undo')}
        </Anchor>
        <Note>{t(decision === 'accepted' ? 'journal.undoAccepted' : 'journal.undoRejected')}</Note>
      </div>
    </div>
  );
}
