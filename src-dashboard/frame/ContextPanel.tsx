// The context panel on the right: related material of the current view,
// the recent and pinned files, suggestions from the workspace report, and
// "Ask the agent…". Every failing command leaves its list empty.
import { Stack } from '@mantine/core';
import { type ReactNode } from 'react';
import { useI18n } from '../../ui/src/i18n';
import { fileNeighbors, folderDetail, listDir, openUrl, pathsExist, projectBacklinks, readFile } from '../api/commands';
import { Button, Chip, EmptyState, IconButton, LinkIcon, ListRow } from '../kit';
import { useCommand } from '../kit/useCommand';
import { extensionOf, insideFolder, joinPath, lastComponent, parentPath } from './paths';
import { pinPath } from './pins';
import type { FrameActions } from './types';
import type { View } from './views';
import type { FileNeighbors, FolderScan, Neighbor, WorkspaceFolder, WorkspaceReport } from '../api/records';

export interface ContextPanelProps {
  root: string;
  view: View;
  report: WorkspaceReport;
  folders: WorkspaceFolder[];
  refreshToken: number;
  recent: string[];
  pins: string[];
  pinMessage: string | null;
  onTogglePin: (path: string) => void;
  onUnpin: (rel: string) => void;
  onHide: () => void;
  actions: FrameActions;
}

// Loads a value for the given dependencies; a failure gives the fallback.
function useLoad<T>(load: (() => Promise<T>) | null, fallback: T, deps: unknown[]): T {
  return useCommand(load && (() => load().catch(() => fallback)), deps).value ?? fallback;
}

function Block({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="qvx-ctx-block">
      <div className="qvx-ctx-title">{title}</div>
      {children}
    </div>
  );
}

const upperExt = (p: string, n?: number) => {
  const e = extensionOf(p).toUpperCase();
  return n ? e.slice(0, n) : e;
};

