// The dashboard's commands: one function per command (named after it in
// camelCase, positional parameters sent under the command's argument keys).
// Every call goes through the command client, so failures arrive as
// display texts.
import { invokeCommand } from '../../ui/src/client';
import type {
  AccessGroups,
  Activity,
  AddedTask,
  AgentChatReply,
  AgentKnowledge,
  AgentStatus,
  AppConfig,
  AssessmentAnswer,
  BackendProfile,
  BackgroundOverview,
  BatchResult,
  BlockerReceipt,
  BootstrapProgress,
  BootstrapSummary,
  Candidate,
  Collection,
  Comment,
  DailyOverview,
  DecisionList,
  DecisionRequest,
  DigestProposal,
  DirEntry,
  DocFact,
  FactDecision,
  FactsOverview,
  FileNeighbors,
  FolderScan,
  FrictionEntry,
  GroupMember,
  HistoryEntry,
  Identity,
  InboxCounts,
  InboxNote,
  IndexStatus,
  JournalProposal,
  Json,
  KnowledgeAnswer,
  KnowledgePages,
  LinkedRoot,
  ManagerOverview,
  Manifest,
  MarginContext,
  NewsItem,
  NoteReceipt,
  OrgMembers,
  ProjectDetail,
  ProjectFacts,
  ProjectGrant,
  ProjectGrants,
  ProjectLead,
  ProjectPeople,
  ProjectTasks,
  ProjectView,
  FilePreview,
  WeeklyReport,
  RemoteProject,
  ReportProposal,
  ReportRecipients,
  ReturnedItem,
  ReviewView,
  SessionContextView,
  SessionTaskAdded,
  SlashCmd,
  SyncReport,
  SyncStatus,
  SyncedCollection,
  Tasks,
  UlvoDecision,
  UlvoStatus,
  WorkspaceFolder,
  WorkspaceReport,
} from './records';

// ---- arguments ----

export interface KnowledgeReport {
  collectionId: number;
  messageId?: number | null;
  conversationId?: string | null;
  question: string;
  answer: string;
  cardIds: string[];
  kind: string;
  comment?: string | null;
  confidence?: number | null;
}

export interface PageFeedback {
  collectionId: number;
  pageId: number;
  version: number;
  paragraphIndex: number;
  anchor: string;
  kind: string;
  comment?: string | null;
}

export interface UndoDescriptor {
  cmd: string;
  args: Record<string, unknown>;
}

// The only commands an undo descriptor may name. Descriptors are read from
// the workspace's activity log, which agents can edit, so anything else is
// refused before it reaches the back end.
export const UNDO_ALLOW_LIST: ReadonlySet<string> = new Set([
  'undo_note',
  'undo_session_fact',
  'undo_session_batch',
  'undo_digest_journal',
  'undo_digest_suggestion',
  'undo_memory_proposal',
  'undo_project_blocker',
  'undo_doc_fact',
  'undo_doc_task',
  'session_task_undo',
  'undo_task_move',
  'set_file_status',
  'promote_fact',
]);

// Runs the command an activity entry's undo descriptor names; what it
// answers is not read.
export const runActivityUndo = (d: UndoDescriptor): Promise<Json> =>
  UNDO_ALLOW_LIST.has(d.cmd) ? invokeCommand<Json>(d.cmd, d.args) : Promise.reject(new Error(`not an undo command: ${d.cmd}`));

// ---- command functions, in the module's fixed order ----

export const activityList = (limit?: number | null) =>
  invokeCommand<Activity[]>('activity_list', { limit: limit ?? null });
export const addComment = (filePath: string, text: string, anchor?: string | null) =>
  invokeCommand<Comment>('add_comment', { filePath, text, anchor: anchor ?? null });
export const addDocTask = (file: string, text: string) => invokeCommand<AddedTask>('add_doc_task', { file, text });
export const addLinkedRoot = (path: string, project: string) =>
  invokeCommand<null>('add_linked_root', { path, project });
