// The document under review: the legend, the old text beside the new one
// when the two are too large to align, and the paragraphs with their
// gutters (a paragraph's number, its count of notes, and where a note is
// added).
import { Text, Title, UnstyledButton } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import { Markdown } from '../../kit/Markdown';
import { escapeHtml } from '../../kit/sanitize';
import { anchorOf, type Paragraph, type ParagraphDiff, type Segment } from './diff';

export interface NoteTarget {
  anchor: string;
  number: number | null;
}

export interface ReviewDocumentProps {
  legend: string;
  diff: ParagraphDiff;
  // Notes and comments on each paragraph.
  counts: number[];
  target: NoteTarget | null;
  decided: boolean;
  onSelect: (p: Paragraph) => void;
}

export function ReviewDocument({ legend, diff, counts, target, decided, onSelect }: ReviewDocumentProps) {
  const { t } = useI18n();
  return (
    <main className="qvx-review-doc" data-testid="review-doc">
      <Text size="xs" c="dimmed" mb="sm" data-testid="review-legend">
        {legend}
      </Text>
      <div className={diff.sideBySide ? 'qvx-review-sides' : undefined}>
        {diff.sideBySide ? (
          <div className="qvx-review-plain" data-testid="review-base-plain">
            {diff.sideBySide.join('\n\n')}
          </div>
        ) : null}
        <div>
          {diff.paragraphs.map((p, i) => {
            const count = counts[i];
            const selected = target !== null && target.anchor === anchorOf(p.text) && target.number === p.number;
            return (
              <div key={i} className={`qvx-review-para is-${p.kind}${selected ? ' is-target' : ''}`} data-testid="review-paragraph" data-kind={p.kind}>
                <UnstyledButton className="qvx-review-gutter" title={t('review.addNoteHint')} onClick={() => onSelect(p)} disabled={decided} data-testid="review-gutter">
                  <span>{p.number ?? '–'}</span>
                  {count > 0 ? <span className="qvx-review-count">{count}</span> : <span className="qvx-review-add">{t('review.addNote')}</span>}
                </UnstyledButton>
                <div className="qvx-review-text">
                  <ParagraphView p={p} plain={diff.sideBySide !== null} />
                </div>
              </div>
            );
          })}
        </div>
      </div>
    </main>
  );
}

const HEADING = /^(#{1,6})[ \t]+/;
const hideMarks = (s: string) => s.replace(/\*\*|__|`/g, '');
const WIKILINK = /\[\[([^\]|\n]+)(?:\|([^\]\n]+))?\]\]/g;

// Document links as their label (or target), marked, before the Markdown
// is rendered (it knows no double brackets).
const withWikilinks = (text: string) =>
  text.replace(WIKILINK, (_, target: string, label?: string) => `<span class="qvx-review-link">${escapeHtml((label ?? target).trim())}</span>`);

// A paragraph as the document shows it: rendered Markdown (headings with
// the text under them, emphasis, tables, fenced code, document links as
// their labels). A changed paragraph is its word diff: a heading line as a
// heading without its marks, the lines under it as prose, emphasis marks
// and backticks hidden, insertions highlighted, deletions struck.
function ParagraphView({ p, plain }: { p: Paragraph; plain: boolean }) {
  if (p.kind !== 'changed' || plain) {
    const md = <Markdown text={withWikilinks(p.text)} className="qvx-markdown qvx-review-prose" />;
    return p.kind === 'removed' ? <del>{md}</del> : md;
  }
  const level = HEADING.exec(p.text)?.[1].length ?? 0;
  if (level === 0) return <div className="qvx-review-prose"><Segments words={p.words} /></div>;
  const [head, rest] = splitAtFirstLine(p.words);
  return (
    <>
      <Title order={Math.min(level, 6) as 1 | 2 | 3 | 4 | 5 | 6} className="qvx-review-heading">
        <Segments words={head} />
      </Title>
      {rest.length > 0 ? (
        <div className="qvx-review-prose">
          <Segments words={rest} />
        </div>
      ) : null}
    </>
  );
}

// The segments of the first line of the new text, and those after it.
function splitAtFirstLine(words: Segment[]): [Segment[], Segment[]] {
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    const at = w.kind === 'del' ? -1 : w.text.indexOf('\n');
    if (at < 0) continue;
    const head = [...words.slice(0, i), { ...w, text: w.text.slice(0, at) }];
    const tail = w.text.slice(at + 1).replace(/^\s+/, '');
    return [head, [...(tail ? [{ ...w, text: tail }] : []), ...words.slice(i + 1)]];
  }
  return [words, []];
}

// Heading marks at the very start of either side are hidden too.
function Segments({ words }: { words: Segment[] }) {
  let oldAt = 0;
  let newAt = 0;
  return (
    <>
      {words.map((w, i) => {
        const atStart = w.kind === 'del' ? oldAt === 0 : w.kind === 'ins' ? newAt === 0 : oldAt === 0 && newAt === 0;
        const text = hideMarks(atStart ? w.text.replace(HEADING, '') : w.text);
        if (w.kind !== 'ins') oldAt += w.text.length;
        if (w.kind !== 'del') newAt += w.text.length;
        if (w.kind === 'ins')
          return (
            <ins key={i} className="qvx-review-ins">
              {text}
            </ins>
          );
        if (w.kind === 'del')
          return (
            <del key={i} className="qvx-review-del">
              {text}
            </del>
          );
        return <span key={i}>{text}</span>;
      })}
    </>
  );
}
