// The document of the open file: the BlockNote editor over the file's body
// with the front matter kept aside, its toolbar, autosave, and a pending
// proposal or a version preview shown as tracked changes. Created anew for
// each opened file; the page reaches it through its handle.
import '@blocknote/mantine/style.css';
import { createExtension, type Block } from '@blocknote/core';
import { BlockNoteView } from '@blocknote/mantine';
import { useCreateBlockNote } from '@blocknote/react';
import { suggestChanges } from '@handlewithcare/prosemirror-suggest-changes';
import { ActionIcon, Badge, Button, Group, Text } from '@mantine/core';
import { redoDepth, undoDepth } from '@tiptap/pm/history';
import { TextSelection } from 'prosemirror-state';
import { forwardRef, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState } from 'react';
import { useI18n } from '../i18n';
import {
  acceptAll,
  documentText,
  loadMarkdown,
  rejectAll,
  restoreBlocks,
  selectedRange,
  showProposal,
  showVersionPreview,
  toMarkdown,
  type Editor,
} from './document';
import { fileStore, writeFile } from './files';
import { frontMatterBadges, splitFrontMatter } from './frontmatter';
import { planProposal, type ChangeKind } from './proposal';
import type { BlockRange, DocumentBlock, Edit } from './types';
import { recordVersion } from './versions';

export const AUTOSAVE_MS = 1000;
const SETTLE_MS = 100;

export interface DocumentHandle {
  documentText(range?: BlockRange | null): DocumentBlock[];
  selectedRange(): BlockRange | null;
  clearSelection(): void;
  showProposal(edits: Edit[]): void;
  // Accepts every change and gives the file's new text.
  acceptProposal(): string;
  rejectProposal(): void;
  // Shows a version's text against the document; null ends the preview.
  preview(versionText: string | null): void;
}

interface Props {
  path: string;
  text: string;
  nextChangeId: () => number;
  onToggleHistory(): void;
  // The proposal bar's buttons; the page writes the file and the versions.
  onAcceptAll(): void;
  onRejectAll(): void;
  // A version was recorded by autosave.
  onVersionRecorded(): void;
}

// The tracked-changes plugin in the editor's state; its marks are part of
// BlockNote's schema already.
const suggestChangesExtension = createExtension(() => ({ key: 'suggestChanges', prosemirrorPlugins: [suggestChanges()] }) as const);

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyBlock = Block<any, any, any>;

function ProposalBar({ changes, onAccept, onReject, scrollTo }: {
  changes: { changeId: number; kind: ChangeKind }[];
  onAccept(): void;
  onReject(): void;
  scrollTo(changeId: number): void;
}) {
  const { t } = useI18n();
  const [at, setAt] = useState(0);
  const step = (d: number) => {
    const next = (at + d + changes.length) % changes.length;
    setAt(next);
    scrollTo(changes[next].changeId);
  };
  const current = changes[at];
  return (
    <Group className="qvx-proposal-bar" data-testid="proposal-bar" gap="xs" px="sm" py={6}>
      <Text size="sm" fw={600} data-testid="proposal-count">{t('editor.diff.count', { count: changes.length })}</Text>
      <Text size="sm" data-testid="proposal-position">{`${at + 1} / ${changes.length}`}</Text>
      <Badge variant="light" data-testid="proposal-kind">{t(`editor.diff.${current.kind}`)}</Badge>
      <ActionIcon variant="subtle" aria-label="↑" onClick={() => step(-1)}>↑</ActionIcon>
      <ActionIcon variant="subtle" aria-label="↓" onClick={() => step(1)}>↓</ActionIcon>
      <Group gap="xs" ml="auto">
        <Button size="xs" color="green" onClick={onAccept}>{t('editor.diff.acceptAll')}</Button>
        <Button size="xs" color="red" variant="light" onClick={onReject}>{t('editor.diff.rejectAll')}</Button>
      </Group>
    </Group>
  );
}

