// What the frame hands every screen it hosts.
import type { AgentTool } from './tabs';
import type { ProjectSection, View } from './views';
import type { Collection, Identity, LintFinding, ManagerOverview, WorkspaceFolder } from '../api/records';

// An agent waiting for the user's approval, as Today and Review list it.
export interface ApprovalItem {
  key: string;
  kind: 'agent';
  title: string;
  project: string;
  project_path?: string;
  // The agent's prompt as it stands and the tab that waits.
  prompt?: string;
  tabId?: string;
  // The agent's name as the title gives it ("Claude", "Codex").
  tool?: string;
}

export interface FrameActions {
  go(view: View): void;
  back(): void;
  openFile(path: string): void;
  openFolder(path: string): void;
  openReview(path: string): void;
  openEdit(path: string): void;
  openProject(path: string, section?: ProjectSection, highlightTask?: string): void;
  openInbox(focus?: 'facts'): void;
  openToday(): void;
  openHistory(): void;
  openSettings(): void;
  openAgent(opts?: { cwd?: string | null; label?: string | null; tool?: AgentTool }): void;
  // Brings an open tab to the front.
  focusTab?(tabId: string): void;
  openKnowledge(collection: Collection): void;
  // Raises the refresh counter (after a screen changed workspace data).
  refresh(): void;
  changeWorkspace(): void;
  knowledgeChanged(): void;
}

export interface ScreenProps<V extends View = View> {
  view: V;
  root: string;
  refreshToken: number;
  identity: Identity | null;
  inboxWork: number;
  collections: Collection[];
  lint: LintFinding[];
  approvals: ApprovalItem[];
  folders: WorkspaceFolder[];
  manager: ManagerOverview | null;
  // The project screen's file filter (the top bar's search field).
  filter: string;
  actions: FrameActions;
}