export const addTask = (path: string, column: string, text: string, link: string | null | undefined, makeStub: boolean) =>
  invokeCommand<null>('add_task', { path, column, text, link, makeStub });
export const actOnDecisionRequest = (id: number, body: Record<string, Json>) =>
  invokeCommand<DecisionRequest>('act_on_decision_request', { id, body });
export const agentChat = (filePath: string, message: string, sessionId?: string | null) =>
  invokeCommand<AgentChatReply>('agent_chat', { filePath, message, sessionId });
export const agentInput = (id: string, data: string) => invokeCommand<null>('agent_input', { id, data });
export const agentKnowledge = (tabId: string) => invokeCommand<AgentKnowledge>('agent_knowledge', { tabId });
export const agentResize = (id: string, rows: number, cols: number) => invokeCommand<null>('agent_resize', { id, rows, cols });
export const agentStart = (id: string, tool: string, rows: number, cols: number, cwd: string | null, sessionId: string) =>
  invokeCommand<null>('agent_start', { id, tool, rows, cols, cwd, sessionId });
export const agentStatus = (tool: string) => invokeCommand<AgentStatus>('agent_status', { tool });
export const agentStop = (id: string) => invokeCommand<null>('agent_stop', { id });
export const allTasks = () => invokeCommand<ProjectTasks[]>('all_tasks');
export const analyzeWorkspace = () => invokeCommand<WorkspaceReport>('analyze_workspace');
// `body` is sent as built; the back end checks it before any request.
export const assessmentAction = (cloudId: number, body: Record<string, Json>) =>
  invokeCommand<AssessmentAnswer>('assessment_action', { cloudId, body });
export const appendProjectBlocker = (project: string, text: string) =>
  invokeCommand<BlockerReceipt>('append_project_blocker', { project, text });
export const applyFrictionReport = (decision: ReportProposal) =>
  invokeCommand<string>('apply_friction_report', { decision });
export const applyMemoryProposal = (sessionId: string, decision: JournalProposal) =>
  invokeCommand<string>('apply_memory_proposal', { sessionId, decision });
export const backendStatus = () => invokeCommand<BackendProfile>('backend_status');
export const backgroundOverview = () => invokeCommand<BackgroundOverview>('background_overview');
// An empty hint is not sent at all.
export const bootstrapProject = (path: string, hint?: string | null) =>
  invokeCommand<BootstrapSummary>('bootstrap_project', hint ? { path, hint } : { path });
export const bootstrapStatus = (path: string) => invokeCommand<BootstrapProgress | null>('bootstrap_status', { path });
export const captureNote = (text: string, url?: string | null) =>
  invokeCommand<string>('capture_note', { text, url: url ?? null });
export const vembleAdopt = (cloudId: number, name: string) =>
  invokeCommand<SyncReport>('vemble_adopt', { cloudId, name });
export const vembleCreateGroup = (name: string) => invokeCommand<Json>('vemble_create_group', { name });
export const vembleDeleteGroup = (groupId: number) => invokeCommand<null>('vemble_delete_group', { groupId });
export const vembleGroups = () => invokeCommand<AccessGroups>('vemble_groups');
export const vembleListRemote = () => invokeCommand<RemoteProject[]>('vemble_list_remote');
export const vembleOrgMembers = () => invokeCommand<OrgMembers>('vemble_org_members');
export const vembleProjectGrants = (cloudId: number) =>
  invokeCommand<ProjectGrants>('vemble_project_grants', { cloudId });
export const vembleSetGroupMembers = (groupId: number, members: GroupMember[]) =>
  invokeCommand<null>('vemble_set_group_members', { groupId, members });
export const vembleSetProjectGrants = (cloudId: number, grants: ProjectGrant[]) =>
  invokeCommand<null>('vemble_set_project_grants', { cloudId, grants });