export const DocumentEditor = forwardRef<DocumentHandle, Props>(function DocumentEditor(
  { path, text, nextChangeId, onToggleHistory, onAcceptAll, onRejectAll, onVersionRecorded },
  ref,
) {
  const { t } = useI18n();
  const split = useMemo(() => splitFrontMatter(text), [text]);
  const editor = useCreateBlockNote({ extensions: [suggestChangesExtension()] }) as Editor;
  const [undoRedo, setUndoRedo] = useState({ undo: false, redo: false });
  const [proposal, setProposal] = useState<{ changeId: number; kind: ChangeKind }[] | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const baseline = useRef<number | null>(null);
  const loading = useRef(true);
  const quiet = useRef(false);  // a proposal or a preview: autosave stops
  const kept = useRef<AnyBlock[] | null>(null);
  const range = useRef<BlockRange | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The text last read or written, so that a change that leaves the
  // Markdown as it was (a click in a list, the load itself) writes nothing.
  const lastWritten = useRef<string | null>(null);

  const refreshUndoRedo = useCallback(() => {
    const state = editor.prosemirrorState;
    setUndoRedo({ undo: baseline.current !== null && undoDepth(state) > baseline.current, redo: redoDepth(state) > 0 });
  }, [editor]);

  const resetBaseline = useCallback(() => {
    setTimeout(() => {
      baseline.current = undoDepth(editor.prosemirrorState);
      refreshUndoRedo();
    }, SETTLE_MS);
  }, [editor, refreshUndoRedo]);

  const save = useCallback(async () => {
    timer.current = null;
    const content = split.block + toMarkdown(editor);
    if (content === lastWritten.current) return;
    try {
      await writeFile(path, content);
      lastWritten.current = content;
      await recordVersion(fileStore, path, content, 'user.save', 'Auto-save');
      onVersionRecorded();
    } catch (e) {
      console.error('[editor] autosave failed', e);
    }
  }, [editor, path, split.block, onVersionRecorded]);
  const saveRef = useRef(save);
  saveRef.current = save;

  useEffect(() => {
    loading.current = true;
    loadMarkdown(editor, split.body);
    lastWritten.current = split.block + toMarkdown(editor);
    loading.current = false;
    resetBaseline();
  }, [editor, split.body, resetBaseline]);

  // Typing and then opening another file within the pause still saves.
  useEffect(() => () => {
    if (timer.current) {
      clearTimeout(timer.current);
      void saveRef.current();
    }
  }, []);

  const onChange = () => {
    refreshUndoRedo();
    if (loading.current || quiet.current) return;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void saveRef.current(), AUTOSAVE_MS);
  };

  const onSelectionChange = () => {
    range.current = selectedRange(editor.prosemirrorState);
  };

  const scrollTo = useCallback((changeId: number) => {
    editor.domElement?.querySelector(`[data-id="${changeId}"]`)?.scrollIntoView({ block: 'center', behavior: 'smooth' });
  }, [editor]);

  const endPreview = useCallback(() => {
    if (!kept.current) return;
    restoreBlocks(editor, kept.current);
    kept.current = null;
    quiet.current = false;
    editor.isEditable = true;
    setPreviewing(false);
    resetBaseline();
  }, [editor, resetBaseline]);

  useImperativeHandle(ref, () => ({
    documentText: (r) => documentText(editor, r),
    selectedRange: () => range.current,
    clearSelection: () => {
      range.current = null;
      editor.exec((state, dispatch) => {
        dispatch?.(state.tr.setSelection(TextSelection.create(state.doc, state.selection.to)));
        return true;
      });
    },
    showProposal: (edits) => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      quiet.current = true;
      const plan = planProposal(edits, editor.document.length, nextChangeId);
      showProposal(editor, plan);
      range.current = null;
      setProposal(plan.changes);
      if (plan.changes.length) setTimeout(() => scrollTo(plan.changes[0].changeId), SETTLE_MS);
    },
    acceptProposal: () => {
      acceptAll(editor);
      quiet.current = false;
      setProposal(null);
      return split.block + toMarkdown(editor);
    },
    rejectProposal: () => {
      rejectAll(editor);
      quiet.current = false;
      setProposal(null);
    },
    preview: (versionText) => {
      if (versionText === null) return endPreview();
      if (kept.current) restoreBlocks(editor, kept.current);
      else kept.current = structuredClone(editor.document);
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      quiet.current = true;
      showVersionPreview(editor, splitFrontMatter(versionText).body, nextChangeId());
      editor.isEditable = false;
      setPreviewing(true);
    },
  }), [editor, endPreview, nextChangeId, scrollTo, split.block]);

  const badges = frontMatterBadges(split.fields);
  return (
    <div className="qvx-document" data-testid="document">
      <Group className="qvx-toolbar" gap="xs" px="sm" py={6} wrap="nowrap">
        <Button size="xs" variant="default" disabled={!undoRedo.undo || !!proposal || previewing} onClick={() => editor.undo()}>
          {t('editor.undo')}
        </Button>
        <Button size="xs" variant="default" disabled={!undoRedo.redo || !!proposal || previewing} onClick={() => editor.redo()}>
          {t('editor.redo')}
        </Button>
        <Button size="xs" variant="default" ml="auto" onClick={onToggleHistory}>
          {t('editor.historyButton')}
        </Button>
      </Group>
      {badges.length > 0 && (
        <Group gap={6} px="md" pt="sm" data-testid="badges">
          {badges.map((b) => (
            <Badge key={b} variant="light" color="gray" tt="none">{b}</Badge>
          ))}
        </Group>
      )}
      {proposal && (
        <ProposalBar
          changes={proposal}
          scrollTo={scrollTo}
          onAccept={onAcceptAll}
          onReject={onRejectAll}
        />
      )}
      <div className="qvx-document-body">
        <BlockNoteView editor={editor} theme="light" onChange={onChange} onSelectionChange={onSelectionChange} />
      </div>
    </div>
  );
});
