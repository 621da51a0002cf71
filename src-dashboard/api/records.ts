// The records the back end answers with: one type per record, with the keys,
// the optional members and the nulls exactly as the command writes them. A
// key written as null when absent is `T | null`; a key left out when absent
// is optional. Where the back end passes a portal answer on unchanged, the
// type names the members the pages read and keeps the rest a JSON value.
import type { MessageArgs } from '../../ui/src/i18n';

// Any JSON value, for the parts of an answer the back end keeps as it came.
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// ---- settings ----

export type AnalysisMode = 'ulvo' | 'agent' | 'off';

// The settings record (get_config answers it, save_config takes it whole).
export interface AppConfig {
  dashboard_url: string;
  sync_dir: string;
  sync_interval_secs: number;
  autostart: boolean;
  enabled_collection_ids: number[];
  setup_complete: boolean;
  workspace_root: string;
  selected_team_id: number | null;
  memory_distill: boolean;
  friction_log: boolean;
  curation_digest: boolean;
  digest_interval_hours: number;
  vemble_sync_enabled: boolean;
  backend_profile: string | null;
  background_analysis: AnalysisMode | null;
  ulvo_notice_seen: boolean;
  ulvo_notice_shown: boolean;
  ui_locale: string | null;
}

// ---- workspace: boards ----

export interface Task {
  done: boolean;
  // Backtick spans and [[links]] removed, arrows blanked.
  text: string;
  assignee: string | null;
  tags: string[];
  priority: string | null;
  // As written, not checked as a date.
  due: string | null;
  links: string[];
}

export interface TaskColumn {
  title: string;
  tasks: Task[];
}

// One TASKS.md (read_tasks).
export interface Tasks {
  columns: TaskColumn[];
}

// One board of the workspace (all_tasks): the folder's name and the board file.
export interface ProjectTasks {
  project: string;
  path: string;
  tasks: Tasks;
}

// ---- workspace: listings and reports ----

// A top-level folder of the workspace (workspace_folders).
export interface WorkspaceFolder {
  brief: string | null;
  cloud_id: number | null;
  fileCount: number;
  isProject: boolean;
  name: string;
  path: string;
  sharing: string | null;
  status: string | null;
  title: string | null;
}

// One entry of list_dir: Markdown files first, then folders.
export interface DirEntry {
  // "file" or "dir".
  kind: string;
  name: string;
  path: string;
}

// One Markdown document of the workspace report, front matter as written.
export interface FileEntry {
  path: string;
  name: string;
  status: string | null;
  file_type: string | null;
  title: string | null;
  tags: string[];
}

// One project description; `path` is the _project.md file.
export interface ProjectEntry {
  path: string;
  title: string | null;
  status: string | null;
}

export interface LintFinding {
  path: string;
  // "info" or "warning".
  severity: string;
  code: string;
  message: string;
}

// analyze_workspace.
export interface WorkspaceReport {
  files: FileEntry[];
  projects: ProjectEntry[];
  lint: LintFinding[];
}

// One document of a scanned folder or project: `group` is empty directly in
// the folder, else the sub-folder ("root" for a project's own files).
export interface FolderFile {
  name: string;
  path: string;
  group: string;
  status: string | null;
  author: string | null;
  tags: string[];
  // Whole seconds since the epoch; 0 when unknown.
  mtime: number;
}

export interface Orphan {
  name: string;
  path: string;
}

// folder_detail.
export interface FolderScan {
  name: string;
  fileCount: number;
  files: FolderFile[];
  orphans: Orphan[];
  // Markdown cards by status, "untracked" for those without one.
  statusCounts: Record<string, number>;
}

// The three sections of a STATUS.md, items in file order.
export interface StatusSections {
  changed: string[];
  attention: string[];
  next: string[];
}

// ---- workspace: one project ----

export interface HealthIssue {
  code: string;
  label: string;
  // "error" or "info".
  severity: string;
  fixable: boolean;
}

export interface ProjectHealth {
  complete: boolean;
  // Passed checks in percent, rounded down.
  score: number;
  missing: HealthIssue[];
}