// The answer is the project's portal id (its cloud_id from now on).
export const vembleShare = (project: string) => invokeCommand<number>('vemble_share', { project });
export const vembleSync = (project: string) => invokeCommand<SyncReport>('vemble_sync', { project });
export const createDecisionRequest = (body: Record<string, Json>) =>
  invokeCommand<DecisionRequest>('create_decision_request', { body });
export const createFolder = (name: string) => invokeCommand<string>('create_folder', { name });
// The record as the back end words it; the Today screen puts it in the
// page's language.
export const dailyOverview = (sinceSecs?: number | null) => invokeCommand<DailyOverview>('daily_overview', { sinceSecs });
// The page never sends a limit.
export const decisionRequests = (which: string, projectId: number | null, status: string | null) =>
  invokeCommand<DecisionList>('decision_requests', { which, projectId, status });
export const decideDigestJournal = (id: string, accept: boolean, body?: string | null) =>
  invokeCommand<null>('decide_digest_journal', { id, accept, body });
export const decideDigestSuggestion = (id: string, index: number, accept: boolean) =>
  invokeCommand<null>('decide_digest_suggestion', { id, index, accept });
export const decideSessionFact = (id: string, key: string, decision: string) =>
  invokeCommand<FactDecision>('decide_session_fact', { id, key, decision });
export const debugLog = (line: string) => invokeCommand<null>('debug_log', { line });
export const deleteComment = (filePath: string, commentId: string) =>
  invokeCommand<null>('delete_comment', { filePath, commentId });
export const deleteFile = (path: string) => invokeCommand<null>('delete_local_file', { path });
export const deleteProject = (project: string, retire: boolean, deleteLocal: boolean) =>
  invokeCommand<null>('delete_project', { project, retire, deleteLocal });
export const desktopFactsOverview = () => invokeCommand<FactsOverview | null>('desktop_facts_overview');
export const desktopProjectFacts = (cloudId: number, teamId?: number | null) =>
  invokeCommand<ProjectFacts>('desktop_project_facts', { cloudId, teamId });
export const desktopProjectPeople = (cloudId: number, teamId?: number | null) =>
  invokeCommand<ProjectPeople>('desktop_project_people', { cloudId, teamId });
export const discardInboxItem = (path: string) => invokeCommand<null>('discard_inbox_item', { path });
export const disconnect = () => invokeCommand<null>('disconnect');
export const dismissUlvoNotice = () => invokeCommand<null>('dismiss_ulvo_notice');
export const dismissReturned = (item: ReturnedItem) =>
  invokeCommand<null>('dismiss_returned', { project: item.project, kind: item.kind, relPath: item.relPath, at: item.at });
export const dropFactCorrection = (id: string, key: string, card: string) =>
  invokeCommand<null>('drop_fact_correction', { id, key, card });
export const exportDocument = (filePath: string, format: string, templateId: string) =>
  invokeCommand<string>('export_document', { filePath, format, templateId });
export const fetchManifest = () => invokeCommand<Manifest>('fetch_manifest');
export const fileHistory = (path: string) => invokeCommand<HistoryEntry[]>('file_history', { path });
export const fileNeighbors = (path: string) => invokeCommand<FileNeighbors>('file_neighbors', { path });
export const fixProject = (path: string) => invokeCommand<string[]>('fix_project', { path });
export const folderDetail = (path: string) => invokeCommand<FolderScan>('folder_detail', { path });
export const frictionEntries = (days?: number | null) =>
  invokeCommand<FrictionEntry[]>('friction_entries', { days: days ?? null });
export const frictionLastScan = () => invokeCommand<number>('friction_last_scan');
export const generateFrictionReport = (days?: number | null) =>
  invokeCommand<ReportProposal>('generate_friction_report', { days: days ?? null });
