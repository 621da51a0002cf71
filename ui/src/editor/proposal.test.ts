import { BlockNoteEditor } from '@blocknote/core';
import { TextSelection } from 'prosemirror-state';
import { afterEach, describe, expect, it } from 'vitest';
import { acceptAll, documentText, loadMarkdown, rejectAll, restoreBlocks, selectedRange, showProposal, showVersionPreview, toMarkdown, type Editor } from './document';
import { changeCounter, planProposal } from './proposal';
import type { Edit } from './types';

describe('planProposal', () => {
  it('handles edits from the last block up, skips past the end, counts every edit', () => {
    const edits: Edit[] = [
      { blockIndex: 2, action: 'replace', newText: 'B' },
      { blockIndex: 9, action: 'insert', newText: 'X' },
      { blockIndex: 5, action: 'delete' },
      { blockIndex: 0, action: 'insert', newText: 'A' },
    ];
    const plan = planProposal(edits, 6, changeCounter());
    expect(plan.steps.map((s) => [s.edit.blockIndex, s.changeId])).toEqual([[5, 101], [2, 102], [0, 103]]);
    // The bar: in the order received, every edit, ids from 100 on.
    expect(plan.changes).toEqual([
      { changeId: 102, kind: 'modified' },
      { changeId: 100, kind: 'added' },
      { changeId: 101, kind: 'removed' },
      { changeId: 103, kind: 'added' },
    ]);
  });

  it('keeps counting across proposals of the page', () => {
    const next = changeCounter(100);
    planProposal([{ blockIndex: 0, action: 'delete' }], 1, next);
    expect(planProposal([{ blockIndex: 0, action: 'delete' }], 1, next).changes[0].changeId).toBe(101);
  });
});

describe('the document as tracked changes', () => {
  const editors: Editor[] = [];
  afterEach(() => {
    for (const e of editors.splice(0)) e.unmount();
    document.body.innerHTML = '';
  });

  function editorWith(markdown: string): { editor: Editor; host: HTMLElement } {
    const editor = BlockNoteEditor.create() as Editor;
    const host = document.createElement('div');
    document.body.appendChild(host);
    editor.mount(host);
    editors.push(editor);
    loadMarkdown(editor, markdown);
    return { editor, host };
  }
  const texts = (editor: Editor) => documentText(editor).map((b) => b.text).filter(Boolean);

  it('loads without empty list items and outside the undo history', () => {
    const { editor } = editorWith('# Tytuł\n\n- \n- jeden\n\n1. \n');
    expect(texts(editor)).toEqual(['# Tytuł', '* jeden']);
    expect(editor.undo()).toBe(false);
  });

  const DOC = '# Tytuł\n\nPierwszy.\n\nDrugi.\n\nTrzeci.\n';
  const EDITS: Edit[] = [
    { blockIndex: 1, action: 'replace', newText: 'Pierwszy, poprawiony.' },
    { blockIndex: 3, action: 'delete' },
    { blockIndex: 2, action: 'insert', newText: '- nowy\n- ' },
    { blockIndex: 40, action: 'delete' },
    { blockIndex: 0, action: 'insert', newText: '' },
  ];

  it('marks the edits and accepting them all gives the edited text', () => {
    const { editor, host } = editorWith(DOC);
    const plan = planProposal(EDITS, editor.document.length, changeCounter());
    showProposal(editor, plan);
    // The indices named the blocks as sent: all of them still present.
    expect(texts(editor)).toEqual(['# Tytuł', 'Pierwszy.', 'Pierwszy, poprawiony.', 'Drugi.', '* nowy', 'Trzeci.']);
    const id = (i: number) => String(plan.changes[i].changeId);
    expect([...host.querySelectorAll('del[data-id]')].map((e) => [e.getAttribute('data-id'), e.textContent])).toEqual([
      [id(0), 'Pierwszy.'],
      [id(1), 'Trzeci.'],
    ]);
    expect([...host.querySelectorAll('ins[data-id]')].map((e) => [e.getAttribute('data-id'), e.textContent])).toEqual([
      [id(0), 'Pierwszy, poprawiony.'],
      [id(2), 'nowy'],
    ]);
    acceptAll(editor);
    expect(toMarkdown(editor).trim()).toBe('# Tytuł\n\nPierwszy, poprawiony.\n\nDrugi.\n\n* nowy');
    expect(host.querySelector('ins[data-id], del[data-id]')).toBeNull();
  });

  it('rejecting them all gives the text back as it was', () => {
    const { editor, host } = editorWith(DOC);
    const before = toMarkdown(editor);
    showProposal(editor, planProposal(EDITS, editor.document.length, changeCounter()));
    rejectAll(editor);
    expect(toMarkdown(editor)).toBe(before);
    expect(host.querySelector('ins[data-id], del[data-id]')).toBeNull();
  });

  it('previews a version: its missing blocks as deletions, the new ones as insertions', () => {
    const { editor, host } = editorWith('# Tytuł\n\nNowy akapit.\n\nWspólny.\n');
    const kept = structuredClone(editor.document);
    showVersionPreview(editor, '# Tytuł\n\nStary akapit.\n\nWspólny.\n\nUsunięty.\n', 7);
    expect(texts(editor)).toEqual(['# Tytuł', 'Nowy akapit.', 'Stary akapit.', 'Wspólny.', 'Usunięty.']);
    expect([...host.querySelectorAll('ins[data-id="7"]')].map((e) => e.textContent)).toEqual(['Nowy akapit.']);
    expect([...host.querySelectorAll('del[data-id="7"]')].map((e) => e.textContent)).toEqual(['Stary akapit.', 'Usunięty.']);
    restoreBlocks(editor, kept);
    expect(texts(editor)).toEqual(['# Tytuł', 'Nowy akapit.', 'Wspólny.']);
  });

  it('gives the selected range by top-level blocks', () => {
    const { editor } = editorWith('Zero.\n\n- jeden\n  - zagnieżdżony\n\nDwa.\n\nTrzy.\n');
    const positions: number[] = [];
    editor.prosemirrorState.doc.descendants((node, pos) => {
      if (node.isTextblock) positions.push(pos + 1);
      return true;
    });
    const select = (from: number, to: number) =>
      editor.exec((state, dispatch) => {
        dispatch?.(state.tr.setSelection(TextSelection.create(state.doc, from, to)));
        return true;
      });
    // From inside "jeden"'s nested item to inside "Dwa.": blocks 1 to 2.
    select(positions[2] + 2, positions[3] + 1);
    expect(selectedRange(editor.prosemirrorState)).toEqual({ startBlock: 1, endBlock: 2, blockCount: 2 });
    select(positions[0] + 1, positions[0] + 1);
    expect(selectedRange(editor.prosemirrorState)).toBeNull();
    expect(documentText(editor, { startBlock: 1, endBlock: 2, blockCount: 2 }).map((b) => b.index)).toEqual([1, 2]);
  });
});