export interface Milestone {
  date: string;
  label: string;
}

export interface ProjectMeta {
  brief: string | null;
  cloud_id: number | null;
  curation: boolean;
  deadline: string | null;
  milestones: Milestone[];
  moved: boolean;
  no_access: boolean;
  owner: string | null;
  owner_user_id: number | null;
  private_facts: string[];
  sharing: string | null;
  status: string | null;
  team_fact_files: string[];
  team_facts: number;
  team_id: number | null;
  title: string | null;
}

// project_detail.
export interface ProjectDetail {
  files: FolderFile[];
  filesToReview: number;
  health: ProjectHealth;
  meta: ProjectMeta;
  orphans: Orphan[];
  status_sections: StatusSections;
  tasks: Tasks;
}

// ---- workspace: history, activity, links ----

// One stored version of a file (file_history, newest first).
export interface HistoryEntry {
  id: string;
  // Storing time, Unix seconds.
  ts: number;
  // "created", "edited" or "restored".
  source: string;
  author: string | null;
  size: number;
  // Content hash, 16 hex digits.
  hash: string;
}

// The command and arguments that reverse an activity entry. The log is a
// workspace file anyone can edit: the arguments are whatever JSON it holds.
export interface ActivityUndo {
  cmd: string;
  args: Json;
}

// One entry of the activity log (activity_list, newest first); absent
// members are left out.
export interface Activity {
  id: string;
  ts: number;
  actor: string;
  kind: string;
  title: string;
  project?: string;
  target?: string;
  detail?: string;
  undo?: ActivityUndo;
  undone_at?: number;
}

// A repository folder linked to a project (list_linked_roots).
export interface LinkedRoot {
  path: string;
  project: string;
}

// ---- knowledge index ----

export interface IndexedFile {
  rel_path: string;
  // "ok", "skipped" or another state of the index.
  status: string;
  reason: string;
  chunks: number;
}

// index_status; a project never indexed has no files.
export interface IndexStatus {
  indexed: number;
  // Unix seconds of the newest indexing; 0 when none.
  last: number;
  skipped: number;
  files: IndexedFile[];
}

// The other end of a link in the index.
export interface Neighbor {
  rel_path: string | null;
  title: string;
  type: string | null;
  raw_target: string;
  resource: string | null;
}

// file_neighbors; empty for a file outside an indexed project.
export interface FileNeighbors {
  belongs_to: Neighbor | null;
  related_to: Neighbor[];
  backlinks: Neighbor[];
}

// ---- coding agents ----

export interface AgentStatus {
  tool: string;
  found: boolean;
  path: string | null;
}

// agent_chat; `sessionId` is empty when the agent reported none.
export interface AgentChatReply {
  reply: string;
  sessionId: string;
}

export interface SlashCmd {
  // "/compact"
  name: string;
  description: string;
}

// ---- portal access ----

export interface BackendProfile {
  // "portal", "legacy" or "unknown".
  kind: string;
  version: string | null;
  environment: string | null;
  status: string | null;
}

export interface IdentityTeam {
  id: number;
  name: string;
  slug: string;
}

export interface IdentityGroup {
  id: number;
  name: string;
  isManager: boolean;
}

// The signed-in user (get_identity answers it or null).
export interface Identity {
  id: number;
  email: string;
  name: string | null;
  team_id: number;
  teams: IdentityTeam[];
  role: string | null;
  groups: IdentityGroup[];
}

// The judging service's status; the members without a value are left out.
export interface UlvoStatus {
  enabled: boolean;
  mode: AnalysisMode;
  reason?: string;
  region: string;
  dailyLimit?: number;
  usedToday?: number;
  notice: boolean;
  noticeShown: boolean;
}

// One judgment; `result` has the shape of the question's kind.
export interface UlvoDecision {
  kind: string;
  result: Json;
  confidence: number;
  decisionId: string;
}

// ---- session curation ----

export interface FactDecision {
  decision: 'keep' | 'share' | 'reject';
  file: string | null;
  at: number;
  origin: 'single' | 'bulk';
  batch: string | null;
}

export interface SphereCard {
  id: string;
  statement: string;
}