export const generateIndex = (project: string) => invokeCommand<string>('generate_index', { project });
export const getConfig = () => invokeCommand<AppConfig>('get_config');
export const getSyncStatus = () => invokeCommand<SyncStatus>('get_sync_status');
export const getIdentity = () => invokeCommand<Identity | null>('get_identity');
export const getWorkspace = () => invokeCommand<string | null>('get_workspace');
export const inboxCounts = () => invokeCommand<InboxCounts>('inbox_counts');
export const isUrlConfigurable = () => invokeCommand<boolean>('is_url_configurable');
export const indexStatus = (project: string) => invokeCommand<IndexStatus>('index_status', { project });
export const ulvoDecide = (kind: string, input: Json, project?: string | null) =>
  invokeCommand<UlvoDecision>('ulvo_decide', { kind, input, project });
export const ulvoStatus = () => invokeCommand<UlvoStatus>('ulvo_status');
export const keepAllSessionFacts = () => invokeCommand<BatchResult>('keep_all_session_facts');
export const keepReturnedPrivate = (item: ReturnedItem) =>
  invokeCommand<string>('keep_returned_private', { project: item.project, relPath: item.relPath });
export const knowledgeAsk = (collectionId: number, query: string, history: [string, string][]) =>
  invokeCommand<KnowledgeAnswer>('knowledge_ask', { collectionId, query, history });
export const knowledgeCandidates = (file: string, text: string, sphere: boolean, limit?: number | null) =>
  invokeCommand<Candidate[]>('knowledge_candidates', { file, text, sphere, limit: limit ?? null });
export const knowledgePages = (collectionId: number) =>
  invokeCommand<KnowledgePages | null>('knowledge_pages', { collectionId });
export const knowledgeRateAnswer = (collectionId: number, messageId: number) =>
  invokeCommand<null>('knowledge_rate_answer', { collectionId, messageId });
export const knowledgeReportAnswer = (report: KnowledgeReport) => invokeCommand<number>('knowledge_report_answer', { ...report });
export const lastSession = (cwd: string) => invokeCommand<string | null>('last_session', { cwd });
export const listDigestProposals = () => invokeCommand<DigestProposal[]>('list_digest_proposals');
export const listDir = (path: string) => invokeCommand<DirEntry[]>('list_dir', { path });
export const listDirAt = (path: string) => invokeCommand<DirEntry[]>('list_dir', { path });
export const listFrictionReport = () => invokeCommand<ReportProposal | null>('list_friction_report');
export const listInbox = () => invokeCommand<InboxNote[]>('list_inbox');
export const listKnowledge = () => invokeCommand<Collection[]>('list_knowledge');
export const listLinkedRoots = () => invokeCommand<LinkedRoot[]>('list_linked_roots');
export const listMemoryProposals = () => invokeCommand<JournalProposal[]>('list_memory_proposals');
export const listReturned = () => invokeCommand<ReturnedItem[]>('list_returned');
export const listSyncedCollections = () => invokeCommand<SyncedCollection[]>('list_synced_collections');
export const listSlashCommands = (cwd: string | null) => invokeCommand<SlashCmd[]>('list_slash_commands', { cwd });
export const logout = () => invokeCommand<null>('logout');
export const managerOverview = () => invokeCommand<ManagerOverview>('manager_overview');
export const marginContext = (file: string) => invokeCommand<MarginContext>('margin_context', { file });
export const markUlvoNoticeShown = () => invokeCommand<boolean>('mark_ulvo_notice_shown');
export const markKnowledgeRead = (project: string, file: string, statement: string) =>
  invokeCommand<null>('mark_knowledge_read', { project, file, statement });
export const moveTask = (path: string, fromColumn: string, fromIndex: number, toColumn: string, toIndex: number) =>
  invokeCommand<null>('move_task', { path, fromColumn, fromIndex, toColumn, toIndex });
export const noteToKnowledge = (path: string, project: string) =>
  invokeCommand<NoteReceipt>('note_to_knowledge', { path, project });
export const noteToTask = (path: string, project: string) =>
  invokeCommand<NoteReceipt>('note_to_task', { path, project });
export const openCollectionInObsidian = (collectionPath: string) =>
  invokeCommand<null>('open_collection_in_obsidian', { collectionPath });
