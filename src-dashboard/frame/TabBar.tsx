// The tab bar: the workspace tab, one tab per agent or knowledge tab, the
// capture tab and the background-status pill. An empty part of the bar is
// the window's drag handle.
import { Tooltip, VisuallyHidden } from '@mantine/core';
import type { MouseEvent } from 'react';
import { useI18n } from '../../ui/src/i18n';
import { approvalSummary } from './approval';
import { toolName, WORKSPACE_TAB, type Tab } from './tabs';
import { useSlots } from './useSlots';

export interface TabBarProps {
  tabs: Tab[];
  selected: string;
  asks: Record<string, string>;
  refreshToken: number;
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
  onTogglePin: (id: string) => void;
  onCapture: () => void;
  onOpenInbox: () => void;
}

// Pressing on an empty part of the bar (not a tab, button, input or link)
// asks the window shell to start moving the window.
function onBarMouseDown(e: MouseEvent<HTMLDivElement>) {
  if (e.button !== 0) return;
  const t = e.target as Element;
  if (t.closest('button, input, a, [role="tab"]')) return;
  window.dispatchEvent(new CustomEvent('qvx-window-drag'));
}

export function TabBar({ tabs, selected, asks, refreshToken, onSelect, onClose, onTogglePin, onCapture, onOpenInbox }: TabBarProps) {
  const { t } = useI18n();
  const Pill = useSlots().statusPill;
  const tooltipOf = (tab: Tab): string => {
    if (tab.kind === 'knowledge') return t('shell.knowledgeTab', { label: tab.label });
    const ask = asks[tab.id];
    if (ask) {
      const s = approvalSummary(ask);
      return t('shell.askTab', { summary: t(`agentAsk.summary.${s.kind}`, s.args), prompt: ask });
    }
    return tab.cwd ?? t('shell.agentTab');
  };
  return (
    <div className="qvx-tabbar" role="tablist" onMouseDown={onBarMouseDown} data-window-drag-region>
      <button
        type="button"
        role="tab"
        aria-selected={selected === WORKSPACE_TAB}
        className={`qvx-tab${selected === WORKSPACE_TAB ? ' is-selected' : ''}`}
        onClick={() => onSelect(WORKSPACE_TAB)}
        data-testid="tab-workspace"
      >
        {t('shell.workspaceTab')}
      </button>
      {tabs.map((tab) => {
        const waiting = Boolean(asks[tab.id]);
        const label = tab.label || t('shell.agentTab');
        return (
          <Tooltip key={tab.id} label={tooltipOf(tab)} openDelay={400} multiline maw={420}>
            <div
              role="tab"
              tabIndex={0}
              aria-selected={selected === tab.id}
              className={`qvx-tab${selected === tab.id ? ' is-selected' : ''}${waiting ? ' is-waiting' : ''}`}
              onClick={() => onSelect(tab.id)}
              onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && onSelect(tab.id)}
              data-testid={`tab-${tab.id}`}
            >
              <span className="qvx-tab-icon" aria-hidden="true">
                {tab.kind === 'knowledge' ? '◆' : '›_'}
              </span>
              <span className="qvx-tab-label">
                {label}
                {tab.kind === 'agent' && tab.tool && tab.tool !== 'claude' ? ` · ${toolName(tab.tool)}` : ''}
              </span>
              {waiting ? <VisuallyHidden>{t('shell.waitsForYou')}</VisuallyHidden> : null}
              <button
                type="button"
                className={`qvx-tab-btn${tab.pinned ? ' is-on' : ''}`}
                title={tab.pinned ? t('shell.unpin') : t('shell.pin')}
                aria-label={tab.pinned ? t('shell.unpin') : t('shell.pin')}
                aria-pressed={Boolean(tab.pinned)}
                onClick={(e) => {
                  e.stopPropagation();
                  onTogglePin(tab.id);
                }}
                data-testid={`pin-${tab.id}`}
              >
                {tab.pinned ? '●' : '○'}
              </button>
              <button
                type="button"
                className="qvx-tab-btn"
                aria-label={t('common.close')}
                onClick={(e) => {
                  e.stopPropagation();
                  onClose(tab.id);
                }}
                data-testid={`close-${tab.id}`}
              >
                ×
              </button>
            </div>
          </Tooltip>
        );
      })}
      <button type="button" className="qvx-tab qvx-capture" title={t('shell.capture')} onClick={onCapture} data-testid="tab-capture">
        <svg className="qvx-tab-icon" width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
          <path d="M1.5 9.5 3.5 3h9l2 6.5V13h-13zM1.5 9.5h4l1 1.5h3l1-1.5h4" />
        </svg>
        <span className="qvx-tab-label">{t('shell.captureTab')}</span>
      </button>
      <div className="qvx-tabbar-fill" />
      {Pill ? <Pill refreshToken={refreshToken} onOpenInbox={onOpenInbox} /> : null}
    </div>
  );
}
