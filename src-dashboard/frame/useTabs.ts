// The frame's tabs: the workspace tab and one tab per agent or knowledge
// collection opened, the agents' questions waiting for the user, and the
// pinned tabs stored per workspace (restored asleep, first, when a
// workspace loads).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../../ui/src/i18n';
import type { Collection } from '../api/records';
import { approvalSummary } from './approval';
import { PREF, writeJsonPref } from './prefs';
import { newAgentTab, restorePinnedTabs, storePinnedTabs, tabIds, toolName, WORKSPACE_TAB, type AgentTool, type Tab } from './tabs';
import type { ApprovalItem } from './types';

export interface Tabs {
  tabs: Tab[];
  selected: string;
  select: (id: string) => void;
  openAgent: (opts?: { cwd?: string | null; label?: string | null; tool?: AgentTool }) => void;
  openKnowledge: (c: Collection) => void;
  close: (id: string) => void;
  patch: (id: string, patch: Partial<Tab>) => void;
  togglePin: (id: string) => void;
  // The agent's question waiting in a tab, or none.
  setAsk: (id: string, prompt: string | null) => void;
  asks: Record<string, string>;
  // The waiting questions as Today and Review list them.
  approvals: ApprovalItem[];
}

export function useTabs(root: string): Tabs {
  const { t } = useI18n();
  const nextId = useRef(tabIds()).current;
  const [tabs, setTabs] = useState<Tab[]>([]);
  const [selected, setSelected] = useState(WORKSPACE_TAB);
  const [asks, setAsks] = useState<Record<string, string>>({});

  // Pinned tabs of a newly loaded workspace come first, asleep.
  const loadedRoot = useRef<string | null>(null);
  useEffect(() => {
    if (loadedRoot.current === root) return;
    loadedRoot.current = root;
    const restored = restorePinnedTabs(root, nextId);
    if (restored.length) setTabs((open) => [...restored, ...open]);
  }, [root, nextId]);

  const tabsStored = useRef(false);
  useEffect(() => {
    // Not before the restore above has had its turn.
    if (!tabsStored.current) {
      tabsStored.current = true;
      return;
    }
    storePinnedTabs(root, tabs);
  }, [tabs, root]);

  const openAgent = useCallback(
    (opts: { cwd?: string | null; label?: string | null; tool?: AgentTool } = {}) => {
      const tab = newAgentTab(nextId('agent'), opts);
      if (tab.cwd) writeJsonPref(PREF.lastAgent, { cwd: tab.cwd, label: tab.label, tool: tab.tool });
      setTabs((open) => [...open, tab]);
      setSelected(tab.id);
    },
    [nextId],
  );

  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const openKnowledge = useCallback(
    (c: Collection) => {
      const same = tabsRef.current.find((x) => x.kind === 'knowledge' && x.collectionPath === c.path);
      if (same) {
        setSelected(same.id);
        return;
      }
      const tab: Tab = { id: nextId('knowledge'), kind: 'knowledge', label: c.name, collectionPath: c.path };
      tabsRef.current = [...tabsRef.current, tab];
      setTabs((open) => [...open, tab]);
      setSelected(tab.id);
    },
    [nextId],
  );

  const close = useCallback((id: string) => {
    setTabs((open) => open.filter((x) => x.id !== id));
    setAsks(({ [id]: _gone, ...rest }) => rest);
    setSelected((s) => (s === id ? WORKSPACE_TAB : s));
  }, []);
  const patch = useCallback((id: string, p: Partial<Tab>) => setTabs((open) => open.map((x) => (x.id === id ? { ...x, ...p } : x))), []);
  const togglePin = useCallback((id: string) => setTabs((open) => open.map((x) => (x.id === id ? { ...x, pinned: !x.pinned } : x))), []);
  const setAsk = useCallback(
    (id: string, prompt: string | null) => setAsks(({ [id]: _old, ...rest }) => (prompt ? { ...rest, [id]: prompt } : rest)),
    [],
  );

  const approvals: ApprovalItem[] = useMemo(
    () =>
      tabs
        .filter((tab) => tab.kind === 'agent' && asks[tab.id])
        .map((tab) => {
          const s = approvalSummary(asks[tab.id]);
          const tool = toolName(tab.tool);
          const item: ApprovalItem = {
            key: `agent:${tab.id}`,
            kind: 'agent',
            title: t('agentAsk.title', { tool, summary: t(`agentAsk.summary.${s.kind}`, s.args) }),
            tool,
            project: tab.label,
            prompt: asks[tab.id],
            tabId: tab.id,
          };
          if (tab.cwd) item.project_path = `${tab.cwd}/_project.md`;
          return item;
        }),
    [tabs, asks, t],
  );

  return { tabs, selected, select: setSelected, openAgent, openKnowledge, close, patch, togglePin, setAsk, asks, approvals };
}