export interface FactVerdict {
  supported: number;
  durable: number;
  duplicate_of?: string;
  duplicate_scope?: string;
  confidence: number;
  decision_id: string;
}

export interface DigestFact {
  statement: string;
  kind: string;
  importance: number;
  quote: string;
  sid: string;
  ulvo?: FactVerdict;
  label?: string;
  corrects?: string[];
  corrected?: SphereCard[];
}

export interface StatusSuggestion {
  kind: 'task_done' | 'task_add' | 'project_status' | 'file_status';
  path: string;
  current: string;
  suggested: string;
  reason: string;
}

export interface DigestReply {
  journal: string | null;
  status_suggestions: StatusSuggestion[];
  facts: DigestFact[];
}

export type Verdict = 'accepted' | 'rejected';

export interface AppliedSuggestion {
  prev_status: string | null;
  task_from: [string, number] | null;
  task_to: [string, number] | null;
  task_added: [string, string] | null;
}

export interface DigestDecisions {
  facts: Record<string, FactDecision>;
  journal: Verdict | null;
  journal_entries: string[];
  journal_at: number | null;
  suggestions: Record<string, Verdict>;
  suggestions_at: number | null;
  applied: Record<string, AppliedSuggestion>;
}

// A pending digest proposal as stored (list_digest_proposals).
export interface DigestProposal {
  id: string;
  project: string;
  date: string;
  created_secs: number;
  reply: DigestReply;
  decisions: DigestDecisions;
}

export interface SuggestionView {
  index: number;
  kind: StatusSuggestion['kind'];
  // For "task_done", the task's display text.
  path: string;
  current: string;
  suggested: string;
  reason: string;
  decision: Verdict | null;
}

export interface FactView {
  key: string;
  statement: string;
  kind: string;
  quote: string;
  sid: string;
  source: string | null;
  similar: boolean;
  duplicate: string | null;
  corrects: SphereCard[];
  decision: FactDecision | null;
}

// The review card of one pending proposal (session_review, session_review_peek).
export interface ReviewView {
  id: string;
  // The project folder's name, as in ProjectTasks.
  project: string;
  project_shared: boolean;
  created_secs: number;
  days_left: number;
  journal: string | null;
  journal_decision: Verdict | null;
  suggestions: SuggestionView[];
  facts: FactView[];
}

// keep_all_session_facts.
export interface BatchResult {
  batch: string;
  count: number;
}

// bootstrap_project.
export interface BootstrapSummary {
  sessions: number;
  fragments: number;
  chosen: number;
  batches: number;
  facts: number;
  tasks: number;
  failed: number;
}

// bootstrap_status, and the payload of "bootstrap-progress".
export interface BootstrapProgress {
  project: string;
  stage: 'reading' | 'summarising' | 'finishing';
  done: number;
  total: number;
}

// A fact or file a curator sent back (list_returned).
export interface ReturnedItem {
  project: string;
  project_dir: string;
  path: string;
  // "fact" for a fact the curator asks about; anything else asks to fix a file.
  kind: string;
  relPath: string;
  reason: string;
  at: string;
  by: string | null;
  statement: string | null;
  card: string | null;
}

// ---- session analysis ----

export interface FrictionEntry {
  ts: number;
  date: string;
  sid: string;
  surface: 'project' | 'document' | 'external';
  project: string | null;
  source: 'signal' | 'llm';
  category: string;
  tool: string | null;
  description: string;
  evidence: string | null;
}

// The pending friction report.
export interface ReportProposal {
  created_at: number;
  date: string;
  title: string;
  body: string;
  entries: number;
  days: number;
}

// What append_project_blocker added, for its undo.
export interface BlockerReceipt {
  project: string;
  line: string;
  created: boolean;
  newline_added: boolean;
}

// The journal entry proposed for one finished session.
export interface JournalProposal {
  session_id: string;
  project: string | null;
  cwd: string;
  created_at: number;
  date: string;
  title: string;
  topics: string[];
  decisions: string[];
  artifacts: string[];
  status: 'completed' | 'in-progress';
  body: string;
}

// ---- knowledge collections ----

