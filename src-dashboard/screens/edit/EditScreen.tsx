// The Edit screen: one workspace Markdown file in a source pane and a
// preview, saved only after checking that nobody changed it on disk, with
// the margin beside it reading the text paragraph by paragraph.
import { Text } from '@mantine/core';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { shellCall } from '../../../ui/src/bridge';
import { useI18n } from '../../../ui/src/i18n';
import { marginContext, readFile, writeFile } from '../../api/commands';
import type { Candidate, Identity } from '../../api/records';
import { lastComponent } from '../../frame/paths';
import { Button, Segmented, StatusBadge } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { alertBox, confirmWarning } from '../../kit/dialogs';
import { splitBlocks, type LiveEdit } from './blocks';
import { MarginPanel, type MarginOps } from './MarginPanel';
import { Preview } from './Preview';
import { accountPlan } from '../../kit/account';
import { citationLink, rowLook, withCitation } from './rules';
import { SourcePane, type BlockMark, type SourcePaneHandle } from './SourcePane';
import { useDecisions, useJudgingStatus, useMarginEngine } from './useMargin';
import './edit.css';

export interface EditScreenProps {
  path: string;
  identity: Identity | null;
  onClose: () => void;
}

type Layout = 'source' | 'split' | 'preview';
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The bar moves the window as a title bar does: the primary button pressed
// on an empty part of it (not on its buttons, badge or chip) has the window
// shell start the move from that press. Without a window shell (a browser)
// the bar is only a bar.
function dragWindow(e: MouseEvent<HTMLDivElement>) {
  const on = e.target as HTMLElement;
  if (e.button !== 0 || (on !== e.currentTarget && !on.classList.contains('qvx-edit-bar-space'))) return;
  e.preventDefault();
  shellCall('start_window_drag').catch(() => undefined);
}

// The file as opened and as last saved; a file that cannot be opened is
// told in a blocking box and the screen closes.
function useEditedFile(path: string, onClose: () => void) {
  const { t } = useI18n();
  const [loaded, setLoaded] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [saved, setSaved] = useState('');
  const [saving, setSaving] = useState(false);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    let gone = false;
    readFile(path).then(
      (content) => {
        if (gone) return;
        const s = String(content);
        setLoaded(s);
        setText(s);
        setSaved(s);
      },
      (e) => {
        if (gone) return;
        alertBox(t('editView.openFailed', { message: message(e) }));
        close.current();
      },
    );
    return () => {
      gone = true;
    };
  }, [path, t]);

  const current = useRef(text);
  current.current = text;
  const save = useCallback(async () => {
    if (saving) return;
    setSaving(true);
    try {
      const content = current.current;
      const disk = await readFile(path).then(String, () => null);
      if (disk !== null && disk !== saved && !(await confirmWarning(t('editView.overwrite')))) return;
      await writeFile(path, content);
      setSaved(content);
    } catch (e) {
      alertBox(t('editView.saveFailed', { message: message(e) }));
    } finally {
      setSaving(false);
    }
  }, [path, saved, saving, t]);
  return { loaded, text, setText, saved, saving, save };
}

