// The File screen: one workspace file rendered (Markdown through the
// sanitiser, HTML in a sandboxed frame), its front-matter summary and
// actions, and its version history with a line diff and restore.
import { Anchor, Badge, Group, NativeSelect, Stack, Text, Title } from '@mantine/core';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../../ui/src/i18n';
import { deleteFile, fileHistory, openExternal, openUrl, readComments, readFile, readVersion, restoreVersion, setFileStatus } from '../../api/commands';
import { lastComponent } from '../../frame/paths';
import { useEvent } from '../../frame/useEvent';
import { Button, Card, EmptyState, StatusBadge } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { Markdown } from '../../kit/Markdown';
import { alertBox, confirmBox } from '../../kit/dialogs';
import { FileChatPanel } from '../agent/FileChatPanel';
import { findAnchor, selectionInside } from './anchors';
import { CommentsPanel } from './CommentsPanel';
import { ExportButtons } from './ExportButtons';
import { HtmlPreview } from './HtmlPreview';
import {
  diffLines,
  diffView,
  fileName,
  formatDate,
  isHtmlPath,
  isMarkdownPath,
  sameFile,
  sourceLabelKey,
  statusOptions,
  visibleBody,
  type DiffMode,
  type SelectedVersion,
} from './rules';
import type { HistoryEntry, Identity } from '../../api/records';
import { relativeTime } from '../../kit/time';
import { parseFrontmatter } from '../../kit/frontmatter';
import { fileStatusLabel } from '../../kit/statuses';
import './file.css';

