// Today's background section: what the user waits on, what happened since
// the last visit (with the facts ready to share) and the ways back to the
// last session, file and knowledge source. Nothing to show, no section.
import { Group, Stack, Text, Tooltip, UnstyledButton } from '@mantine/core';
import type { ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import type { Collection, DailyOverview, DayItem } from '../../api/records';
import { lastComponentOfAny } from '../../frame/paths';
import { readJsonPref, readPref, PREF } from '../../frame/prefs';
import type { FrameActions } from '../../frame/types';
import { Button } from '../../kit';
import { relativeTime } from '../../kit/time';
import { iconOf, shortDate, shortStamp } from './model';

export interface TodayBackgroundProps {
  waiting: DayItem[];
  since: DayItem[];
  overview: Pick<DailyOverview, 'shareable_facts' | 'shareable_projects'>;
  // When the last digest ran (seconds), if it ever did.
  lastDigestSecs: number | null | undefined;
  collections: Collection[];
  actions: Pick<FrameActions, 'openInbox' | 'openAgent' | 'openFile' | 'openKnowledge'>;
  onOpen: (item: DayItem, asFile?: boolean) => void;
}

interface LastAgent {
  cwd: string;
  label: string;
  tool: string;
}

function lastAgent(): LastAgent | null {
  try {
    const v = readJsonPref(PREF.lastAgent) as Partial<LastAgent> | null;
    return v && typeof v.cwd === 'string' ? { cwd: v.cwd, label: String(v.label ?? ''), tool: String(v.tool ?? '') } : null;
  } catch {
    return null;
  }
}

function safePref(key: string): string | null {
  try {
    return readPref(key);
  } catch {
    return null;
  }
}

export function TodayBackground({ waiting, since, overview: o, lastDigestSecs, collections, actions, onOpen }: TodayBackgroundProps) {
  const { t, rich, locale } = useI18n();
  const agent = lastAgent();
  const lastFile = safePref(PREF.lastFile);
  const source = collections[0] ?? null;

  const factsRow =
    o.shareable_facts > 0 ? (
      <UnstyledButton className="qvx-today-row" onClick={() => actions.openInbox('facts')} data-testid="today-facts">
        <span className="qvx-today-icon" aria-hidden>◆</span>
        <span className="qvx-today-main">
          <span className="qvx-today-title">{rich('today.facts', { count: o.shareable_facts })}</span>
          <Text size="xs" c="dimmed" component="span">
            {o.shareable_projects.join(', ')}
            {lastDigestSecs ? t('today.factsDigest', { when: relativeTime(lastDigestSecs) }) : ''}
            {t('today.factsNothing')}
          </Text>
        </span>
      </UnstyledButton>
    ) : null;

  const backChips: ReactNode[] = [];
  if (agent)
    backChips.push(
      <Tooltip key="agent" label={t('today.sessionHint')}>
        <Button size="xs" onClick={() => actions.openAgent({ cwd: agent.cwd, label: agent.label, tool: agent.tool === 'codex' ? 'codex' : 'claude' })} data-testid="today-back-agent">
          {`${t('today.session')}${agent.tool === 'codex' ? ' Codex' : ' Claude'} · ${agent.label}`}
        </Button>
      </Tooltip>,
    );
  if (lastFile)
    backChips.push(
      <Tooltip key="file" label={t('today.fileHint')}>
        <Button size="xs" onClick={() => actions.openFile(lastFile)} data-testid="today-back-file">
          {lastComponentOfAny(lastFile)}
        </Button>
      </Tooltip>,
    );
  if (source)
    backChips.push(
      <Tooltip key="source" label={t('today.sourceHint')}>
        <Button size="xs" onClick={() => actions.openKnowledge(source)} data-testid="today-back-source">
          {t('today.source', { name: source.name })}
        </Button>
      </Tooltip>,
    );
  if (waiting.length === 0 && since.length === 0 && factsRow === null && backChips.length === 0) return null;

  return (
    <section data-testid="today-background">
      <Text fw={700} mb="xs">{t('today.background')}</Text>
      {waiting.length > 0 ? (
        <Stack gap={2} mb="sm" data-testid="today-waiting">
          <Text size="sm" c="dimmed">{t('today.waitingOn')}</Text>
          {waiting.map((item) => (
            <UnstyledButton key={item.key} className="qvx-today-row" onClick={() => onOpen(item, true)}>
              <span className="qvx-today-main">
                <span className="qvx-today-title">{item.title}</span>
                <Text size="xs" c="dimmed" component="span">{item.project}</Text>
              </span>
              {item.date ? <Text size="xs" c="dimmed" component="span">{t('today.since', { date: shortDate(item.date, locale) })}</Text> : null}
            </UnstyledButton>
          ))}
        </Stack>
      ) : null}
      {since.length > 0 || factsRow ? (
        <Stack gap={2} mb="sm" data-testid="today-since">
          <Text size="sm" c="dimmed">{t('today.sinceLast')}</Text>
          {since.map((item) => (
            <UnstyledButton key={item.key} className="qvx-today-row" onClick={() => onOpen(item)} data-testid="today-since-item">
              <span className="qvx-today-icon" aria-hidden>{iconOf(item.kind)}</span>
              <span className="qvx-today-main">
                <span className="qvx-today-title">{item.title}</span>
                <Text size="xs" c="dimmed" component="span">
                  {item.project}
                  {item.meta ? ` · ${item.meta}` : ''}
                </Text>
              </span>
              {item.ts ? <Text size="xs" c="dimmed" component="span">{shortStamp(item.ts * 1000, locale)}</Text> : null}
            </UnstyledButton>
          ))}
          {factsRow}
        </Stack>
      ) : null}
      {backChips.length > 0 ? (
        <div data-testid="today-back">
          <Text size="sm" c="dimmed">{t('today.backToWork')}</Text>
          <Group gap="xs" mt={4}>{backChips}</Group>
        </div>
      ) : null}
    </section>
  );
}
