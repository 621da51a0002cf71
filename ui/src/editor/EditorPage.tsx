// The card editor page's component tree: the file panel, the version
// history, the document of the open file and the assistant beside it. The page owns the file: it reads and writes it and
// records its versions; the document editor only edits.
import './editor.css';
import { Text } from '@mantine/core';
import { useCallback, useMemo, useRef, useState } from 'react';
import { AssistantPanel } from './assistant/AssistantPanel';
import { DocumentEditor, type DocumentHandle } from './DocumentEditor';
import { FilePanel, useFileTree } from './FilePanel';
import { fileStore, readFile, writeFile } from './files';
import { HistoryPanel } from './HistoryPanel';
import { changeCounter } from './proposal';
import type { CollectionRecord, EditorOps, FileRecord } from './types';
import { readVersion, recordVersion, type VersionEntry, type VersionSource } from './versions';
import { useI18n } from '../i18n';

// One counter for the page's life, so no two proposals share a change id.
const nextChangeId = changeCounter(100);

interface OpenFile {
  file: FileRecord;
  collection: CollectionRecord;
  text: string;
  // Bumped to open the same file again (after an accepted proposal or a
  // restore), which gives it a fresh editor.
  seq: number;
}

function logFailure(what: string) {
  return (e: unknown) => console.error(`[editor] ${what} failed`, e);
}

export function EditorPage() {
  const { t } = useI18n();
  const tree = useFileTree();
  const [open, setOpen] = useState<OpenFile | null>(null);
  const [pending, setPending] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [historyReload, setHistoryReload] = useState(0);
  const [previewId, setPreviewId] = useState<string | null>(null);
  const doc = useRef<DocumentHandle>(null);
  const pendingRef = useRef(false);
  pendingRef.current = pending;
  const openRef = useRef(open);
  openRef.current = open;

  const refreshHistory = useCallback(() => setHistoryReload((n) => n + 1), []);

  const record = useCallback(async (path: string, text: string, source: VersionSource, label: string) => {
    await recordVersion(fileStore, path, text, source, label).catch(logFailure('recording a version'));
  }, []);

  // The file's text as it is on disk now, or "" when it cannot be read.
  const currentText = (path: string) => readFile(path).catch(() => '');

  const pick = useCallback(async (file: FileRecord, collection: CollectionRecord) => {
    if (pendingRef.current) return;
    let text: string;
    try {
      text = await readFile(file.path);
    } catch (e) {
      logFailure('opening the file')(e);
      return;
    }
    setOpen((prev) => ({ file, collection, text, seq: (prev?.seq ?? 0) + 1 }));
    setHistoryOpen(false);
    setPreviewId(null);
  }, []);

  const reopen = useCallback((text: string) => {
    setOpen((prev) => (prev ? { ...prev, text, seq: prev.seq + 1 } : prev));
  }, []);

  const accept = useCallback(async () => {
    const o = openRef.current;
    if (!o || !doc.current || !pendingRef.current) return;
    const content = doc.current.acceptProposal();
    setPending(false);
    try {
      await writeFile(o.file.path, content);
    } catch (e) {
      logFailure('writing the accepted edit')(e);
      return;
    }
    const text = await currentText(o.file.path);
    reopen(text);
    await record(o.file.path, text, 'ai.apply', t('editor.snapshot.aiAccepted'));
    refreshHistory();
  }, [record, refreshHistory, reopen, t]);

  const reject = useCallback(async () => {
    const o = openRef.current;
    if (!o || !doc.current || !pendingRef.current) return;
    doc.current.rejectProposal();
    setPending(false);
    const text = await currentText(o.file.path);
    if (text) await record(o.file.path, text, 'ai.reject', t('editor.snapshot.aiRejected'));
    refreshHistory();
  }, [record, refreshHistory, t]);

  const ops = useMemo<EditorOps>(() => ({
    documentText: (range) => doc.current?.documentText(range) ?? [],
    selectedRange: () => doc.current?.selectedRange() ?? null,
    clearSelection: () => doc.current?.clearSelection(),
    applyProposal: async (edits) => {
      const o = openRef.current;
      if (!o || !doc.current || pendingRef.current || !edits.length) return;
      const text = await currentText(o.file.path);
      if (text) await record(o.file.path, text, 'user.save', t('editor.snapshot.beforeAi'));
      doc.current.preview(null);
      setPreviewId(null);
      doc.current.showProposal(edits);
      setPending(true);
    },
    acceptProposal: accept,
    rejectProposal: reject,
  }), [accept, record, reject, t]);

  const preview = useCallback(async (entry: VersionEntry | null) => {
    const o = openRef.current;
    if (!o || !doc.current || pendingRef.current) return;
    if (!entry) {
      doc.current.preview(null);
      setPreviewId(null);
      return;
    }
    const text = await readVersion(fileStore, o.file.path, entry);
    if (text === null || !doc.current) return;
    doc.current.preview(text);
    setPreviewId(entry.id);
  }, []);

  const restore = useCallback(async (entry: VersionEntry) => {
    const o = openRef.current;
    if (!o || !doc.current) return;
    doc.current.preview(null);
    setPreviewId(null);
    const path = o.file.path;
    const version = await readVersion(fileStore, path, entry);
    if (version === null) return;
    const before = await currentText(path);
    if (before) await record(path, before, 'user.save', t('editor.snapshot.beforeRestore'));
    try {
      await writeFile(path, version);
    } catch (e) {
      logFailure('restoring a version')(e);
      return;
    }
    reopen(version);
    await record(path, version, 'user.revert', t('editor.snapshot.restored', { label: entry.label }));
    refreshHistory();
    setHistoryOpen(false);
  }, [record, refreshHistory, reopen, t]);

  const toggleHistory = useCallback(() => {
    setHistoryOpen((wasOpen) => {
      if (wasOpen) {
        doc.current?.preview(null);
        setPreviewId(null);
      }
      return !wasOpen;
    });
  }, []);

  return (
    <div className="qvx-editor-page" data-testid="editor-page">
      <FilePanel tree={tree} openPath={open?.file.path ?? null} onPick={(f, c) => void pick(f, c)} />
      {historyOpen && open && (
        <HistoryPanel
          path={open.file.path}
          reload={historyReload}
          previewId={previewId}
          onPreview={(e) => void preview(e)}
          onRestore={(e) => void restore(e)}
        />
      )}
      <div className="qvx-document-area">
        {open ? (
          <DocumentEditor
            key={`${open.file.path}#${open.seq}`}
            ref={doc}
            path={open.file.path}
            text={open.text}
            nextChangeId={nextChangeId}
            onToggleHistory={toggleHistory}
            onAcceptAll={() => void accept()}
            onRejectAll={() => void reject()}
            onVersionRecorded={refreshHistory}
          />
        ) : (
          <Text c="dimmed" p="xl" data-testid="pick-file">{t('editor.pickFile')}</Text>
        )}
      </div>
      <div className="qvx-assistant-column">
        <AssistantPanel
          key={open?.file.path ?? ''}
          filePath={open?.file.path ?? null}
          collection={open?.collection ?? null}
          proposalPending={pending}
          ops={open ? ops : null}
        />
      </div>
    </div>
  );
}