export interface CollectionInfo {
  id: number;
  name: string;
  callbackId: string;
  cardCount: number;
  lastModified: string | null;
  status: string;
}

export interface ManifestTeam {
  id: number;
  name: string;
  slug: string;
  collections: CollectionInfo[];
}

// fetch_manifest.
export interface Manifest {
  teams: ManifestTeam[];
}

// get_sync_status: the knowledge sync pass as last seen; lastSync is RFC 3339 text.
export interface SyncStatus {
  isSyncing: boolean;
  lastSync: string | null;
  lastError: string | null;
}

// One element of list_synced_collections: a collection folder holding a
// finished download, named by its folders.
export interface SyncedCollection {
  hasObsidianVault: boolean;
  name: string;
  path: string;
  team: string;
}

// One card file of a synchronised collection.
export interface CardMeta {
  id: string;
  title: string;
  cardType: string;
  importance: number | null;
  confidence: number | null;
  governed: boolean;
  source: string | null;
  statement: string;
  queries: string[];
  section: string | null;
  path: string;
}

// A synchronised collection on this computer (list_knowledge).
export interface Collection {
  team: string;
  name: string;
  collectionId: number;
  path: string;
  lastSync: string | null;
  cards: CardMeta[];
}

export interface Citation {
  id: string | null;
  title: string | null;
  document: string | null;
  pages: number[];
}

// knowledge_ask; the members after `message` come from the desktop answer only.
export interface KnowledgeAnswer {
  answer: string;
  citations: Citation[];
  message: string | null;
  messageId?: number | null;
  conversationId?: string | null;
  didKnow?: boolean | null;
  cardIds?: string[];
  minScore?: number | null;
}

export interface PageCardRef {
  knowledgeId: string;
  title: string;
  type: string;
}

export interface PageParagraph {
  index: number;
  anchor: string;
  heading: string | null;
  text: string;
  linking: boolean;
  cards: PageCardRef[];
}

export interface PageVersion {
  number: number;
  acceptedAt: string | null;
  acceptedBy: string | null;
}

export interface KnowledgePage {
  id: number;
  number: number;
  title: string;
  slug: string;
  state: string;
  version: PageVersion;
  paragraphs: PageParagraph[];
  markdown?: string;
  file?: string;
}

// The local index of a collection's portal pages (knowledge_pages).
export interface KnowledgePages {
  collectionId: number;
  collectionName: string;
  teamId: number | null;
  fetchedAt: number;
  pages: KnowledgePage[];
}

// agent_knowledge: whether the tab's agent has the portal's tool server.
export interface AgentKnowledge {
  attached: boolean;
  url: string | null;
}

// One unread team fact (project_knowledge_news).
export interface NewsItem {
  project: string;
  file: string;
  path: string;
  author: string;
  statement: string;
  ts: number;
  source: string;
}

// ---- team projects ----

// One pass of team synchronisation (vemble_sync, vemble_adopt).
export interface SyncReport {
  uploaded: number;
  downloaded: number;
  deleted: number;
  conflicts: number;
  errors: string[];
}

// A team project on the portal (vemble_list_remote).
export interface RemoteProject {
  id: number;
  name: string;
  // "moved" once it left the team.
  status: string | null;
  fileCount: number;
  lastSyncAt: string | null;
  visibility: string | null;
  ownerUserId: number | null;
}

export interface GroupMember {
  userId: number;
  isManager: boolean;
}

export interface AccessGroup {
  id: number;
  name: string;
  members: GroupMember[];
  grantCount: number;
}

// vemble_groups: the portal's answer as it came.
export interface AccessGroups {
  groups: AccessGroup[];
}

export interface OrgMember {
  id: number;
  name: string | null;
  email: string;
}

// vemble_org_members: the portal's answer as it came.
export interface OrgMembers {
  members: OrgMember[];
}

export interface RecipientEntry {
  group: { id: number; name: string };
  recipient: { userId: number; name: string | null } | null;
  // From when that person receives the group's reports.
  since?: string | null;
}

// report_recipients: the portal's answer as it came.
export interface ReportRecipients {
  recipients: RecipientEntry[];
  canManage: boolean;
}

