// One topic of the Observations screen: its title, quote and status line,
// the known-blocker proposal for one of its projects, and its sessions.
import { Anchor, Group, NativeSelect, Stack, Text, Textarea } from '@mantine/core';
import { useState } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { appendProjectBlocker, undoProjectBlocker } from '../../api/commands';
import type { BlockerReceipt, FrictionEntry } from '../../api/records';
import { Button, StatusBadge } from '../../kit';
import { relativeTime } from '../../kit/time';
import { chosenProject, eligibleProjects, localStamp, proposalLine, sessionGroups, type SessionGroup, type Topic } from './model';

type T = (key: string, args?: Record<string, unknown>) => string;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// A category or surface without a label shows as it is.
export function label(t: T, group: 'category' | 'surface', value: string): string {
  const key = `friction.${group}.${value}`;
  const text = t(key);
  return text === key ? value : text;
}

export interface Blockers {
  names: string[];
  shared: Set<string>;
  receipt: BlockerReceipt | undefined;
  setReceipt: (r: BlockerReceipt | undefined) => void;
  picked: string | undefined;
  setPicked: (project: string) => void;
}

export function TopicRow({ topic, blockers }: { topic: Topic; blockers: Blockers }) {
  const { t, rich } = useI18n();
  const [open, setOpen] = useState(false);
  const eligible = eligibleProjects(topic, blockers.names);
  return (
    <div className="qvx-friction-topic" data-testid="friction-topic" data-topic-key={topic.key}>
      <Group justify="space-between" wrap="nowrap" gap="sm">
        <Text size="sm" fw={600} data-testid="friction-topic-title">
          {topic.title}
        </Text>
        <Text size="sm" className="qvx-friction-mono">
          {topic.count}×
        </Text>
      </Group>
      {topic.quote ? (
        <Text size="sm" fs="italic" data-testid="friction-topic-quote">
          {t('common.quote', { text: topic.quote })}
        </Text>
      ) : null}
      <Text size="xs" c="dimmed" data-testid="friction-topic-status">
        {rich('friction.sessions', { count: topic.sessions })}
        {topic.projects.length > 0 ? t('friction.projects', { count: topic.projects.length }) : null}
        {' · '}
        {label(t, 'category', topic.category)}
        {topic.tool ? ` · ${topic.tool}` : null}
        {t('friction.lastSeen', { when: relativeTime(topic.latestTs) })}
        {' · '}
        <Anchor component="button" size="xs" onClick={() => setOpen(!open)} data-testid="friction-toggle-sessions">
          {open ? t('friction.hideSessions') : t('friction.showSessions')}
        </Anchor>
      </Text>
      <BlockerProposal topic={topic} eligible={eligible} blockers={blockers} />
      {open ? <SessionList entries={topic.entries} /> : null}
    </div>
  );
}