export const openExternal = (path: string) => invokeCommand<null>('open_external', { path });
export const openLogin = () => invokeCommand<null>('open_login');
export const openUrl = (url: string) => invokeCommand<null>('open_url', { url });
export const pageFeedback = (feedback: PageFeedback) => invokeCommand<Json>('page_feedback', { ...feedback });
export const pathsExist = (paths: string[]) => invokeCommand<boolean[]>('paths_exist', { paths });
export const pickFolder = () => invokeCommand<string | null>('pick_folder');
export const pickWorkspace = () => invokeCommand<string | null>('pick_workspace');
export const projectBacklinks = (path: string) => invokeCommand<string[]>('project_backlinks', { path });
export const projectDetail = (path: string) => invokeCommand<ProjectDetail>('project_detail', { path });
export const projectLead = (cloudId: number) => invokeCommand<ProjectLead>('project_lead', { cloudId });
export const projectReport = (cloudId: number) => invokeCommand<WeeklyReport>('project_report', { cloudId });
export const projectView = (cloudId: number, cursor?: string | null) =>
  invokeCommand<ProjectView>('project_view', { cloudId, cursor: cursor ?? null });
export const projectViewFile = (cloudId: number, path: string) =>
  invokeCommand<FilePreview>('project_view_file', { cloudId, path });
export const projectKnowledgeNews = () => invokeCommand<NewsItem[]>('project_knowledge_news');
export const promoteFact = (project: string, file: string, asName?: string | null) =>
  invokeCommand<null>('promote_fact', { project, file, asName: asName ?? null });
export const readComments = (filePath: string) => invokeCommand<Comment[]>('read_comments', { filePath });
export const readFile = (path: string) => invokeCommand<string>('read_local_file', { path });
export const readHtmlFile = (path: string) => invokeCommand<string>('read_html_file', { path });
export const readTasks = (path: string) => invokeCommand<Tasks>('read_tasks', { path });
export const readVersion = (path: string, id: string) => invokeCommand<string>('read_version', { path, id });
export const rebuildIndex = (project: string) => invokeCommand<null>('rebuild_index', { project });
export const refreshIdentity = () => invokeCommand<Identity>('refresh_identity');
export const rejectDigestProposal = (id: string) => invokeCommand<null>('reject_digest_proposal', { id });
export const rejectFrictionReport = () => invokeCommand<null>('reject_friction_report');
export const rejectMemoryProposal = (sessionId: string) =>
  invokeCommand<null>('reject_memory_proposal', { sessionId });
export const removeLinkedRoot = (path: string, project?: string | null) =>
  invokeCommand<null>('remove_linked_root', { path, project });
export const reportRecipients = () => invokeCommand<ReportRecipients>('report_recipients');
export const resolveComment = (filePath: string, commentId: string, resolved: boolean) =>
  invokeCommand<Comment>('resolve_comment', { filePath, commentId, resolved });
export const restoreVersion = (path: string, id: string) =>
  invokeCommand<null>('restore_version', { path, id });
export const retireProject = (project: string) => invokeCommand<null>('retire_project', { project });
export const saveDocFact = (file: string, statement: string, paragraph: number, decision: 'keep' | 'share', supersedes?: string | null) =>
  invokeCommand<DocFact>('save_doc_fact', { file, statement, paragraph, decision, supersedes: supersedes ?? null });
export const saveConfig = (config: AppConfig) => invokeCommand<null>('save_config', { config });
export const scaffoldProject = (name: string) => invokeCommand<string>('scaffold_project', { name });
export const scaffoldWorkspace = (tools?: string[] | null) =>
  invokeCommand<string[]>('scaffold_workspace', { tools });
export const scanSessionsNow = () => invokeCommand<boolean>('scan_sessions_now');
export const sessionContext = (sessionId: string, cwd?: string | null) =>
  invokeCommand<SessionContextView>('session_context', { sessionId, cwd });
export const sessionReview = () => invokeCommand<ReviewView[]>('session_review');
export const sessionReviewPeek = () => invokeCommand<ReviewView[]>('session_review_peek');
export const sessionTaskAdd = (cwd: string, text: string) =>
  invokeCommand<SessionTaskAdded>('session_task_add', { cwd, text });