export interface FileScreenProps {
  path: string;
  identity: Identity | null;
  refreshToken: number;
  onBack: () => void;
  onEdit: () => void;
  onReview: () => void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const NO_VERSIONS: HistoryEntry[] = [];

// A stored version and the one before it (none for the oldest, which the
// diff shows against an empty text); a version that cannot be read is null.
async function readVersionPair(path: string, id: string, before: string | null): Promise<SelectedVersion> {
  try {
    const text = String(await readVersion(path, id));
    const older = before === null ? '' : await readVersion(path, before).then(String, () => null);
    return { id, text, older };
  } catch {
    return { id, text: null, older: null };
  }
}

type Panel = 'comments' | 'chat' | null;

export function FileScreen({ path, identity, refreshToken, onBack, onEdit, onReview }: FileScreenProps) {
  const { t, locale } = useI18n();
  const markdown = isMarkdownPath(path);
  const html = isHtmlPath(path);

  const [mode, setMode] = useState<DiffMode>('delta');
  const [reload, setReload] = useState(0);
  const [panel, setPanel] = useState<Panel>(null);
  const [anchorDraft, setAnchorDraft] = useState<string | null>(null);
  const [selButton, setSelButton] = useState<{ left: number; top: number; text: string } | null>(null);
  const bodyRef = useRef<HTMLDivElement | null>(null);

  const bump = useCallback(() => setReload((n) => n + 1), []);

  // An HTML file is shown by its preview, which reads it itself; a text
  // that cannot be read counts as binary.
  const file = useCommand(
    html ? null : () => readFile(path).then((text) => (typeof text === 'string' ? { text, binary: false } : { text: '', binary: true }), () => ({ text: '', binary: true })),
    [path, refreshToken, reload, html],
  );
  const content = html ? '' : (file.value?.text ?? null);
  const binary = !html && (file.value?.binary ?? false);
  const versions = useCommand(() => fileHistory(path).then((list) => (Array.isArray(list) ? list : []), () => []), [path, refreshToken, reload]).value ?? NO_VERSIONS;
  // The comments panel reports the count again after each of its changes.
  const comments = useCommand(
    markdown ? () => readComments(path).then((list) => (Array.isArray(list) ? list.filter((c) => c?.status === 'active').length : 0), () => 0) : null,
    [path, refreshToken, reload, markdown],
  );
  const activeComments = comments.value ?? 0;

  // The version shown against its predecessor; every reload of the file
  // closes it.
  const [picked, setPicked] = useState<{ id: string; next: string | null } | null>(null);
  useEffect(() => setPicked(null), [path, refreshToken, reload, html, markdown]);
  const version = useCommand(picked ? () => readVersionPair(path, picked.id, picked.next) : null, [picked]);
  const selected = picked ? (version.value ?? null) : null;

  useEvent<{ path?: unknown }>('file-restored', (payload) => {
    if (payload && typeof payload.path === 'string' && sameFile(payload.path, path)) bump();
  });

  // The floating "comment on the selection" button follows mouse-ups over
  // the body; a mouse-up on the button itself must not hide it before its
  // click arrives.
  useEffect(() => {
    if (!markdown) return;
    const onUp = (e: MouseEvent) => {
      const target = e.target as Element | null;
      if (target?.closest?.('[data-comment-selection]')) return;
      const body = bodyRef.current;
      const sel = window.getSelection();
      const text = body && target && body.contains(target) ? selectionInside(body, sel) : null;
      if (!text || !sel) {
        setSelButton(null);
        return;
      }
      const rect = sel.getRangeAt(0).getBoundingClientRect();
      setSelButton({ left: rect.left, top: rect.bottom + 6, text });
    };
    document.addEventListener('mouseup', onUp);
    return () => document.removeEventListener('mouseup', onUp);
  }, [markdown]);

  const pickVersion = (id: string) => {
    if (selected?.id === id) {
      setPicked(null);
      return;
    }
    setMode('delta');
    const i = versions.findIndex((v) => v.id === id);
    setPicked({ id, next: (i >= 0 ? versions[i + 1]?.id : undefined) ?? null });
  };

  const restore = async (id: string) => {
    if (!(await confirmBox(t('file.restoreConfirm')))) return;
    try {
      await restoreVersion(path, id);
      setPicked(null);
    } catch (e) {
      alertBox(t('file.restoreFailed', { message: message(e) }));
    }
  };

  const changeStatus = async (status: string) => {
    try {
      await setFileStatus(path, status);
      bump();
    } catch (e) {
      alertBox(t('file.statusFailed', { message: message(e) }));
    }
  };

  const remove = async () => {
    if (!(await confirmBox(t('file.deleteConfirm', { name: fileName(path) })))) return;
    try {
      await deleteFile(path);
      onBack();
    } catch (e) {
      alertBox(t('file.deleteFailed', { message: message(e) }));
    }
  };

  const locate = useCallback(
    (anchor: string) => {
      const body = bodyRef.current;
      const found = body ? findAnchor(body, anchor) : null;
      if (!found) {
        alertBox(t('file.notFound'));
        return;
      }
      const range = document.createRange();
      range.setStart(found.startNode, found.startOffset);
      range.setEnd(found.endNode, found.endOffset);
      const sel = window.getSelection();
      sel?.removeAllRanges();
      sel?.addRange(range);
      found.startNode.parentElement?.scrollIntoView({ behavior: 'smooth', block: 'center' });
    },
    [t],
  );

  const commentSelection = () => {
    if (!selButton) return;
    setAnchorDraft(selButton.text);
    setPanel('comments');
    setSelButton(null);
    window.getSelection()?.removeAllRanges();
  };

  if (content === null) {
    return (
      <Stack p="lg" data-testid="file-screen">
        <Text c="dimmed">{t('common.loading')}</Text>
      </Stack>
    );
  }

  const { fm, body } = parseFrontmatter(content);
  const status = fm.status;
  const showPanel = markdown && panel !== null;
  // A status outside the vocabulary is shown as written; a project's own
  // status by its project label.
  const statusText = (s: string) => t(fileStatusLabel(s, { name: fileName(path), type: fm.type }));

  let main: ReactNode;
  if (selected) {
    main = (
      <DiffCard
        selected={selected}
        mode={mode}
        current={content}
        onMode={() => setMode(mode === 'delta' ? 'current' : 'delta')}
        onClose={() => {
          setPicked(null);
        }}
      />
    );
  } else if (binary) {
    main = <EmptyState>{t('file.binary')}</EmptyState>;
  } else if (html) {
    main = <HtmlPreview path={path} reloadKey={`${refreshToken}:${reload}`} />;
  } else {
    main = (
      <div ref={bodyRef} className="qvx-file-body">
        <Markdown text={visibleBody(body)} testId="file-body" />
      </div>
    );
  }

  return (
    <Stack gap="md" p="lg" data-testid="file-screen">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <Stack gap={6}>
          <Title order={2} size="h3" data-testid="file-title">
            {fm.title || lastComponent(path)}
          </Title>
          <Group gap="xs">
            {status && markdown ? (
              <NativeSelect
                size="xs"
                title={t('file.statusTitle')}
                aria-label={t('file.statusTitle')}
                value={status}
                onChange={(e) => void changeStatus(e.currentTarget.value)}
                data-testid="file-status"
                data={statusOptions(status, fm.author, identity).map((o) => ({ ...o, label: statusText(o.value) }))}
              />
            ) : status ? (
              <StatusBadge status={status}>{statusText(status)}</StatusBadge>
            ) : null}
            {fm.type ? (
              <Badge size="sm" radius="sm" variant="light" color="gray">
                {fm.type}
              </Badge>
            ) : null}
            {fm.author ? (
              <Text size="xs" c="dimmed">
                {t('file.author', { author: fm.author })}
              </Text>
            ) : null}
            {fm.modified ? (
              <Text size="xs" c="dimmed">
                {t('file.modified', { date: formatDate(fm.modified, locale) })}
              </Text>
            ) : null}
            {fm.resource ? (
              <Anchor component="button" size="xs" onClick={() => void openUrl(fm.resource).catch(() => {})} data-testid="file-source">
                {t('file.source')}
              </Anchor>
            ) : null}
          </Group>
        </Stack>
        {markdown ? (
          <Group gap="xs" wrap="nowrap">
            {status === 'review' ? (
              <Button primary onClick={onReview}>
                {t('file.review')}
              </Button>
            ) : null}
            <Button onClick={onEdit}>{t('file.edit')}</Button>
          </Group>
        ) : null}
      </Group>

      <Group gap="xs">
        {markdown ? (
          <>
            <Button pressed={panel === 'comments'} onClick={() => setPanel(panel === 'comments' ? null : 'comments')} data-testid="file-comments">
              {activeComments > 0 ? t('file.commentsCount', { count: activeComments }) : t('file.comments')}
            </Button>
            <Button pressed={panel === 'chat'} onClick={() => setPanel(panel === 'chat' ? null : 'chat')} data-testid="file-chat">
              {t('file.chat')}
            </Button>
            <ExportButtons path={path} />
          </>
        ) : null}
        <Button onClick={() => void openExternal(path).catch(() => {})}>{t('file.openIn')}</Button>
        <Button tooltip={t('file.deleteTitle')} color="red" onClick={() => void remove()} data-testid="file-delete">
          {t('file.delete')}
        </Button>
      </Group>

      <div className={showPanel ? 'qvx-file-columns' : undefined}>
        <div className="qvx-file-main">
          <Card>{main}</Card>
        </div>
        {showPanel ? (
          <div className="qvx-file-panel" data-testid={`file-panel-${panel}`}>
            {panel === 'comments' ? (
              <CommentsPanel path={path} anchorDraft={anchorDraft} onAnchorUsed={() => setAnchorDraft(null)} onCountChange={comments.set} onLocate={locate} />
            ) : (
              <FileChatPanel path={path} onReply={bump} />
            )}
          </div>
        ) : null}
      </div>

      <Stack gap="xs" data-testid="file-history">
        <Title order={3} size="h5">
          {t('file.history')}
        </Title>
        {versions.length === 0 ? (
          <EmptyState>{t('file.noHistory')}</EmptyState>
        ) : (
          <Card padded={false}>
            {versions.map((v) => (
              <VersionRow key={v.id} entry={v} active={selected?.id === v.id} onPick={() => pickVersion(v.id)} onRestore={() => void restore(v.id)} />
            ))}
          </Card>
        )}
      </Stack>

      {selButton ? (
        <button
          type="button"
          className="qvx-comment-selection"
          data-comment-selection=""
          style={{ left: selButton.left, top: selButton.top }}
          onMouseDown={(e) => e.preventDefault()}
          onClick={commentSelection}
        >
          {t('file.commentSelection')}
        </button>
      ) : null}
    </Stack>
  );
}

function VersionRow({ entry, active, onPick, onRestore }: { entry: HistoryEntry; active: boolean; onPick: () => void; onRestore: () => void }) {
  const { t } = useI18n();
  const when = relativeTime(entry.ts);
  return (
    <div
      className={`qvx-row is-clickable qvx-version${active ? ' is-active' : ''}`}
      role="button"
      tabIndex={0}
      aria-pressed={active}
      data-testid="file-version"
      onClick={onPick}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onPick();
        }
      }}
    >
      <span className="qvx-version-dot" />
      <div className="qvx-grow">
        <div data-testid="file-version-source">{t(sourceLabelKey(entry.source))}</div>
        <Text size="xs" c="dimmed">
          {entry.author ? `${when} · ${entry.author}` : when}
        </Text>
      </div>
      {/* Restoring does not select the row. */}
      <span onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
        <Button onClick={onRestore} data-testid="file-restore">
          {t('file.restore')}
        </Button>
      </span>
    </div>
  );
}

