import { act, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Reply } from '../../../ui/src/bridge';
import { cleanup, dictionaries, fakeBackEnd, renderWithProviders, settle, type FakeBackEnd } from '../../../ui/src/testing';
import type { Candidate, Identity, MarginContext } from '../../api/records';
import { splitBlocks } from './blocks';
import { MarginPanel, type MarginOps } from './MarginPanel';
import { citationLink, marginRows, withCitation, type Decision, type Plan, type Verdict } from './rules';

const en = dictionaries.en as unknown as {
  margin: { resolution: Record<string, string> };
  common: Record<string, string>;
  errors: Record<string, string>;
  inbox: { share: Record<string, string> };
};
const FILE = '/w/Alpha/docs/plan.md';
const CONTEXT: MarginContext = { project: 'Alpha', projectDir: '/w/Alpha', relPath: 'docs/plan.md', shared: false, hasTasks: true };
const ME: Identity = { id: 7, email: 'ann@example.com', name: 'Ann', team_id: 3, teams: [{ id: 3, name: 'T', slug: 't' }], role: null, groups: [] };

const cand = (over: Partial<Candidate>): Candidate => ({
  id: 'C-1',
  kind: 'card',
  title: 'Launch date',
  text: 'The launch is in June.',
  source: 'Company',
  author: null,
  approvedBy: null,
  governed: false,
  date: '2026-11-02',
  origin: null,
  collectionId: null,
  ...over,
});

let host: HTMLElement;
afterEach(cleanup);
const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const click = (el: HTMLElement | null) => act(async () => el!.click());
const calls = (be: FakeBackEnd, name: string) => be.calls.filter((c) => c.name === name).map((c) => c.args);

// The panel over a document held in memory, with the screen's two text
// operations working on it, and a verdict that gives the one hint wanted.
function Harness({ initial, verdict, plan, identity }: { initial: string; verdict: Verdict; plan: Plan; identity: Identity | null }) {
  const [text, setText] = useState(initial);
  const [decided, setDecided] = useState<Map<string, Decision>>(new Map());
  const [citations, setCitations] = useState<Decision[]>([]);
  const [kept, setKept] = useState<Set<string>>(new Set());
  const blocks = splitBlocks(text);
  const verdicts = new Map(blocks.map((b) => [`${plan}:${b.hash}`, verdict]));
  const analysis = { mode: 'ulvo' as const, quiet: false };
  const rows = marginRows({ blocks, plan, analysis, verdicts, decided, citations, kept, live: null, edited: true });
  const ops: MarginOps = {
    decide: (hash, d) =>
      setDecided((m) => {
        const n = new Map(m);
        if (d) n.set(hash, d);
        else n.delete(hash);
        return n;
      }),
    addCitation: (d) => setCitations((l) => [...l, d]),
    dropCitations: (id) => setCitations((l) => l.filter((d) => !('candidate' in d.item) || d.item.candidate.id !== id)),
    keep: (hash, id, on) =>
      setKept((s) => {
        const n = new Set(s);
        if (on) n.add(`${hash}:${id}`);
        else n.delete(`${hash}:${id}`);
        return n;
      }),
    insertCitation: (hash, c) => {
      const b = splitBlocks(text).find((x) => x.hash === hash);
      if (!b) return null;
      const next = withCitation(b.text, citationLink(c));
      if (next) setText(text.slice(0, b.from) + next.text + text.slice(b.to));
      return b.text;
    },
    restoreCitation: (c, prev) => {
      const b = splitBlocks(text).find((x) => x.text.includes(citationLink(c)));
      if (!b) return false;
      setText(text.slice(0, b.from) + prev + text.slice(b.to));
      return true;
    },
  };
  return (
    <>
      <pre data-testid="doc">{text}</pre>
      <button data-testid="edit-doc" onClick={() => setText(`${text} Edited.`)} />
      <MarginPanel file={FILE} identity={identity} plan={plan} status={null} analysis={analysis} context={CONTEXT} rows={rows} blocks={blocks} pending={0} selected={1} onSelect={() => {}} ops={ops} />
    </>
  );
}

async function render(opts: { text?: string; verdict: Verdict; plan?: Plan; identity?: Identity | null; answer?: (name: string, args: Record<string, unknown>) => Reply }) {
  const be = fakeBackEnd(opts.answer ?? (() => ({ ok: true, value: null })));
  ({ host } = await renderWithProviders(
    <Harness initial={opts.text ?? 'The launch is in May.'} verdict={opts.verdict} plan={opts.plan ?? 'org'} identity={opts.identity === undefined ? ME : opts.identity} />,
  ));
  await settle();
  return be;
}

const conflictWith = (c: Candidate, relation = 'contradicts'): Verdict => ({ sentence: null, relations: [{ id: c.id, relation, confidence: 0.9 }], candidates: [c] });