export interface LeadPerson {
  userId: number;
  name: string;
}

// project_lead: the portal's answer as it came.
export interface ProjectLead {
  lead: { pm: LeadPerson | null };
  can: { setLead: boolean };
  candidates: LeadPerson[];
}

// project_report: the portal's answer as it came; the lead line and the
// decision composer read only who receives it.
// What the lead line and the composer read of a project's weekly report.
export interface ProjectReport {
  recipients: readonly RecipientEntry[];
}

// One decision request, as the portal keeps it.
export interface DecisionRequest {
  id: number;
  // "open", "accepted", "answered", "withdrawn" or as the portal sent it.
  status: string;
  revision: number;
  title: string;
  context?: string | null;
  // A decimal text with a point; no currency means zloty.
  amount?: string | null;
  currency?: string | null;
  answer?: string | null;
  createdAt: string;
  answeredAt?: string | null;
  undoUntil?: string | null;
  can: { accept?: boolean; answer?: boolean; withdraw?: boolean; undo?: boolean };
  project: { id: number; name: string };
  requester: { userId?: number; name: string };
  addressee: { userId: number; name: string };
}

// decision_requests: the portal's answer as it came.
export interface DecisionList {
  requests: DecisionRequest[];
  truncated: boolean;
}

export type ProjectGrant = { kind: 'org' } | { kind: 'group'; groupId: number } | { kind: 'user'; userId: number };

// vemble_project_grants: the portal's answer as it came.
export interface ProjectGrants {
  grants: ProjectGrant[];
}

export interface FactsSummary {
  shared: number;
  accepted: number;
  pending: number;
  rejected: number;
  returned: number;
}

export interface FactPerson {
  userId: number;
  name: string;
}

export interface SharedFact {
  relPath: string;
  statement: string;
  // "accepted", "pending", "returned", "rejected" or as the portal sent it.
  status: string;
  sharedAt: string | null;
  sharedBy: FactPerson | null;
  decidedAt: string | null;
  returnedReason: string | null;
}

// desktop_project_facts: what one shared project handed to the curator.
export interface ProjectFacts {
  summary: FactsSummary;
  facts: SharedFact[];
}

// desktop_facts_overview: the sums over the live shared projects.
export interface FactsOverview {
  summary: FactsSummary;
  projects: number;
}

export interface ProjectMe {
  userId: number;
  access: string;
  pm: boolean;
  deputy: boolean;
  recipient: boolean;
}

export interface ProjectPerson {
  userId: number;
  name: string;
  initials: string;
  owner: boolean;
  pm: boolean;
  deputy: boolean;
  via: string;
}

export interface ProjectRecipient {
  userId: number;
  name: string;
  groupId: number | null;
  groupName: string | null;
  since: string | null;
}

// desktop_project_people: the portal's answer as it came.
export interface ProjectPeople {
  me: ProjectMe;
  people: ProjectPerson[];
  recipients: ProjectRecipient[];
  canInvite: boolean;
}

// ---- weekly reports, the manager overview, the read-only view ----

export type AssessmentStatus = 'on_track' | 'at_risk' | 'blocked';

export interface PortalPerson {
  userId: number;
  name: string | null;
}

// The last sent assessment of a project.
export interface SentAssessment {
  status: string | null;
  sentAt: string | null;
  week: string | null;
  author: { name: string | null } | null;
  reason: string | null;
  unchanged: boolean;
}

export interface HistoryWeek {
  week: string;
  status: string | null;
  unchanged: boolean;
  sentAt?: string | null;
}

export interface ThisWeek {
  // "draft", "sent" or "paused".
  state: string;
  week: string;
  revision: number;
  status: string | null;
  unchanged: boolean;
  undoUntil: string | null;
}

export interface TaskCounts {
  todo: number;
  doing: number;
  review: number;
  done: number;
  other: number;
  overdue: number;
  openNoDue: number;
  total: number;
}

export interface Milestone {
  date: string;
  label: string;
  // "planned", "reached" or "overdue".
  state: string;
}