function BlockerProposal({ topic, eligible, blockers }: { topic: Topic; eligible: string[]; blockers: Blockers }) {
  const { t } = useI18n();
  const [edit, setEdit] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { receipt } = blockers;
  const project = chosenProject(eligible, blockers.picked);

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(t('common.error', { message: message(e) }));
    } finally {
      setBusy(false);
    }
  };

  const failure = error ? (
    <Text size="xs" c="red" data-testid="friction-blocker-error">
      {error}
    </Text>
  ) : null;

  if (receipt) {
    return (
      <Stack gap={4} mt={6}>
        <Group gap="xs">
          <StatusBadge tone="green">{t('friction.appended')}</StatusBadge>
          <Anchor
            component="button"
            size="xs"
            disabled={busy}
            onClick={() => void act(async () => {
              await undoProjectBlocker(receipt);
              blockers.setReceipt(undefined);
            })}
            data-testid="friction-blocker-undo"
          >
            {t('common.undo')}
          </Anchor>
          <Text size="xs" c="dimmed">
            {t('friction.undoAppended', { project: receipt.project })}
          </Text>
        </Group>
        {failure}
      </Stack>
    );
  }
  if (project === null) return null;

  const text = edit ?? proposalLine(topic);
  return (
    <Stack gap={4} mt={6} data-testid="friction-proposal">
      <Text size="xs" c="dimmed">
        {t('friction.proposal')}
      </Text>
      <Textarea size="sm" rows={2} value={text} onChange={(ev) => setEdit(ev.currentTarget.value)} data-testid="friction-proposal-text" />
      <Group gap="xs">
        {eligible.length > 1 ? (
          <NativeSelect
            size="xs"
            aria-label={t('common.project')}
            value={project}
            onChange={(ev) => blockers.setPicked(ev.currentTarget.value)}
            data={eligible}
            data-testid="friction-proposal-project"
          />
        ) : null}
        <Button
          disabled={busy || text.trim() === ''}
          onClick={() => void act(async () => blockers.setReceipt(await appendProjectBlocker(project, text.trim())))}
          data-testid="friction-append"
        >
          {t('friction.append')}
        </Button>
        <Text size="xs" c="dimmed">
          {t(blockers.shared.has(project) ? 'friction.appendShared' : 'friction.appendLocal', { project })}
        </Text>
      </Group>
      {failure}
    </Stack>
  );
}

function SessionList({ entries }: { entries: FrictionEntry[] }) {
  return (
    <Stack gap={4} mt={6} className="qvx-friction-sessions" data-testid="friction-sessions">
      {sessionGroups(entries).map((g) => (
        <SessionRow key={g.sid} group={g} />
      ))}
    </Stack>
  );
}

function SessionRow({ group }: { group: SessionGroup }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  return (
    <div data-testid="friction-session" data-sid={group.sid}>
      <Group gap="xs" wrap="nowrap">
        <Text size="xs" className="qvx-friction-mono">
          {localStamp(group.ts)}
        </Text>
        <Text size="xs">{group.project ?? t('friction.outsideProject')}</Text>
        <Text size="xs" className="qvx-friction-mono">
          {group.count}×
        </Text>
        <Anchor component="button" size="xs" onClick={() => setOpen(!open)} data-testid="friction-toggle-entries">
          {open ? t('friction.collapse') : t('friction.entries')}
        </Anchor>
        {group.quote ? (
          <Text size="xs" c="dimmed" truncate="end">
            {t('common.quote', { text: group.quote })}
          </Text>
        ) : null}
      </Group>
      {open ? group.entries.map((e, i) => <EntryRow key={i} entry={e} />) : null}
    </div>
  );
}

function EntryRow({ entry }: { entry: FrictionEntry }) {
  const { t } = useI18n();
  const [shown, setShown] = useState(false);
  const evidence = typeof entry.evidence === 'string' && entry.evidence.trim() !== '' ? entry.evidence : null;
  const meta = [label(t, 'surface', entry.surface), entry.project, entry.tool, relativeTime(entry.ts)].filter((p) => p).join(' · ');
  return (
    <div className="qvx-friction-entry" data-testid="friction-entry">
      <div
        className={evidence ? 'qvx-friction-entry-row is-clickable' : 'qvx-friction-entry-row'}
        onClick={evidence ? () => setShown(!shown) : undefined}
        title={evidence ? t(shown ? 'friction.hideDetails' : 'friction.showDetails') : undefined}
        data-testid="friction-entry-row"
      >
        <StatusBadge tone="gray">{label(t, 'category', entry.category)}</StatusBadge>
        <Text size="xs" truncate="end" className="qvx-friction-grow">
          {entry.description}
        </Text>
        <Text size="xs" c="dimmed" className="qvx-friction-meta">
          {meta}
        </Text>
      </div>
      {evidence && shown ? (
        <pre className="qvx-friction-evidence" data-testid="friction-evidence">
          {evidence}
        </pre>
      ) : null}
    </div>
  );
}