// Distinct wikilink targets of a text, in order of first appearance.
export function wikilinkTargets(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/\[\[([^\]|#\n]+)(?:[#|][^\]\n]*)?\]\]/g)) {
    const target = m[1].trim();
    if (target && !out.includes(target)) out.push(target);
  }
  return out;
}

const CHIP_TYPES = new Set(['note', 'topic', 'person', 'event']);
const NO_NEIGHBORS: FileNeighbors = { belongs_to: null, related_to: [], backlinks: [] };

function NeighborRow({ n, projectPath, openFile }: { n: Neighbor; projectPath: string | null; openFile: (path: string) => void }) {
  const { t } = useI18n();
  const unresolved = !n.rel_path;
  const chip = n.type && CHIP_TYPES.has(n.type) ? t(`related.${n.type}`) : '—';
  // The row opens the file itself; the resource's address has its own icon.
  const open = unresolved || !projectPath ? undefined : () => openFile(joinPath(projectPath, n.rel_path!));
  return (
    <div className="qvx-neighbor" style={unresolved ? { opacity: 0.45 } : undefined} data-testid="neighbor">
      <ListRow onClick={open} title={unresolved ? t('related.unresolved', { target: n.raw_target ?? '' }) : undefined}>
        <Chip subtle>{chip}</Chip>
        <span className="qvx-ellipsis">{n.title || n.raw_target || n.rel_path}</span>
      </ListRow>
      {n.resource ? (
        <IconButton label={n.resource} onClick={() => void openUrl(n.resource!).catch(() => {})} testId="neighbor-resource">
          <LinkIcon />
        </IconButton>
      ) : null}
    </div>
  );
}

// The notes the open file belongs to, relates to and is linked from. While
// the answer for this file is still coming the block says so, rather than
// "no links" or the previous file's list.
export function Neighbors({ file, projectPath, refreshToken, openFile }: { file: string; projectPath: string | null; refreshToken: number; openFile: (path: string) => void }) {
  const { t } = useI18n();
  const answer = useCommand(
    () => fileNeighbors(file).then((lists) => ({ file, lists }), () => ({ file, lists: NO_NEIGHBORS })),
    [file, refreshToken],
  ).value;
  const neighbors = answer?.file === file ? answer.lists : null;
  const row = (n: Neighbor, i: number) => <NeighborRow key={i} n={n} projectPath={projectPath} openFile={openFile} />;
  let body: ReactNode;
  if (!neighbors) body = <EmptyState>{t('common.loading')}</EmptyState>;
  else if (!neighbors.belongs_to && !neighbors.related_to?.length && !neighbors.backlinks?.length) body = <EmptyState>{t('related.empty')}</EmptyState>;
  else
    body = (
      <>
        {neighbors.belongs_to ? (
          <>
            <div className="qvx-ctx-sub">{t('related.belongsTo')}</div>
            {row(neighbors.belongs_to, -1)}
          </>
        ) : null}
        {neighbors.related_to?.length ? (
          <>
            <div className="qvx-ctx-sub">{t('related.related')}</div>
            {neighbors.related_to.map(row)}
          </>
        ) : null}
        {neighbors.backlinks?.length ? (
          <>
            <div className="qvx-ctx-sub">{t('related.backlinks')}</div>
            {neighbors.backlinks.map(row)}
          </>
        ) : null}
      </>
    );
  return <Block title={t('related.title')}>{body}</Block>;
}
const STATUS_ORDER = ['draft', 'review', 'done', 'stale', 'new', 'untracked'];

export function ContextPanel(props: ContextPanelProps) {
  const { t } = useI18n();
  const { view } = props;
  return (
    <aside className="qvx-context" data-testid="context-panel">
      <div className="qvx-ctx-head">
        <b>{view.kind === 'project' ? t('panel.related') : view.kind === 'folder' ? t('panel.folder') : t('panel.context')}</b>
        <IconButton label={t('panel.hide')} onClick={props.onHide} testId="hide-context">
          ⟩
        </IconButton>
      </div>
      <div className="qvx-ctx-scroll">
        {view.kind === 'project' ? <ProjectContext {...props} path={view.path} /> : view.kind === 'folder' ? <FolderContext {...props} path={view.path} /> : <GeneralContext {...props} />}
      </div>
      <div className="qvx-ctx-foot">
        <Button onClick={() => props.actions.openAgent({})} fullWidth>
          {t('panel.ask')}
        </Button>
      </div>
    </aside>
  );
}

function ProjectContext({ path, refreshToken, actions }: ContextPanelProps & { path: string }) {
  const { t } = useI18n();
  const folder = parentPath(path);
  const sources = useLoad(
    async () => (await listDir(joinPath(folder, 'sources'))).filter((e) => e.kind === 'file').map((e) => e.path),
    [] as string[],
    [folder, refreshToken],
  );
  const backlinks = useLoad(() => projectBacklinks(path), [] as string[], [path, refreshToken]);
  if (sources.length === 0 && backlinks.length === 0) return <EmptyState>{t('panel.noLinks')}</EmptyState>;
  return (
    <>
      {sources.length > 0 ? (
        <Block title={t('panel.sources')}>
          {sources.map((p) => (
            <ListRow key={p} onClick={() => actions.openFile(p)}>
              <Chip>{upperExt(p, 3)}</Chip>
              <span className="qvx-ellipsis">{lastComponent(p)}</span>
            </ListRow>
          ))}
        </Block>
      ) : null}
      {backlinks.length > 0 ? (
        <Block title={t('panel.backlinks')}>
          {backlinks.map((p) => (
            <ListRow key={p} onClick={() => actions.openFile(p)}>
              <span className="qvx-ellipsis">{lastComponent(p)}</span>
            </ListRow>
          ))}
        </Block>
      ) : null}
    </>
  );
}

function FolderContext({ path, refreshToken, actions }: ContextPanelProps & { path: string }) {
  const { t } = useI18n();
  const detail = useLoad(
    () => folderDetail(path),
    null as FolderScan | null,
    [path, refreshToken],
  );
  const counts = STATUS_ORDER.filter((s) => (detail?.statusCounts?.[s] ?? 0) > 0);
  const orphans = detail?.orphans ?? [];
  return (
    <>
      <Block title={t('panel.structure')}>
        {counts.length === 0 ? (
          <EmptyState>{t('panel.noStatus')}</EmptyState>
        ) : (
          counts.map((s) => (
            <ListRow key={s}>
              <span className="qvx-grow">{s === 'untracked' ? t('files.noStatus') : t(`status.file.${s}`)}</span>
              <span className="qvx-count">{detail!.statusCounts![s]}</span>
            </ListRow>
          ))
        )}
      </Block>
      <Block title={t('panel.orphans')}>
        {orphans.length === 0 ? (
          <EmptyState>{t('panel.noOrphans')}</EmptyState>
        ) : (
          orphans.map((o) => (
            <ListRow key={o.path} onClick={() => actions.openFile(o.path)}>
              <span className="qvx-ellipsis">{o.name}</span>
            </ListRow>
          ))
        )}
      </Block>
    </>
  );
}

function GeneralContext({ root, view, report, folders, refreshToken, recent, pins, pinMessage, onTogglePin, onUnpin, actions }: ContextPanelProps) {
  const { t } = useI18n();
  const file = view.kind === 'file' ? view.path : null;
  const project = file ? folders.find((f) => f.isProject && insideFolder(file, f.path)) : undefined;
  const links = useLoad(file ? async () => wikilinkTargets(String(await readFile(file))) : null, [] as string[], [file, refreshToken]);
  const pinAbs = pins.map((p) => pinPath(root, p));
  const exists = useLoad(pins.length ? () => pathsExist(pinAbs) : null, [] as boolean[], [pinAbs.join('\n'), refreshToken]);

  const review = report.files.filter((f) => f.status === 'review').slice(0, 2);
  const stale = report.lint.filter((l) => l.code === 'stale_file').slice(0, 2);
  const invalid = report.lint.find((l) => l.code.startsWith('invalid'));
  const hasSuggestions = review.length + stale.length > 0 || invalid;
  const fileRel = file && insideFolder(file, root) ? file.slice(root.replace(/\/+$/, '').length + 1) : null;

  return (
    <Stack gap={0}>
      {file ? <Neighbors file={file} projectPath={project?.path ?? null} refreshToken={refreshToken} openFile={actions.openFile} /> : null}
      {recent.length > 0 ? (
        <Block title={t('panel.recent')}>
          {recent.map((p) => (
            <ListRow key={p} onClick={() => actions.openFile(p)}>
              <Chip>{upperExt(p)}</Chip>
              <span className="qvx-ellipsis">{lastComponent(p)}</span>
            </ListRow>
          ))}
        </Block>
      ) : null}
      {hasSuggestions ? (
        <Block title={t('panel.suggestions')}>
          {review.map((f) => (
            <ListRow key={`r-${f.path}`} onClick={() => actions.openFile(f.path)}>
              <Chip subtle>{t('panel.review')}</Chip>
              <span className="qvx-ellipsis">{f.name}</span>
            </ListRow>
          ))}
          {stale.map((l) => (
            <ListRow key={`s-${l.path}`} onClick={() => actions.openFile(l.path)}>
              <Chip subtle>{t('panel.refresh')}</Chip>
              <span className="qvx-ellipsis">{lastComponent(l.path)}</span>
            </ListRow>
          ))}
          {invalid ? (
            <ListRow onClick={() => actions.openFile(invalid.path)}>
              <span className="qvx-ellipsis">{`${lastComponent(invalid.path)}: ${invalid.message}`}</span>
            </ListRow>
          ) : null}
        </Block>
      ) : null}
      {links.length > 0 ? (
        <Block title={t('panel.wikilinks')}>
          {links.map((l) => (
            <ListRow key={l}>
              <span className="qvx-ellipsis">{l}</span>
            </ListRow>
          ))}
        </Block>
      ) : null}
      {pins.length > 0 ? (
        <Block title={t('panel.pinned')}>
          {pins.map((rel, i) => {
            const gone = exists.length === pins.length && exists[i] === false;
            return (
              <ListRow
                key={rel}
                muted={gone}
                title={gone ? t('panel.deadPin') : rel}
                onClick={() => (gone ? onUnpin(rel) : actions.openFile(pinAbs[i]))}
                testId="pinned-file"
              >
                <Chip>{upperExt(rel)}</Chip>
                <span className="qvx-ellipsis qvx-grow">{lastComponent(rel)}</span>
                {gone ? <span className="qvx-count">{t('panel.unavailable')}</span> : null}
              </ListRow>
            );
          })}
        </Block>
      ) : null}
      {file && fileRel ? (
        <ListRow onClick={() => onTogglePin(file)} testId="pin-file">
          {pins.includes(fileRel) ? t('panel.unpinFile') : t('panel.pinFile')}
        </ListRow>
      ) : null}
      {pinMessage ? <EmptyState>{pinMessage}</EmptyState> : null}
    </Stack>
  );
}