export const sessionTaskUndo = (cwd: string, column: string, line: string) =>
  invokeCommand<null>('session_task_undo', { cwd, column, line });
export const setBackendUrl = (url: string) => invokeCommand<null>('set_backend_url', { url });
export const setBackgroundAnalysis = (mode: string) =>
  invokeCommand<null>('set_background_analysis', { mode });
export const setVembleSyncEnabled = (enabled: boolean) =>
  invokeCommand<null>('set_vemble_sync_enabled', { enabled });
export const setCurationDigest = (enabled: boolean) =>
  invokeCommand<null>('set_curation_digest', { enabled });
export const setDigestInterval = (hours: number) => invokeCommand<null>('set_digest_interval', { hours });
export const setEnabledCollections = (ids: number[]) =>
  invokeCommand<null>('set_enabled_collections', { ids });
export const setFileStatus = (path: string, status: string) =>
  invokeCommand<null>('set_file_status', { path, status });
export const setProjectCuration = (project: string, enabled: boolean) =>
  invokeCommand<null>('set_project_curation', { project, enabled });
export const setProjectSharing = (path: string, value: string) =>
  invokeCommand<null>('set_project_sharing', { path, value });
export const setProjectStatus = (path: string, status: string) =>
  invokeCommand<null>('set_project_status', { path, status });
export const setProjectLead = (cloudId: number, pmUserId: number) =>
  invokeCommand<Json>('set_project_lead', { cloudId, pmUserId });
export const setReportRecipient = (groupId: number, userId: number | null) =>
  invokeCommand<Json>('set_report_recipient', { groupId, userId });
export const setSelectedTeamId = (teamId?: number | null) =>
  invokeCommand<null>('set_selected_team_id', { teamId });
export const setUiLocale = (locale: string) => invokeCommand<null>('set_ui_locale', { locale });
export const takePendingView = () => invokeCommand<string | null>('take_pending_view');
export const taskFromReturned = (item: ReturnedItem) =>
  invokeCommand<null>('task_from_returned', { project: item.project, kind: item.kind, relPath: item.relPath, at: item.at, reason: item.reason });
export const transcriptLast = (sessionId: string) => invokeCommand<string[]>('transcript_last', { sessionId });
export const transcriptStop = (id: string) => invokeCommand<null>('transcript_stop', { id });
export const transcriptTail = (id: string, sessionId: string) => invokeCommand<null>('transcript_tail', { id, sessionId });
export const triggerSync = () => invokeCommand<null>('trigger_sync');
export const undoDigestJournal = (id: string) => invokeCommand<null>('undo_digest_journal', { id });
export const undoDigestSuggestion = (id: string, index: number) =>
  invokeCommand<null>('undo_digest_suggestion', { id, index });
export const undoDocFact = (file: string, name: string, decision: string, hash: string | null) =>
  invokeCommand<null>('undo_doc_fact', { file, name, decision, hash });
export const undoDocTask = (file: string, line: number, text: string) =>
  invokeCommand<null>('undo_doc_task', { file, line, text });
export const undoMemoryProposal = (sessionId: string) =>
  invokeCommand<null>('undo_memory_proposal', { sessionId });
export const undoNote = (receipt: NoteReceipt) => invokeCommand<null>('undo_note', { receipt });
export const undoProjectBlocker = (receipt: BlockerReceipt) =>
  invokeCommand<null>('undo_project_blocker', { receipt });
export const undoSessionBatch = (batch: string) => invokeCommand<number>('undo_session_batch', { batch });
export const undoSessionFact = (id: string, key: string) =>
  invokeCommand<null>('undo_session_fact', { id, key });
export const workspaceFolders = () => invokeCommand<WorkspaceFolder[]>('workspace_folders');
export const writeFile = (path: string, content: string) =>
  invokeCommand<null>('write_local_file', { path, content });
