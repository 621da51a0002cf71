// The tab records of the tab bar (the workspace tab is fixed and is not one
// of them), their pinning and their storage per workspace.
import { lastComponent } from './paths';
import { PREF, readJsonPref, readPref, writeJsonPref } from './prefs';

export type AgentTool = 'claude' | 'codex';

export interface Tab {
  id: string;
  kind: 'agent' | 'knowledge';
  label: string;
  cwd?: string;
  tool?: AgentTool;
  collectionPath?: string;
  pinned?: boolean;
  asleep?: boolean;
  sessionId?: string;
}

export const MAX_PINNED_TABS = 8;

// The fixed first tab; not a record.
export const WORKSPACE_TAB = 'workspace';

// Ids come from one counter of the page: "a1", "k2", …
export function tabIds(start = 0): (kind: Tab['kind']) => string {
  let n = start;
  return (kind) => `${kind === 'agent' ? 'a' : 'k'}${++n}`;
}

export function agentToolPref(): AgentTool {
  return readPref(PREF.agentTool) === 'codex' ? 'codex' : 'claude';
}

export function newAgentTab(id: string, opts: { cwd?: string | null; label?: string | null; tool?: AgentTool }): Tab {
  const cwd = opts.cwd || undefined;
  const label = opts.label || (cwd ? lastComponent(cwd) : '') || '';
  const tab: Tab = { id, kind: 'agent', label, tool: opts.tool ?? agentToolPref() };
  if (cwd) tab.cwd = cwd;
  return tab;
}

// What a pinned tab keeps across restarts.
function stored(tab: Tab): Record<string, string> {
  const out: Record<string, string> = { kind: tab.kind, label: tab.label };
  if (tab.cwd) out.cwd = tab.cwd;
  if (tab.tool) out.tool = tab.tool;
  if (tab.collectionPath) out.collectionPath = tab.collectionPath;
  if (tab.sessionId) out.sessionId = tab.sessionId;
  return out;
}

export function storePinnedTabs(root: string, tabs: readonly Tab[]): void {
  writeJsonPref(PREF.tabs(root), tabs.filter((t) => t.pinned).slice(0, MAX_PINNED_TABS).map(stored));
}

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

// The pinned tabs stored for a workspace, with fresh ids, pinned, and agent
// tabs asleep. Anything unreadable restores nothing.
export function restorePinnedTabs(root: string, nextId: (kind: Tab['kind']) => string): Tab[] {
  const list = readJsonPref(PREF.tabs(root));
  if (!Array.isArray(list)) return [];
  const out: Tab[] = [];
  for (const e of list) {
    if (out.length >= MAX_PINNED_TABS) break;
    if (!e || typeof e !== 'object' || Array.isArray(e)) continue;
    const o = e as Record<string, unknown>;
    if ((o.kind !== 'agent' && o.kind !== 'knowledge') || typeof o.label !== 'string') continue;
    if (o.kind === 'knowledge') {
      const collectionPath = text(o.collectionPath);
      if (!collectionPath) continue;
      out.push({ id: nextId('knowledge'), kind: 'knowledge', label: o.label, collectionPath, pinned: true });
      continue;
    }
    const tab: Tab = { id: nextId('agent'), kind: 'agent', label: o.label, tool: o.tool === 'codex' ? 'codex' : 'claude', pinned: true, asleep: true };
    const cwd = text(o.cwd);
    const sessionId = text(o.sessionId);
    if (cwd) tab.cwd = cwd;
    if (sessionId) tab.sessionId = sessionId;
    out.push(tab);
  }
  return out;
}

export function toolName(tool: AgentTool | undefined): string {
  return tool === 'codex' ? 'Codex' : 'Claude';
}