function DiffCard({ selected, mode, current, onMode, onClose }: { selected: SelectedVersion; mode: DiffMode; current: string; onMode: () => void; onClose: () => void }) {
  const { t } = useI18n();
  const view = diffView(selected, mode, current);
  return (
    <Stack gap="xs" data-testid="file-diff">
      <Group justify="space-between">
        <Text fw={600} size="sm">
          {t(mode === 'delta' ? 'file.diffDelta' : 'file.diffCurrent')}
        </Text>
        <Group gap="sm">
          <Anchor component="button" size="xs" onClick={onMode} data-testid="file-diff-mode">
            {t(mode === 'delta' ? 'file.showCurrent' : 'file.showDelta')}
          </Anchor>
          <Anchor component="button" size="xs" onClick={onClose} data-testid="file-diff-close">
            {t('file.close')}
          </Anchor>
        </Group>
      </Group>
      {view.kind === 'binary' ? (
        <EmptyState>{t('file.binaryVersion')}</EmptyState>
      ) : view.kind === 'tooBig' ? (
        <EmptyState>{t('file.tooBig')}</EmptyState>
      ) : (
        <pre className="qvx-diff" data-testid="file-diff-lines">
          {diffLines(view.oldText, view.newText).map((l, i) => (
            <div key={i} className={l.mark === '+' ? 'is-added' : l.mark === '−' ? 'is-removed' : undefined}>
              {l.mark} {l.text}
            </div>
          ))}
        </pre>
      )}
    </Stack>
  );
}