export function EditScreen({ path, identity, onClose }: EditScreenProps) {
  const { t } = useI18n();
  const file = useEditedFile(path, onClose);
  const [layout, setLayout] = useState<Layout>('split');
  const [live, setLive] = useState<LiveEdit | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const pane = useRef<SourcePaneHandle>(null);
  const plan = accountPlan(identity);
  const blocks = useMemo(() => splitBlocks(file.text), [file.text]);
  const { status, refresh } = useJudgingStatus();
  const context = useCommand(() => marginContext(path).catch(() => null), [path]);
  const decisions = useDecisions(path);
  const margin = useMarginEngine({ path, blocks, live, edited: live !== null, plan, status, refreshStatus: refresh, decisions });
  const shown = status !== null && !(margin.analysis.quiet && margin.rows.length === 0);
  const dirty = file.loaded !== null && file.text !== file.saved;

  const onChange = useCallback(
    (text: string, change: LiveEdit | null, mapPos: (pos: number) => number) => {
      file.setText(text);
      // The margin's own edit keeps the writer in the block they were in.
      setLive((l) => change ?? (l && { pos: mapPos(l.pos), at: l.at }));
    },
    [file],
  );

  const marks: BlockMark[] | null = useMemo(() => {
    if (!shown) return null;
    const byN = new Map(margin.rows.map((r) => [r.n, r]));
    return blocks.map((b) => {
      const r = byN.get(b.n);
      const tone = r ? rowLook(r, { plan, quote: (s) => s }).tone : null;
      return { n: b.n, from: b.from, to: b.to, tone, conflict: !!r && !r.resolution && r.item?.kind === 'conflict' };
    });
  }, [shown, blocks, margin.rows, plan]);

  const select = useCallback(
    (n: number | null) => {
      setSelected(n);
      const b = n === null ? null : blocks.find((x) => x.n === n);
      if (b) pane.current?.reveal(b.from);
    },
    [blocks],
  );

  const close = async () => {
    if (dirty && !(await confirmWarning(t('editView.unsavedClose')))) return;
    onClose();
  };

  // The two text operations of the margin, on the text as it stands now.
  const ops: MarginOps = {
    ...decisions,
    insertCitation(hash: string, c: Candidate) {
      const b = splitBlocks(pane.current?.text() ?? file.text).find((x) => x.hash === hash);
      if (!b) return null;
      const next = withCitation(b.text, citationLink(c));
      if (next) {
        pane.current?.replace(b.from, b.to, next.text, b.from, b.from + next.selEnd);
        if (layout === 'preview') setLayout('split');
      }
      return b.text;
    },
    restoreCitation(c: Candidate, prev: string) {
      const link = citationLink(c);
      const b = splitBlocks(pane.current?.text() ?? file.text).find((x) => x.text.includes(link));
      if (!b) return false;
      pane.current?.replace(b.from, b.to, prev, b.from, b.from + prev.length);
      return true;
    },
  };

  const chip =
    margin.analysis.mode === 'agent'
      ? t('margin.chip.agent')
      : margin.analysis.mode === 'off'
        ? t('margin.chip.off')
        : typeof status?.usedToday === 'number'
          ? t('margin.chip.ulvoCount', { count: status.usedToday })
          : t('margin.chip.ulvo');

  if (file.loaded === null)
    return (
      <div data-testid="view-edit" className="qvx-edit">
        <Text size="sm" c="dimmed" p="md">
          {t('common.loading')}
        </Text>
      </div>
    );

  return (
    <div data-testid="view-edit" className={`qvx-edit layout-${layout}`}>
      <div className="qvx-edit-bar" data-testid="edit-bar" onMouseDown={dragWindow}>
        <Button onClick={() => void close()} data-testid="edit-back">
          {`← ${lastComponent(path)}`}
        </Button>
        {dirty ? (
          <StatusBadge tone="amber">
            <span data-testid="edit-unsaved">{t('editView.unsaved')}</span>
          </StatusBadge>
        ) : null}
        {shown ? (
          <span className={`qvx-margin-chip${margin.analysis.mode === 'ulvo' ? ' is-on' : ''}`} data-testid="margin-chip">
            {chip}
          </span>
        ) : null}
        <span className="qvx-edit-bar-space" />
        <Segmented<Layout>
          value={layout}
          onChange={setLayout}
          options={[
            { value: 'source', label: t('editView.source') },
            { value: 'split', label: t('editView.split') },
            { value: 'preview', label: t('editView.preview') },
          ]}
        />
        <Button primary disabled={!dirty || file.saving} onClick={() => void file.save()} data-testid="edit-save">
          {file.saving ? t('common.saving') : t('common.save')}
        </Button>
        <Button onClick={() => void close()} data-testid="edit-close">
          {t('common.close')}
        </Button>
      </div>
      <div className="qvx-edit-body">
        <div className="qvx-edit-panes">
          <div className="qvx-edit-source-wrap" hidden={layout === 'preview'}>
            <SourcePane ref={pane} initial={file.loaded} marks={marks} selected={selected} onChange={onChange} onSave={() => void file.save()} onSelectBlock={select} />
          </div>
          {layout !== 'source' ? <Preview text={file.text} blocks={blocks} marks={marks} selected={selected} onSelectBlock={select} /> : null}
        </div>
        {shown ? (
          <MarginPanel
            file={path}
            identity={identity}
            plan={plan}
            status={status}
            analysis={margin.analysis}
            context={context.value ?? null}
            rows={margin.rows}
            blocks={blocks}
            pending={margin.pending}
            selected={selected}
            onSelect={select}
            ops={ops}
          />
        ) : null}
      </div>
    </div>
  );
}
