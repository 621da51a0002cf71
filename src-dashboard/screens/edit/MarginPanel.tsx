// The margin panel beside the Edit screen's text: the header, the summary of
// open hints, one row per paragraph with a hint or a phase, and for the
// selected row the candidate and the actions. The panel writes nothing by
// itself: every change goes through a margin command or one of the two
// text operations the screen hands it, and each one can be undone except a
// report already sent to a curator. All texts from documents and the
// knowledge base are shown as plain text.
import { Group, Stack, Text, UnstyledButton } from '@mantine/core';
import { useState, type ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import {
  addComment,
  addDocTask,
  deleteComment,
  knowledgeReportAnswer,
  openLogin,
  saveDocFact,
  undoDocFact,
  undoDocTask,
} from '../../api/commands';
import type { Candidate, Identity, MarginContext, UlvoStatus } from '../../api/records';
import { lastComponent } from '../../frame/paths';
import { AlertBox, Button } from '../../kit';
import { plainText, type Block } from './blocks';
import {
  askName,
  authorIsMe,
  commentAnchor,
  containsCitation,
  factStatement,
  rowLook,
  shareEffect,
  summaryOf,
  type Analysis,
  type Decision,
  type HintItem,
  type Plan,
  type Resolution,
  type Row,
} from './rules';

export interface MarginOps {
  decide(hash: string, d: Decision | null): void;
  addCitation(d: Decision): void;
  dropCitations(candidateId: string): void;
  keep(hash: string, candidateId: string, on: boolean): void;
  // The block's previous text, or null when no block has that hash now.
  insertCitation(hash: string, c: Candidate): string | null;
  // Whether a block holding the candidate's citation was found and restored.
  restoreCitation(c: Candidate, prev: string): boolean;
}

export interface MarginPanelProps {
  file: string;
  identity: Identity | null;
  plan: Plan;
  status: UlvoStatus | null;
  analysis: Analysis;
  context: MarginContext | null;
  rows: Row[];
  blocks: Block[];
  pending: number;
  selected: number | null;
  onSelect: (n: number | null) => void;
  ops: MarginOps;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

type CandidateItem = Extract<HintItem, { candidate: Candidate }>;

export function MarginPanel(props: MarginPanelProps) {
  const { t, locale } = useI18n();
  const { plan, analysis, rows } = props;
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  // One action at a time; a failure shows above the rows and changes nothing.
  const act = async (fn: () => Promise<void>) => {
    if (running) return;
    setRunning(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(t('common.failed', { message: message(e) }));
    } finally {
      setRunning(false);
    }
  };

  const conf = (c: number) => new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(c);
  const quote = (text: string) => t('common.quote', { text });
  const look = (r: Row) => rowLook(r, { plan, quote });
  const summary = summaryOf(rows);
  const analysing = analysis.mode === 'ulvo' && !analysis.quiet;
  const header = {
    eyebrow: t(plan === 'org' ? 'margin.header.eyebrowOrg' : 'margin.header.eyebrow'),
    title: t(analysis.mode === 'ulvo' ? 'margin.header.titleUlvo' : analysis.mode === 'agent' ? 'margin.header.titleAgent' : 'margin.header.titleOff'),
    desc: t(
      analysis.mode === 'agent'
        ? 'margin.header.descAgent'
        : analysis.mode === 'off'
          ? 'margin.header.descOff'
          : plan === 'org'
            ? 'margin.header.descOrg'
            : plan === 'free'
              ? 'margin.header.descFree'
              : 'margin.header.descPersonal',
    ),
  };

  return (
    <aside className="qvx-margin" data-testid="margin-panel" aria-busy={running}>
      <div className="qvx-margin-head">
        <Text size="xs" c="dimmed" tt="uppercase">
          {header.eyebrow}
        </Text>
        <Text fw={600}>{header.title}</Text>
        <Text size="xs" c="dimmed">
          {header.desc}
        </Text>
      </div>
      {summary.length ? (
        <div className="qvx-margin-summary" data-testid="margin-summary">
          <Text size="xs" fw={600}>
            {t('marginView.summary')}
          </Text>
          <Group gap={4}>
            {summary.map((s) => (
              <span key={s.kind} className={`qvx-margin-pill tone-${s.tone}`}>
                {t(`margin.summary.${s.kind}`, { count: s.count })}
              </span>
            ))}
          </Group>
        </div>
      ) : null}
      {analysing && props.pending > 0 ? (
        <Text size="xs" c="dimmed" data-testid="margin-pending">
          {t('marginView.pending', { count: props.pending })}
        </Text>
      ) : null}
      {error ? (
        <AlertBox tone="red">
          <span data-testid="margin-error">{error}</span>
        </AlertBox>
      ) : null}
      <Stack gap={6}>
        {rows.map((r) => {
          const l = look(r);
          const open = props.selected === r.n;
          return (
            <div key={`${r.n}-${r.phase ?? r.item?.kind}`} className={`qvx-margin-row tone-${l.tone}${open ? ' is-open' : ''}`} data-testid="margin-row" data-n={r.n} data-kind={r.item?.kind ?? r.phase}>
              <UnstyledButton className="qvx-margin-row-head" onClick={() => props.onSelect(open ? null : r.n)} aria-expanded={open}>
                <span className="qvx-margin-n">¶{r.n}</span>
                <span className={`qvx-margin-pill tone-${l.tone}`}>{t(l.pill.key, l.pill.args)}</span>
                <span className="qvx-margin-title">{t(l.title.key, l.title.args)}</span>
              </UnstyledButton>
              {open ? (
                <div className="qvx-margin-detail" data-testid="margin-detail">
                  <Detail {...props} row={r} running={running} act={act} conf={conf} quote={quote} />
                </div>
              ) : null}
            </div>
          );
        })}
      </Stack>
      {plan === 'anon' ? (
        <div className="qvx-margin-anon" data-testid="margin-anon">
          <Text size="xs">{t('marginView.anon')}</Text>
          <Button onClick={() => void act(async () => void (await openLogin()))} disabled={running}>
            {t('marginView.signUp')}
          </Button>
        </div>
      ) : null}
    </aside>
  );
}

interface DetailProps extends MarginPanelProps {
  row: Row;
  running: boolean;
  act: (fn: () => Promise<void>) => Promise<void>;
  conf: (c: number) => string;
  quote: (text: string) => string;
}

function Detail(p: DetailProps) {
  const { t } = useI18n();
  const { row, plan, context } = p;
  const item = row.item;
  if (!item) {
    const phase = row.phase ?? 'idle';
    return (
      <Text size="xs">
        {phase === 'idle'
          ? t('margin.phaseText.idle', { n: row.n, org: plan === 'org' ? t('margin.phaseText.idleOrg') : '' })
          : t(`margin.phaseText.${phase}`)}
      </Text>
    );
  }
  const block = p.blocks.find((b) => b.n === row.n) ?? null;
  return (
    <Stack gap={6}>
      {'candidate' in item ? <CandidateBox c={item.candidate} /> : null}
      {row.resolution ? <Resolved {...p} item={item} resolution={row.resolution} /> : <Actions {...p} item={item} block={block} context={context} />}
    </Stack>
  );
}

// The back end names a note's origin in Polish ("z sesji", "z dokumentu"):
// shown in the page's language.
const ORIGIN_KEY: Record<string, string> = { 'z sesji': 'margin.originSession', 'z dokumentu': 'margin.originDoc' };

function CandidateBox({ c }: { c: Candidate }) {
  const { t, locale } = useI18n();
  const day = (d: string | null) => {
    const m = d ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(d) : null;
    if (!m) return null;
    return new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit', year: 'numeric', timeZone: 'UTC' }).format(new Date(Date.UTC(+m[1], +m[2] - 1, +m[3])));
  };
  const title = c.title && c.title.trim() ? c.title : c.text;
  const meta =
    c.kind === 'note'
      ? [c.author, c.origin && ORIGIN_KEY[c.origin] ? t(ORIGIN_KEY[c.origin]) : c.origin, day(c.date)]
      : [c.approvedBy ? t('margin.approvedBy', { who: c.approvedBy }) : c.governed ? t('margin.governed') : t('margin.inCorpus'), day(c.date)];
  return (
    <div className="qvx-margin-cand" data-testid="margin-candidate">
      <Text size="xs" c="dimmed">
        {c.kind === 'card' ? t('margin.candCard', { id: c.id, source: c.source }) : t('margin.candNote', { source: c.source })}
      </Text>
      <Text size="sm" fw={600}>
        {title}
      </Text>
      {c.text !== title ? <Text size="xs">{c.text}</Text> : null}
      <Text size="xs" c="dimmed">
        {meta.filter((x): x is string => !!x && !!x.trim()).join(' · ')}
      </Text>
    </div>
  );
}

function Actions(p: DetailProps & { item: HintItem; block: Block | null; context: MarginContext | null }) {
  const { t } = useI18n();
  const { item, block, row, plan, context, ops, file, act, running } = p;
  const statement = block ? factStatement(plainText(block.text)) : '';
  const resolve = (resolution: Resolution) => ops.decide(row.hash, { item, resolution });
  const shared = !!context?.shared;
  const btn = (label: string, run: () => Promise<void>, opts: { tooltip?: string; disabled?: boolean; testId?: string; primary?: boolean } = {}) => (
    <Button primary={opts.primary} tooltip={opts.tooltip} disabled={running || opts.disabled} onClick={() => void act(run)} data-testid={opts.testId}>
      {label}
    </Button>
  );
  // Fixing puts the candidate's citation into the paragraph and selects the
  // text before it for the writer to correct.
  const fix = (c: Candidate, kind: 'fixed' | 'cited') => async () => {
    const prev = ops.insertCitation(row.hash, c);
    if (prev === null) throw new Error(t('marginView.changed'));
    ops.addCitation({ item, resolution: { kind, prev } });
  };

  switch (item.kind) {
    case 'conflict': {
      const c = item.candidate;
      const canReport = c.collectionId !== null || !!context?.project;
      const report = async () => {
        if (c.collectionId !== null && statement.trim()) {
          const title = c.title?.trim() ? c.title : '';
          const reportId = await knowledgeReportAnswer({
            collectionId: c.collectionId,
            messageId: null,
            conversationId: null,
            question: statement,
            answer: title && title !== c.text ? `${title}. ${c.text}` : c.text,
            cardIds: [c.id],
            kind: 'outdated',
            comment: t('margin.reportComment', { path: context?.relPath || lastComponent(file), n: row.n, id: c.id, conf: p.conf(item.confidence) }),
            confidence: null,
          });
          ops.keep(row.hash, c.id, true);
          resolve({ kind: 'sent', reportId });
        } else {
          const fact = await saveDocFact(file, statement, row.n, 'share', c.id);
          resolve({ kind: 'reported', name: fact.file, hash: fact.hash, shared });
        }
      };
      return (
        <>
          <Text size="xs" fw={600}>
            {t('marginView.why')}
          </Text>
          <Text size="xs">{t('marginView.whyConflict')}</Text>
          <Text size="xs" c="dimmed">
            {t('marginView.confConflict', { conf: p.conf(item.confidence) })}
          </Text>
          <Group gap={4}>
            {btn(t('marginView.fixCard'), fix(c, 'fixed'), { tooltip: t('marginView.fixCardTitle'), primary: true, testId: 'margin-fix' })}
            {btn(t('marginView.report'), report, {
              disabled: !canReport,
              testId: 'margin-report',
              tooltip: t(c.collectionId !== null ? 'marginView.reportSentTitle' : shared ? 'marginView.reportSharedTitle' : 'marginView.reportLocalTitle'),
            })}
            {btn(
              t('marginView.keep'),
              async () => {
                ops.keep(row.hash, c.id, true);
                resolve({ kind: 'kept' });
              },
              { tooltip: t('marginView.keepTitle'), testId: 'margin-keep' },
            )}
          </Group>
          <Text size="xs" c="dimmed">
            {t('marginView.fixHint')}
            {c.collectionId !== null ? t('marginView.fixHintSent') : ''}
          </Text>
        </>
      );
    }
    case 'note': {
      const c = item.candidate;
      const who = c.author ? askName(c.author) : '';
      const canAsk = !!p.identity && !!context?.project && !!who && !authorIsMe(c.author, p.identity);
      const ask = async () => {
        const text = t('marginView.askComment', { who, source: c.source, quote: p.quote(c.text) });
        const comment = await addComment(file, text, commentAnchor(block ? plainText(block.text) : ''));
        resolve({ kind: 'asked', commentId: comment.id, who });
      };
      return (
        <>
          <Text size="xs">{t('marginView.noteDiffers', { conf: p.conf(item.confidence), ask: c.author?.trim() ? t('marginView.noteAsk') : '' })}</Text>
          <Group gap={4}>
            {btn(t('marginView.fixNote'), fix(c, 'fixed'), { tooltip: t('marginView.fixNoteTitle'), primary: true, testId: 'margin-fix' })}
            {canAsk ? btn(t('marginView.ask'), ask, { testId: 'margin-ask' }) : null}
          </Group>
        </>
      );
    }
    case 'agrees': {
      const c = item.candidate;
      if (block && containsCitation(block.text, c)) return <Text size="xs">{t('marginView.citeIn', { id: c.id })}</Text>;
      return (
        <>
          <Group gap={4}>{btn(t('marginView.cite', { id: c.id }), fix(c, 'cited'), { primary: true, testId: 'margin-cite' })}</Group>
          <Text size="xs" c="dimmed">
            {t('marginView.citeEffect')}
          </Text>
        </>
      );
    }
    case 'unchecked':
      return <Text size="xs">{t('marginView.unchecked', { conf: p.conf(item.confidence) })}</Text>;
    case 'fact': {
      if (!context?.project) return <Text size="xs">{t('marginView.notInProject')}</Text>;
      const save = (decision: 'keep' | 'share') => async () => {
        const fact = await saveDocFact(file, item.statement, row.n, decision, null);
        resolve({ kind: 'saved', decision, name: fact.file, hash: fact.hash, shared });
      };
      const effect = (decision: 'keep' | 'share') => t(`inbox.effect.${shareEffect(decision, plan, shared)}`);
      const shareLabel = t(plan === 'anon' ? 'inbox.share.anon' : 'inbox.share.team');
      return (
        <>
          <div className="qvx-margin-proposal">
            <Text size="xs" c="dimmed">
              {t('marginView.factProposal')}
            </Text>
            <Text size="sm">{item.statement}</Text>
            <Text size="xs" c="dimmed">
              {t('marginView.factSource', { n: row.n })}
            </Text>
          </div>
          <Group gap={4}>
            {btn(shareLabel, save('share'), { primary: true, tooltip: effect('share'), testId: 'margin-share' })}
            {plan !== 'anon' ? btn(t('marginView.keepMine'), save('keep'), { tooltip: effect('keep'), testId: 'margin-keep-fact' }) : null}
          </Group>
          <Text size="xs" c="dimmed">
            {t('marginView.shareEffect', { label: shareLabel, effect: effect('share') })}
          </Text>
        </>
      );
    }
    case 'task': {
      const add = async () => {
        const added = await addDocTask(file, item.text);
        resolve({ kind: 'added', line: added.line, text: added.text });
      };
      return (
        <>
          <Text size="xs">{t('marginView.taskAsk', { quote: p.quote(item.text), who: t(context?.shared ? 'marginView.taskShared' : 'marginView.taskLocal') })}</Text>
          {context?.hasTasks ? (
            <Group gap={4}>{btn(t('marginView.addTask'), add, { primary: true, testId: 'margin-add-task' })}</Group>
          ) : (
            <Text size="xs" c="dimmed">
              {t('marginView.noTasks')}
            </Text>
          )}
        </>
      );
    }
    case 'opinion':
      return <Text size="xs">{t('marginView.opinion')}</Text>;
  }
}

function Resolved(p: DetailProps & { item: HintItem; resolution: Resolution }) {
  const { t } = useI18n();
  const { item, resolution: res, row, ops, file, plan } = p;
  const cand = 'candidate' in item ? (item as CandidateItem).candidate : null;
  let text: ReactNode;
  switch (res.kind) {
    case 'fixed':
      text = cand?.kind === 'note' ? t('margin.resolution.fixedNote') : t('margin.resolution.fixedCard', { id: cand?.id });
      break;
    case 'cited':
      text = t('margin.resolution.cited', { id: cand?.id });
      break;
    case 'reported':
      text = t(res.shared ? 'margin.resolution.reportedShared' : 'margin.resolution.reportedLocal');
      break;
    case 'sent':
      text = t('margin.resolution.sent');
      break;
    case 'kept':
      text = t('margin.resolution.kept');
      break;
    case 'asked':
      text = t('margin.resolution.asked', { who: res.who });
      break;
    case 'saved':
      text = t(`inbox.doneEffect.${shareEffect(res.decision, plan, res.shared)}`);
      break;
    case 'added':
      text = t('margin.resolution.added', { line: res.line });
      break;
  }
  const undo = async () => {
    switch (res.kind) {
      case 'fixed':
      case 'cited':
        if (!cand || !ops.restoreCitation(cand, res.prev)) throw new Error(t('marginView.citeGone'));
        ops.dropCitations(cand.id);
        break;
      case 'reported':
        await undoDocFact(file, res.name, 'share', res.hash);
        break;
      case 'saved':
        await undoDocFact(file, res.name, res.decision, res.hash);
        break;
      case 'kept':
        if (cand) ops.keep(row.hash, cand.id, false);
        break;
      case 'asked':
        await deleteComment(file, res.commentId);
        break;
      case 'added':
        await undoDocTask(file, res.line, res.text);
        break;
      case 'sent':
        return;
    }
    ops.decide(row.hash, null);
  };
  return (
    <div className="qvx-margin-resolved" data-testid="margin-resolved">
      <Text size="xs">{text}</Text>
      {res.kind !== 'sent' ? (
        <Button onClick={() => void p.act(undo)} disabled={p.running} data-testid="margin-undo">
          {t('common.undo')}
        </Button>
      ) : null}
    </div>
  );
}
