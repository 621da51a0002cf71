// The Edit screen's preview: the front matter's status and type, then the
// body through the kit's renderer (card citations as chips). With the
// margin shown it renders block by block, each with its number, tone dot,
// highlight and underline, so a row and its paragraph find each other.
import { Group, Text } from '@mantine/core';
import { useEffect, useRef } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { StatusBadge } from '../../kit';
import { Markdown } from '../../kit/Markdown';
import { parseFrontmatter } from '../../kit/frontmatter';
import { fileStatusLabel } from '../../kit/statuses';
import type { Block } from './blocks';
import type { BlockMark } from './SourcePane';

export interface PreviewProps {
  text: string;
  blocks: Block[];
  marks: BlockMark[] | null;
  selected: number | null;
  onSelectBlock: (n: number) => void;
}

// The assistive label is a fixed text of the screen, not a dictionary key.
const blockLabel = (n: number) => `Akapit ${n} na marginesie`;

export function Preview({ text, blocks, marks, selected, onSelectBlock }: PreviewProps) {
  const { t } = useI18n();
  const { fm, body } = parseFrontmatter(text);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (selected === null) return;
    box.current?.querySelector(`[data-block="${selected}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);
  const statusLabel = fm.status ? t(fileStatusLabel(fm.status, { type: fm.type })) : null;
  return (
    <div className="qvx-edit-preview" data-testid="edit-preview" ref={box}>
      {statusLabel || fm.type ? (
        <Group gap="xs" mb="sm">
          {statusLabel ? <StatusBadge status={fm.status}>{statusLabel}</StatusBadge> : null}
          {fm.type ? (
            <Text size="xs" c="dimmed">
              {fm.type}
            </Text>
          ) : null}
        </Group>
      ) : null}
      {marks ? (
        blocks.map((b) => {
          if (b.kind === 'comment') return null;
          const m = marks[b.n - 1];
          const cls = `qvx-edit-pblock${b.n === selected ? ' is-selected' : ''}${m?.conflict ? ' is-conflict' : ''}`;
          return (
            <div key={`${b.n}:${b.hash}`} className={cls} data-block={b.n} data-testid="preview-block">
              <button type="button" className="qvx-edit-pnum" aria-label={blockLabel(b.n)} onClick={() => onSelectBlock(b.n)}>
                ¶{b.n}
                {m?.tone ? <span className={`qvx-edit-dot tone-${m.tone}`} /> : null}
              </button>
              <Markdown text={b.text} cardChips />
            </div>
          );
        })
      ) : (
        <Markdown text={body} cardChips />
      )}
    </div>
  );
}