export interface Deliverable {
  path: string;
  status: string | null;
}

// A snapshot computed from the project's files: the full form, or with
// `solo` the reduced one (whether anything changed, and the milestones).
export interface Snapshot {
  observedAt: string | null;
  complete: boolean;
  solo?: boolean;
  data?: {
    goal: string | null;
    tasks: TaskCounts | null;
    milestones: Milestone[];
    deliverables: Deliverable[];
    discrepancies: { confirmed: number };
  };
  filesChanged?: number | null;
  goal?: string | null;
  changedThisWeek?: boolean | null;
  milestones?: Milestone[];
}

export interface ReportRecipientEntry {
  group: { id: number; name: string };
  recipient: PortalPerson;
  since: string | null;
}

// project_report: the week's report of a project, as the portal sent it.
export interface WeeklyReport {
  project: { name: string };
  week: string;
  deadline: string;
  reminderAt: string;
  thisWeek: ThisWeek;
  last: SentAssessment | null;
  history: HistoryWeek[];
  lead: { pm: PortalPerson | null };
  recipients: ReportRecipientEntry[];
  can: { send: boolean; same: boolean; pause: boolean; undo: boolean };
  snapshot: Snapshot | null;
  managerSnapshot: Snapshot | null;
  openRequests: { title: string; addressee: { name: string | null } | null; createdAt: string }[];
}

// assessment_action: the answer as it came; the page reads these two.
export interface AssessmentAnswer {
  thisWeek: ThisWeek;
  last: SentAssessment | null;
  [more: string]: Json | ThisWeek | SentAssessment | null | undefined;
}

// A decision request addressed to the user, as the overview carries it.
// A decision request addressed to the manager: the request record itself.
export type OverviewRequest = DecisionRequest;

export interface OverviewProject {
  id: number;
  name: string;
  pm: { name: string | null } | null;
  // `thisWeek` is "awaiting", "sent" or "paused".
  assessment: { thisWeek: string; last: SentAssessment | null; history: HistoryWeek[] };
  snapshot: Snapshot | null;
}

// manager_overview: the portal's answer as it came. No groups means the
// user is no manager.
export interface ManagerOverview {
  groups: { name: string }[];
  week: string;
  deadline: string;
  projects: OverviewProject[];
  requestsToMe: OverviewRequest[];
}

export interface ViewFile {
  relPath: string;
  sizeBytes: number | null;
  updatedAt: string | null;
  lastAuthor: { name: string | null } | null;
}

// project_view: one page of a shared project's file list.
export interface ProjectView {
  project: { name: string; status: string | null };
  // "owner" and "participant" are members; anything else a viewer.
  access: string;
  viewerVia: { groupName: string }[];
  people: { userId: number; name: string; initials: string | null }[];
  lead: { pm: { name: string | null } | null };
  files: ViewFile[];
  nextCursor: string | null;
}

// project_view_file.
export interface FilePreview {
  relPath: string;
  sizeBytes: number | null;
  // "text", "binary" or "too_large".
  kind: string;
  text: string | null;
}

// A comment on a document.
export interface Comment {
  id: string;
  author_id: number | null;
  author_name: string | null;
  text: string;
  status: 'active' | 'resolved';
  // Milliseconds since the epoch.
  created_at: number;
  updated_at: number | null;
  // The quoted text of the document the comment is about.
  anchor: string | null;
  resolved_by: string | null;
  md_rel_path: string | null;
}

// ---- notes ----

// What an inbox-note action did, for its undo.
export interface NoteReceipt {
  kind: 'task' | 'knowledge';
  project: string;
  note: string;
  trashed: string;
  column: string | null;
  line: string | null;
  file: string | null;
  hash: string | null;
}

// One note of the workspace inbox (list_inbox).
export interface InboxNote {
  path: string;
  title: string;
  snippet: string;
  captured_at: number;
  resource: string | null;
}

// ---- overviews and inbox ----

// A text the back end names by dictionary key, with its arguments.
export interface MessageObject {
  key: string;
  args?: MessageArgs;
}