describe('citations from the margin', () => {
  it('fixes a paragraph with the card citation before its full stop, and undo restores the text', async () => {
    await render({ verdict: conflictWith(cand({})) });
    await click(q('margin-fix'));
    expect(q('doc')!.textContent).toBe('The launch is in May [C-1](qvx:card/C-1).');
    expect(q('margin-resolved')!.textContent).toContain(en.margin.resolution.fixedCard.replace('{id}', 'C-1'));
    await click(q('margin-undo'));
    expect(q('doc')!.textContent).toBe('The launch is in May.');
    // The hint is offered again for the restored paragraph.
    expect(q('margin-fix')).not.toBeNull();
  });

  it('cites an agreeing card; the row stays resolved while the citation is in the text', async () => {
    await render({ verdict: conflictWith(cand({}), 'duplicate') });
    await click(q('margin-cite'));
    expect(q('doc')!.textContent).toBe('The launch is in May [C-1](qvx:card/C-1).');
    await click(q('edit-doc'));
    expect(q('doc')!.textContent).toContain('(qvx:card/C-1). Edited.');
    expect(q('margin-resolved')!.textContent).toContain(en.margin.resolution.cited.replace('{id}', 'C-1'));
    await click(q('margin-undo'));
    expect(q('doc')!.textContent).toBe('The launch is in May.');
  });
});

describe('asking a note author', () => {
  const noteBy = (author: string | null) => conflictWith(cand({ id: 'knowledge/plan.md', kind: 'note', author, source: 'knowledge/plan.md', collectionId: null }));

  it("shows the note's origin in the page's language", async () => {
    await render({ verdict: conflictWith(cand({ id: 'knowledge/plan.md', kind: 'note', author: 'Jan', origin: 'z sesji', source: 'knowledge/plan.md' })) });
    const box = q('margin-candidate')!;
    expect(box.textContent).toContain('from a session');
    expect(box.textContent).not.toContain('z sesji');
  });

  it.each([
    ['Jan Kowalski', true],
    ['@ann', false],
    ['ANN@example.com', false],
    [null, false],
  ])('a note by %j offers asking: %s', async (author, offered) => {
    await render({ verdict: noteBy(author) });
    expect(q('margin-ask') !== null).toBe(offered);
  });

  it('comments at the paragraph with the first name and records who was asked; undo deletes the comment', async () => {
    const be = await render({
      verdict: noteBy('@jan.kowalski@firma.pl'),
      answer: (name) => (name === 'add_comment' ? { ok: true, value: { id: 'c9' } } : { ok: true, value: null }),
    });
    await click(q('margin-ask'));
    expect(calls(be, 'add_comment')).toEqual([
      { filePath: FILE, text: 'jan.kowalski, is this paragraph current? In knowledge/plan.md: “The launch is in June.”', anchor: 'The launch is in May.' },
    ]);
    expect(q('margin-resolved')!.textContent).toContain(en.margin.resolution.asked.replace('{who}', 'jan.kowalski'));
    await click(q('margin-undo'));
    expect(calls(be, 'delete_comment')).toEqual([{ filePath: FILE, commentId: 'c9' }]);
  });
});

describe('reports and facts', () => {
  it('sends a card of a collection to its curator, with no undo', async () => {
    const be = await render({ verdict: conflictWith(cand({ collectionId: 4 })), answer: (name) => (name === 'knowledge_report_answer' ? { ok: true, value: 31 } : { ok: true, value: null }) });
    await click(q('margin-report'));
    const [report] = calls(be, 'knowledge_report_answer');
    expect(report).toMatchObject({ collectionId: 4, question: 'The launch is in May.', answer: 'Launch date. The launch is in June.', cardIds: ['C-1'], kind: 'outdated', confidence: null });
    expect(String(report.comment)).toContain('docs/plan.md, ¶1');
    expect(q('margin-resolved')).not.toBeNull();
    expect(q('margin-undo')).toBeNull();
  });

  it('shows a refused save above the rows and leaves the row open', async () => {
    const be = await render({ verdict: conflictWith(cand({})), answer: (name) => (name === 'save_doc_fact' ? { ok: false, error: 'empty_fact' } : { ok: true, value: null }) });
    await click(q('margin-report'));
    expect(calls(be, 'save_doc_fact')).toEqual([{ file: FILE, statement: 'The launch is in May.', paragraph: 1, decision: 'share', supersedes: 'C-1' }]);
    expect(q('margin-error')!.textContent).toBe(en.common.failed.replace('{message}', en.errors.empty_fact));
    expect(q('margin-resolved')).toBeNull();
  });

  it('offers only the share button in plan anon, and saves the statement with its paragraph', async () => {
    const be = await render({
      plan: 'anon',
      identity: null,
      verdict: { sentence: { kind: 'fact', confidence: 0.9 }, relations: [], candidates: [] },
      answer: (name) => (name === 'save_doc_fact' ? { ok: true, value: { file: '2026-12-17-launch.md', decision: 'share', path: 'knowledge/2026-12-17-launch.md', hash: 'abc' } } : { ok: true, value: null }),
    });
    expect(q('margin-keep-fact')).toBeNull();
    expect(q('margin-share')!.textContent).toBe(en.inbox.share.anon);
    expect(q('margin-anon')).not.toBeNull();
    await click(q('margin-share'));
    await click(q('margin-undo'));
    expect(calls(be, 'undo_doc_fact')).toEqual([{ file: FILE, name: '2026-12-17-launch.md', decision: 'share', hash: 'abc' }]);
  });
});
