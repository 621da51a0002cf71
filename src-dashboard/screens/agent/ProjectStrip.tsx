// The status strip of the tab's project: title, task counts, files to
// review and what needs attention; expanded, the first items of the
// project's status sections.
import { useEffect, useState } from 'react';
import { projectDetail } from '../../api/commands';
import { useI18n } from '../../../ui/src/i18n';
import { IconButton } from '../../kit';
import { useCommand } from '../../kit/useCommand';
import { readPref, writePref } from '../../frame/prefs';
import type { StatusSections } from '../../api/records';

export const STATUS_PREF = 'qvx.agentStatusOpen';

export interface ProjectSummary {
  title: string | null;
  status: string | null;
  sharing: string | null;
  done: number;
  total: number;
  toReview: number;
  sections: StatusSections;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

// The parts of a `project_detail` answer the strip shows.
export function projectSummary(detail: unknown): ProjectSummary | null {
  if (!detail || typeof detail !== 'object') return null;
  const d = detail as Record<string, unknown>;
  const meta = (d.meta ?? {}) as Record<string, unknown>;
  const s = (d.status_sections ?? {}) as Record<string, unknown>;
  let done = 0;
  let total = 0;
  const columns = (d.tasks as { columns?: unknown } | undefined)?.columns;
  if (Array.isArray(columns))
    for (const c of columns)
      for (const task of Array.isArray(c?.tasks) ? c.tasks : []) {
        total++;
        if (task?.done === true) done++;
      }
  return {
    title: textOrNull(meta.title),
    status: textOrNull(meta.status),
    sharing: textOrNull(meta.sharing),
    done,
    total,
    toReview: typeof d.filesToReview === 'number' ? d.filesToReview : 0,
    sections: { changed: texts(s.changed), attention: texts(s.attention), next: texts(s.next) },
  };
}

export function ProjectStrip({ cwd, refreshToken, onSharing }: { cwd: string; refreshToken: number; onSharing: (sharing: string | null) => void }) {
  const { t } = useI18n();
  const detail = useCommand(() => projectDetail(cwd).then(projectSummary), [cwd, refreshToken]);
  const summary = detail.error != null ? null : (detail.value ?? null);
  const [open, setOpen] = useState(() => readPref(STATUS_PREF) === '1');
  // Each answer tells the tab how the project is shared.
  useEffect(() => {
    if (detail.value !== undefined) onSharing(detail.value?.sharing ?? null);
  }, [detail.value, onSharing]);
  if (!summary || (!summary.title && !summary.status)) return null;
  const { attention } = summary.sections;
  const toggle = () => {
    writePref(STATUS_PREF, open ? '0' : '1');
    setOpen(!open);
  };
  const section = (key: string, items: string[], numbered = false) => (
    <div className="qvx-agent-section">
      <b>{t(key)}</b>
      {items.length === 0 ? (
        <div>—</div>
      ) : (
        items.slice(0, 3).map((x, i) => <div key={i}>{numbered ? `${i + 1}. ${x}` : x}</div>)
      )}
    </div>
  );
  return (
    <div className="qvx-agent-strip" data-testid="agent-status">
      <div className="qvx-agent-strip-row">
        <b>{summary.title ?? t('common.project')}</b>
        <span>{t('agent.tasks', { done: summary.done, total: summary.total })}</span>
        {summary.toReview > 0 ? <span>{t('agent.toReview', { count: summary.toReview })}</span> : null}
        {attention.length > 0 ? (
          <span className="qvx-agent-attention">
            {attention[0]}
            {attention.length > 1 ? ` (+${attention.length - 1})` : ''}
          </span>
        ) : null}
        <IconButton label={t(open ? 'agent.statusCollapse' : 'agent.statusExpand')} onClick={toggle} testId="agent-status-toggle">
          {open ? '▴' : '▾'}
        </IconButton>
      </div>
      {open ? (
        <div className="qvx-agent-strip-sections">
          {section('agent.changed', summary.sections.changed)}
          {section('agent.attention', attention)}
          {section('agent.next', summary.sections.next, true)}
        </div>
      ) : null}
    </div>
  );
}