// One item of the daily overview; `title` and `meta` are the Polish
// fallbacks of the two message objects, which are left out when absent.
export interface DayItem {
  key: string;
  kind: string;
  title: string;
  project: string;
  // The project's _project.md.
  project_path: string;
  // "agent" only for the shell's agent asks.
  target_kind: 'task' | 'project' | 'file' | 'inbox' | 'agent';
  target_path: string;
  task_text: string | null;
  date: string | null;
  ts: number | null;
  day_offset: number | null;
  overdue: boolean;
  meta: string | null;
  title_msg?: MessageObject;
  meta_msg?: MessageObject;
}

export interface Circles {
  projects: number;
  shared_projects: number;
  private_facts: number;
  team_facts: number;
}

// daily_overview.
export interface DailyOverview {
  today: string;
  me: string | null;
  now: DayItem[];
  waiting_on: DayItem[];
  week: DayItem[];
  beyond: DayItem | null;
  since: DayItem[];
  shareable_facts: number;
  shareable_projects: string[];
  circles: Circles;
}

export interface BackgroundStatus {
  scan_enabled: boolean;
  last_scan_secs: number | null;
  digest_enabled: boolean;
  digest_nothing: boolean;
  last_digest_secs: number | null;
  digest_running: boolean;
  digest_failed: number;
  live_projects: number;
  curated_projects: number;
  work: number;
  facts_open: number;
  today_items: number;
  overdue_items: number;
}

export interface BackgroundProject {
  name: string;
  path: string;
  curation: boolean;
  // An error code, or null.
  failed: string | null;
  retry_secs: number | null;
  nothing: boolean;
  last_digest_secs: number | null;
}

export interface SessionSource {
  name: string;
  path: string;
  supported: boolean;
  found: boolean;
}

// background_overview; times are Unix seconds.
export interface BackgroundOverview {
  status: BackgroundStatus;
  next_digest_secs: number | null;
  digest_hour: number;
  // Null for the daily rhythm.
  digest_every_hours: number | null;
  projects: BackgroundProject[];
  sources: SessionSource[];
}

// inbox_counts; the Inbox dot shows while `work` > 0.
export interface InboxCounts {
  notes: number;
  journal: number;
  digest_work: number;
  facts_open: number;
  pm_reports: number;
  decisions: number;
  work: number;
}

export interface OrgCardView {
  id: string | null;
  title: string;
  current: boolean;
  tool: string;
}

export interface KnowledgeView {
  rel_path: string;
  title: string;
  author: string | null;
  via: 'read' | 'search';
}

export interface CandidateView {
  review_id: string;
  key: string;
  statement: string;
  quote: string;
  decision: 'keep' | 'share' | null;
  score: number | null;
}

export interface SessionTaskView {
  text: string;
  status: string;
  in_tasks: boolean;
}

// session_context: what the Agent tab's side panel shows of one session.
export interface SessionContextView {
  located: boolean;
  catching_up: boolean;
  org_cards: OrgCardView[];
  knowledge: KnowledgeView[];
  candidates: CandidateView[];
  curation_on: boolean;
  digest_hour: number;
  digest_every_hours: number | null;
  tasks: SessionTaskView[];
  tasks_file: boolean;
}

// session_task_add: where the task went.
export interface SessionTaskAdded {
  column: string;
  line: string;
}

// ---- the Edit screen's margin ----

// margin_context: where the open document stands.
export interface MarginContext {
  project: string | null;
  projectDir: string | null;
  relPath: string;
  shared: boolean;
  hasTasks: boolean;
}

// add_doc_task: where the task went on the project's board.
export interface AddedTask {
  line: number;
  column: string;
  text: string;
}

// save_doc_fact: the card written, and the hash its undo checks.
export interface DocFact {
  file: string;
  decision: 'keep' | 'share';
  path: string;
  hash: string;
}

// knowledge_candidates: knowledge on the same subject as a paragraph.
export interface Candidate {
  id: string;
  kind: 'note' | 'card';
  title: string | null;
  text: string;
  source: string;
  author: string | null;
  approvedBy: string | null;
  governed: boolean;
  date: string | null;
  origin: string | null;
  collectionId: number | null;
}
