// What the card editor does to its BlockNote document, apart from React:
// loading Markdown, the selected block range, the document as text for the
// assistant, a proposal shown as tracked changes (insertion and deletion
// marks on whole blocks), accepting or rejecting it, and the preview of a
// version against the current text.
//
// Loading, marking and unmarking never enter the undo history: Undo only
// ever takes back what the user typed.
import type { Block, BlockNoteEditor } from '@blocknote/core';
import { applySuggestions, revertSuggestions } from '@handlewithcare/prosemirror-suggest-changes';
import type { EditorState, Transaction } from 'prosemirror-state';
import type { ProposalPlan } from './proposal';
import type { BlockRange, DocumentBlock } from './types';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Editor = BlockNoteEditor<any, any, any>;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyBlock = Block<any, any, any>;

const LIST_ITEMS = new Set(['bulletListItem', 'numberedListItem', 'checkListItem']);

function outsideHistory<T>(editor: Editor, change: () => T): T {
  return editor.transact((tr) => {
    tr.setMeta('addToHistory', false);
    return change();
  });
}

function isEmptyContent(content: unknown): boolean {
  return Array.isArray(content) && content.every((c) => (c as { type?: string; text?: string }).type === 'text' && !(c as { text: string }).text);
}

// Markdown import and the proposal's inserts leave "- " lines as empty
// items; nobody wants them in a card.
export function removeEmptyListItems(editor: Editor): void {
  const empty: string[] = [];
  const walk = (blocks: AnyBlock[]) => {
    for (const b of blocks) {
      if (LIST_ITEMS.has(b.type) && b.children.length === 0 && isEmptyContent(b.content)) empty.push(b.id);
      else walk(b.children);
    }
  };
  walk(editor.document);
  if (empty.length) outsideHistory(editor, () => editor.removeBlocks(empty));
}

// Blank lines only separate blocks in Markdown; the empty paragraphs the
// parser still gives for them are no content.
export function parseMarkdown(editor: Editor, markdown: string): AnyBlock[] {
  return editor.tryParseMarkdownToBlocks(markdown).filter((b) => !(b.type === 'paragraph' && !b.children.length && isEmptyContent(b.content)));
}

export function loadMarkdown(editor: Editor, markdown: string): void {
  const blocks = parseMarkdown(editor, markdown);
  outsideHistory(editor, () => editor.replaceBlocks(editor.document, blocks.length ? blocks : [{ type: 'paragraph' }]));
  removeEmptyListItems(editor);
}

export function toMarkdown(editor: Editor, blocks: AnyBlock[] = editor.document): string {
  return editor.blocksToMarkdownLossy(blocks);
}

export function documentText(editor: Editor, range?: BlockRange | null): DocumentBlock[] {
  const out: DocumentBlock[] = [];
  editor.document.forEach((block, index) => {
    if (range && (index < range.startBlock || index > range.endBlock)) return;
    out.push({ index, text: toMarkdown(editor, [block]).trim() });
  });
  return out;
}

// The top-level blocks holding the selection's two ends. The document is
// doc > blockGroup > blockContainer, so a top-level block is a child of
// the node at depth 1.
export function selectedRange(state: EditorState): BlockRange | null {
  const { from, to, empty } = state.selection;
  if (empty) return null;
  const count = state.doc.firstChild?.childCount ?? 0;
  if (count === 0) return null;
  const topIndex = (pos: number, isEnd: boolean): number => {
    const $p = state.doc.resolve(pos);
    if ($p.depth < 1) return pos === 0 ? 0 : count - 1;
    // Between two blocks: the end belongs to the one before.
    const i = $p.depth === 1 && isEnd ? $p.index(1) - 1 : $p.index(1);
    return Math.min(Math.max(i, 0), count - 1);
  };
  const startBlock = topIndex(from, false);
  const endBlock = Math.max(startBlock, topIndex(to, true));
  return { startBlock, endBlock, blockCount: endBlock - startBlock + 1 };
}

function markBlocks(editor: Editor, ids: string[], kind: 'insertion' | 'deletion', changeId: number): void {
  if (!ids.length) return;
  const want = new Set(ids);
  editor.transact((tr) => {
    tr.setMeta('addToHistory', false);
    const mark = tr.doc.type.schema.marks[kind].create({ id: changeId });
    tr.doc.descendants((node, pos) => {
      if (node.type.name !== 'blockContainer') return true;
      if (want.has(node.attrs.id as string)) {
        tr.addNodeMark(pos, mark);
        return false;
      }
      return true;
    });
  });
}

function insertMarked(editor: Editor, blocks: AnyBlock[], after: string, kind: 'insertion' | 'deletion', changeId: number): void {
  if (!blocks.length) return;
  const inserted = outsideHistory(editor, () => editor.insertBlocks(blocks, after, 'after'));
  removeEmptyListItems(editor);
  markBlocks(editor, inserted.map((b) => b.id).filter((id) => editor.getBlock(id)), kind, changeId);
}

// Shows the plan's edits as tracked changes on the document's top-level
// blocks (which the plan's indices name).
export function showProposal(editor: Editor, plan: ProposalPlan): void {
  const top = editor.document;
  for (const { edit, changeId } of plan.steps) {
    const target = top[edit.blockIndex];
    if (!target) continue;
    const blocks = edit.action === 'delete' ? [] : parseMarkdown(editor, edit.newText ?? '');
    if (edit.action === 'insert' && !blocks.length) continue;
    if (edit.action !== 'insert') markBlocks(editor, [target.id], 'deletion', changeId);
    insertMarked(editor, blocks, target.id, 'insertion', changeId);
  }
}

function runOutsideHistory(editor: Editor, command: (state: EditorState, dispatch?: (tr: Transaction) => void) => boolean): void {
  editor.exec((state, dispatch) =>
    command(state, dispatch ? (tr) => dispatch(tr.setMeta('addToHistory', false)) : undefined),
  );
}

export function acceptAll(editor: Editor): void {
  runOutsideHistory(editor, applySuggestions);
  removeEmptyListItems(editor);
}

export function rejectAll(editor: Editor): void {
  runOutsideHistory(editor, revertSuggestions);
}

// Marks the difference between the document and a version's body, block
// by block: current blocks the version lacks as insertions, and version
// blocks the document lacks, put back after the block at their index, as
// deletions. The caller keeps a copy of the blocks to restore afterwards.
export function showVersionPreview(editor: Editor, versionBody: string, changeId: number): void {
  const current = editor.document;
  const textOf = (b: AnyBlock) => toMarkdown(editor, [b]).trim();
  const currentTexts = new Set(current.map(textOf));
  const version = parseMarkdown(editor, versionBody);
  const versionTexts = new Set(version.map(textOf));
  // The editor's trailing empty block is no change.
  const added = current.filter((b) => textOf(b) !== '' && !versionTexts.has(textOf(b)));
  markBlocks(editor, added.map((b) => b.id), 'insertion', changeId);
  if (!current.length) return;
  // From the end, so blocks put after the same block keep their order.
  for (let i = version.length - 1; i >= 0; i--) {
    if (currentTexts.has(textOf(version[i]))) continue;
    const after = current[Math.min(i, current.length - 1)];
    insertMarked(editor, [version[i]], after.id, 'deletion', changeId);
  }
}

export function restoreBlocks(editor: Editor, kept: AnyBlock[]): void {
  outsideHistory(editor, () => editor.replaceBlocks(editor.document, kept));
}
