// The Inbox: everything that waits for the user, loaded together on every
// refresh. What was decided before the screen opened stays out of sight
// for the whole visit; what is decided while it is open stays, with its
// undo, until the user leaves.
import { Anchor, Stack, Text, Title, Group } from '@mantine/core';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import type { NewsItem, ReturnedItem } from '../../api/records';
import type { ScreenProps } from '../../frame/types';
import { PageHeader } from '../../kit';
import { InboxDecisions, useOpenDecisionCount } from '../decisions/InboxDecisions';
import { ReportSections, useWaitingReportCount } from '../reports/ReportSections';
import { accountPlan } from '../../kit/account';
import { FactReview } from './FactReview';
import { factRows } from './factReview';
import { addReadHere, addResolved, EMPTY_INBOX, fetchInbox, headerCount, newsRows, takeAnswers, type InboxState, type ResolvedProposal } from './inbox';
import { JournalCard } from './JournalCard';
import { KeptFactRow, type KeptFact } from './KeptFactRow';
import { MemoryProposalCard, ResolvedProposalRow } from './MemoryProposalCard';
import { NewsSection } from './NewsSection';
import { offeredProjects } from './notes';
import { NotesSection } from './NotesSection';
import { ReturnedRow } from './ReturnedRow';
import { factReturns, fixRequests, workCards } from './rules';
import { SuggestionCard } from './SuggestionCard';

function Section({ title, hint, testId, children }: { title: string; hint: string; testId: string; children: ReactNode }) {
  return (
    <Stack gap="xs" data-testid={testId}>
      <Group justify="space-between" align="baseline" wrap="nowrap">
        <Title order={3} size="h5">{title}</Title>
        <Text size="xs" c="dimmed">{hint}</Text>
      </Group>
      {children}
    </Stack>
  );
}

// The lists, reloaded on the refresh token and after every row's action;
// only the newest load's answers are taken.
function useInboxLists(refreshToken: number, plan: ReturnType<typeof accountPlan>) {
  const [state, setState] = useState<InboxState>(EMPTY_INBOX);
  const newest = useRef(0);
  const planRef = useRef(plan);
  planRef.current = plan;
  const reload = useCallback(async () => {
    const mine = ++newest.current;
    const answers = await fetchInbox(planRef.current);
    if (mine === newest.current) setState((prev) => takeAnswers(prev, answers));
  }, []);
  useEffect(() => {
    void reload();
    return () => {
      newest.current++;
    };
  }, [refreshToken, reload]);
  return { state, reload };
}

export function InboxScreen({ view, refreshToken, identity, actions }: ScreenProps) {
  const { t, rich } = useI18n();
  const plan = accountPlan(identity);
  const { state, reload } = useInboxLists(refreshToken, plan);
  const reloadNow = useCallback(() => void reload(), [reload]);
  const waitingReports = useWaitingReportCount(refreshToken);
  const openDecisions = useOpenDecisionCount(refreshToken);
  const [resolved, setResolved] = useState<ResolvedProposal[]>([]);
  const [kept, setKept] = useState<KeptFact[]>([]);
  const [readHere, setReadHere] = useState<NewsItem[]>([]);

  if (!state.loaded) {
    return (
      <Stack gap="md" p="lg" maw={900} data-testid="view-inbox">
        <Text c="dimmed" data-testid="inbox-loading">{t('inbox.loading')}</Text>
      </Stack>
    );
  }

  const resolvedIds = new Set(resolved.map((r) => r.proposal.session_id));
  const proposals = state.proposals.filter((p) => !resolvedIds.has(p.session_id));
  const cards = workCards(state.reviews);
  const fixes = fixRequests(state.returned);
  const facts = factReturns(state.returned);
  const count = headerCount({ ...state, proposals }, waitingReports, openDecisions);
  const showWork = cards.length > 0 || proposals.length > 0 || resolved.length > 0 || fixes.length > 0;
  const showReturned = facts.length > 0 || kept.length > 0;
  const news = newsRows(state.news, readHere);
  const showNews = plan !== 'anon' && news.length > 0;
  const showFacts = factRows(state.reviews).length > 0;
  const focusFacts = view.kind === 'inbox' && view.focus === 'facts';

  return (
    <Stack gap="lg" p="lg" maw={900} data-testid="view-inbox">
      <div data-testid="inbox-heading">
        <PageHeader
          title={t('inbox.title')}
          subtitle={<span data-testid="inbox-subtitle">{rich('inbox.subtitle', { count })}</span>}
          right={
            <Anchor component="button" size="sm" onClick={actions.openHistory} data-testid="inbox-history">
              {t('inbox.history')}
            </Anchor>
          }
        />
        {count === 0 ? <Text size="sm" c="dimmed" data-testid="inbox-quiet">{t('inbox.quiet')}</Text> : null}
      </div>
      <ReportSections refreshToken={refreshToken} />
      <InboxDecisions refreshToken={refreshToken} />
      {showWork ? (
        <Section title={t('inbox.work.title')} hint={t('inbox.work.hint')} testId="inbox-work">
          {cards.map((c) =>
            c.type === 'journal' ? (
              <JournalCard key={`j:${c.review.id}`} review={c.review} onChanged={reloadNow} />
            ) : (
              <SuggestionCard key={`s:${c.review.id}:${c.suggestion.index}`} review={c.review} suggestion={c.suggestion} onChanged={reloadNow} />
            ),
          )}
          {proposals.map((p) => (
            <MemoryProposalCard key={`m:${p.session_id}`} proposal={p} onResolved={(r) => setResolved((list) => addResolved(list, r))} onChanged={reloadNow} />
          ))}
          {resolved.map((r) => (
            <ResolvedProposalRow
              key={`r:${r.proposal.session_id}`}
              resolved={r}
              onUndone={(u) => {
                setResolved((list) => list.filter((x) => x.proposal.session_id !== u.proposal.session_id));
                reloadNow();
              }}
            />
          ))}
          {fixes.map((item) => (
            <ReturnedRow key={returnedKey(item)} item={item} onChanged={reloadNow} onOpenFile={actions.openFile} onKept={() => {}} />
          ))}
        </Section>
      ) : null}
      {showReturned ? (
        <Section title={t('inbox.returned.title')} hint={t('inbox.returned.hint')} testId="inbox-returned">
          {facts.map((item) => (
            <ReturnedRow key={returnedKey(item)} item={item} onChanged={reloadNow} onOpenFile={actions.openFile} onKept={(i, file) => setKept((list) => [...list, { item: i, file }])} />
          ))}
          {kept.map((k) => (
            <KeptFactRow
              key={`k:${returnedKey(k.item)}:${k.file}`}
              kept={k}
              onUndone={(u) => {
                setKept((list) => list.filter((x) => x !== u));
                reloadNow();
              }}
            />
          ))}
        </Section>
      ) : null}
      <NotesSection notes={state.notes} projects={offeredProjects(state.folders)} folders={state.folders} plan={plan} onOpenFile={actions.openFile} reload={reloadNow} />
      {showNews ? <NewsSection rows={news} onRead={(item) => setReadHere((list) => addReadHere(list, item))} onChanged={reloadNow} /> : null}
      {showFacts ? <FactReview reviews={state.reviews} plan={plan} onChanged={reloadNow} focus={focusFacts} /> : null}
    </Stack>
  );
}

const returnedKey = (r: ReturnedItem) => `${r.project}\u001f${r.kind}\u001f${r.relPath}\u001f${r.at}`;
