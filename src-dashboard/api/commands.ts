// The dashboard's commands: one function per command (named after it in
// camelCase, positional parameters sent under the command's argument keys).
// Every call goes through the command client, so failures arrive as
// display texts.
import { invokeCommand } from '../../ui/src/client';
import { localizeDailyOverview } from '../kit/worded';
import type { AppConfig, DailyOverview, ReturnedItem } from './records';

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

// Runs the command an activity entry's undo descriptor names.
export const runActivityUndo = <T = unknown>(d: UndoDescriptor): Promise<T> =>
  UNDO_ALLOW_LIST.has(d.cmd) ? invokeCommand<T>(d.cmd, d.args) : Promise.reject(new Error(`not an undo command: ${d.cmd}`));

// ---- command functions, in the module's fixed order ----

export const activityList = <T = unknown>(limit?: number | null) =>
  invokeCommand<T>('activity_list', { limit: limit ?? null });
export const addComment = <T = unknown>(filePath: string, text: string, anchor?: string | null) =>
  invokeCommand<T>('add_comment', { filePath, text, anchor: anchor ?? null });
export const addLinkedRoot = <T = unknown>(path: string, project: string) =>
  invokeCommand<T>('add_linked_root', { path, project });
export const addTask = <T = unknown>(path: string, column: string, text: string, link: string | null | undefined, makeStub: boolean) =>
  invokeCommand<T>('add_task', { path, column, text, link, makeStub });
export const agentChat = <T = unknown>(filePath: string, message: string, sessionId?: string | null) =>
  invokeCommand<T>('agent_chat', { filePath, message, sessionId });
export const agentKnowledge = <T = unknown>(tabId: string) => invokeCommand<T>('agent_knowledge', { tabId });
export const agentStatus = <T = unknown>(tool: string) => invokeCommand<T>('agent_status', { tool });
export const allTasks = <T = unknown>() => invokeCommand<T>('all_tasks');
export const analyzeWorkspace = <T = unknown>() => invokeCommand<T>('analyze_workspace');
export const appendProjectBlocker = <T = unknown>(project: string, text: string) =>
  invokeCommand<T>('append_project_blocker', { project, text });
export const applyFrictionReport = <T = unknown>(decision: unknown) =>
  invokeCommand<T>('apply_friction_report', { decision });
export const applyMemoryProposal = <T = unknown>(sessionId: string, decision: unknown) =>
  invokeCommand<T>('apply_memory_proposal', { sessionId, decision });
export const backendStatus = <T = unknown>() => invokeCommand<T>('backend_status');
export const backgroundOverview = <T = unknown>() => invokeCommand<T>('background_overview');
export const bootstrapProject = <T = unknown>(path: string, hint?: string | null) =>
  invokeCommand<T>('bootstrap_project', { path, hint });
export const bootstrapStatus = <T = unknown>(path: string) => invokeCommand<T>('bootstrap_status', { path });
export const captureNote = <T = unknown>(text: string, url?: string | null) =>
  invokeCommand<T>('capture_note', { text, url: url ?? null });
export const vembleAdopt = <T = unknown>(cloudId: number, name: string) =>
  invokeCommand<T>('vemble_adopt', { cloudId, name });
export const vembleCreateGroup = <T = unknown>(name: string) => invokeCommand<T>('vemble_create_group', { name });
export const vembleDeleteGroup = <T = unknown>(groupId: number) => invokeCommand<T>('vemble_delete_group', { groupId });
export const vembleGroups = <T = unknown>() => invokeCommand<T>('vemble_groups');
export const vembleListRemote = <T = unknown>() => invokeCommand<T>('vemble_list_remote');
export const vembleOrgMembers = <T = unknown>() => invokeCommand<T>('vemble_org_members');
export const vembleProjectGrants = <T = unknown>(cloudId: number) =>
  invokeCommand<T>('vemble_project_grants', { cloudId });
export const vembleSetGroupMembers = <T = unknown>(groupId: number, members: unknown) =>
  invokeCommand<T>('vemble_set_group_members', { groupId, members });
export const vembleSetProjectGrants = <T = unknown>(cloudId: number, grants: unknown) =>
  invokeCommand<T>('vemble_set_project_grants', { cloudId, grants });
export const vembleShare = <T = unknown>(project: string) => invokeCommand<T>('vemble_share', { project });
export const vembleSync = <T = unknown>(project: string) => invokeCommand<T>('vemble_sync', { project });
export const createFolder = <T = unknown>(name: string) => invokeCommand<T>('create_folder', { name });
export const dailyOverview = async (sinceSecs?: number | null): Promise<DailyOverview> =>
  localizeDailyOverview(await invokeCommand<DailyOverview>('daily_overview', { sinceSecs }));
export const decideDigestJournal = <T = unknown>(id: string, accept: boolean, body?: string | null) =>
  invokeCommand<T>('decide_digest_journal', { id, accept, body });
export const decideDigestSuggestion = <T = unknown>(id: string, index: number, accept: boolean) =>
  invokeCommand<T>('decide_digest_suggestion', { id, index, accept });
export const decideSessionFact = <T = unknown>(id: string, key: string, decision: string) =>
  invokeCommand<T>('decide_session_fact', { id, key, decision });
export const deleteComment = <T = unknown>(filePath: string, commentId: string) =>
  invokeCommand<T>('delete_comment', { filePath, commentId });
export const deleteFile = <T = unknown>(path: string) => invokeCommand<T>('delete_local_file', { path });
export const deleteProject = <T = unknown>(project: string, retire: boolean, deleteLocal: boolean) =>
  invokeCommand<T>('delete_project', { project, retire, deleteLocal });
export const desktopFactsOverview = <T = unknown>() => invokeCommand<T>('desktop_facts_overview');
export const desktopProjectFacts = <T = unknown>(cloudId: number, teamId?: number | null) =>
  invokeCommand<T>('desktop_project_facts', { cloudId, teamId });
export const desktopProjectPeople = <T = unknown>(cloudId: number, teamId?: number | null) =>
  invokeCommand<T>('desktop_project_people', { cloudId, teamId });
export const discardInboxItem = <T = unknown>(path: string) => invokeCommand<T>('discard_inbox_item', { path });
export const disconnect = <T = unknown>() => invokeCommand<T>('disconnect');
export const dismissUlvoNotice = <T = unknown>() => invokeCommand<T>('dismiss_ulvo_notice');
export const dismissReturned = <T = unknown>(item: ReturnedItem) =>
  invokeCommand<T>('dismiss_returned', { project: item.project, kind: item.kind, relPath: item.relPath, at: item.at });
export const dropFactCorrection = <T = unknown>(id: string, key: string, card: string) =>
  invokeCommand<T>('drop_fact_correction', { id, key, card });
export const exportDocument = <T = unknown>(filePath: string, format: string, templateId: string) =>
  invokeCommand<T>('export_document', { filePath, format, templateId });
export const fetchManifest = <T = unknown>() => invokeCommand<T>('fetch_manifest');
export const fileHistory = <T = unknown>(path: string) => invokeCommand<T>('file_history', { path });
export const fileNeighbors = <T = unknown>(path: string) => invokeCommand<T>('file_neighbors', { path });
export const fixProject = <T = unknown>(path: string) => invokeCommand<T>('fix_project', { path });
export const folderDetail = <T = unknown>(path: string) => invokeCommand<T>('folder_detail', { path });
export const frictionEntries = <T = unknown>(days?: number | null) =>
  invokeCommand<T>('friction_entries', { days: days ?? null });
export const frictionLastScan = <T = unknown>() => invokeCommand<T>('friction_last_scan');
export const generateFrictionReport = <T = unknown>(days?: number | null) =>
  invokeCommand<T>('generate_friction_report', { days: days ?? null });
export const generateIndex = <T = unknown>(project: string) => invokeCommand<T>('generate_index', { project });
export const getConfig = <T = AppConfig>() => invokeCommand<T>('get_config');
export const getIdentity = <T = unknown>() => invokeCommand<T>('get_identity');
export const getWorkspace = <T = string | null>() => invokeCommand<T>('get_workspace');
export const inboxCounts = <T = unknown>() => invokeCommand<T>('inbox_counts');
export const indexStatus = <T = unknown>(project: string) => invokeCommand<T>('index_status', { project });
export const ulvoDecide = <T = unknown>(kind: string, input: unknown, project?: string | null) =>
  invokeCommand<T>('ulvo_decide', { kind, input, project });
export const ulvoStatus = <T = unknown>() => invokeCommand<T>('ulvo_status');
export const keepAllSessionFacts = <T = unknown>() => invokeCommand<T>('keep_all_session_facts');
export const keepReturnedPrivate = <T = unknown>(item: ReturnedItem) =>
  invokeCommand<T>('keep_returned_private', { project: item.project, relPath: item.relPath });
export const knowledgeAsk = <T = unknown>(collectionId: number, query: string, history: [string, string][]) =>
  invokeCommand<T>('knowledge_ask', { collectionId, query, history });
export const knowledgePages = <T = unknown>(collectionId: number) =>
  invokeCommand<T>('knowledge_pages', { collectionId });
export const knowledgeRateAnswer = <T = unknown>(collectionId: number, messageId: number) =>
  invokeCommand<T>('knowledge_rate_answer', { collectionId, messageId });
export const knowledgeReportAnswer = <T = unknown>(report: KnowledgeReport) => invokeCommand<T>('knowledge_report_answer', { ...report });
export const listDigestProposals = <T = unknown>() => invokeCommand<T>('list_digest_proposals');
export const listDir = <T = unknown>(path: string) => invokeCommand<T>('list_dir', { path });
export const listDirAt = <T = unknown>(path: string) => invokeCommand<T>('list_dir', { path });
export const listFrictionReport = <T = unknown>() => invokeCommand<T>('list_friction_report');
export const listInbox = <T = unknown>() => invokeCommand<T>('list_inbox');
export const listKnowledge = <T = unknown>() => invokeCommand<T>('list_knowledge');
export const listLinkedRoots = <T = unknown>() => invokeCommand<T>('list_linked_roots');
export const listMemoryProposals = <T = unknown>() => invokeCommand<T>('list_memory_proposals');
export const listReturned = <T = unknown>() => invokeCommand<T>('list_returned');
export const logout = <T = unknown>() => invokeCommand<T>('logout');
export const markUlvoNoticeShown = <T = unknown>() => invokeCommand<T>('mark_ulvo_notice_shown');
export const markKnowledgeRead = <T = unknown>(project: string, file: string, statement: string) =>
  invokeCommand<T>('mark_knowledge_read', { project, file, statement });
export const moveTask = <T = unknown>(path: string, fromColumn: string, fromIndex: number, toColumn: string, toIndex: number) =>
  invokeCommand<T>('move_task', { path, fromColumn, fromIndex, toColumn, toIndex });
export const noteToKnowledge = <T = unknown>(path: string, project: string) =>
  invokeCommand<T>('note_to_knowledge', { path, project });
export const noteToTask = <T = unknown>(path: string, project: string) =>
  invokeCommand<T>('note_to_task', { path, project });
export const openExternal = <T = unknown>(path: string) => invokeCommand<T>('open_external', { path });
export const openLogin = <T = unknown>() => invokeCommand<T>('open_login');
export const openUrl = <T = unknown>(url: string) => invokeCommand<T>('open_url', { url });
export const pageFeedback = <T = unknown>(feedback: PageFeedback) => invokeCommand<T>('page_feedback', { ...feedback });
export const pathsExist = <T = unknown>(paths: string[]) => invokeCommand<T>('paths_exist', { paths });
export const pickFolder = <T = unknown>() => invokeCommand<T>('pick_folder');
export const pickWorkspace = <T = unknown>() => invokeCommand<T>('pick_workspace');
export const projectBacklinks = <T = unknown>(path: string) => invokeCommand<T>('project_backlinks', { path });
export const projectDetail = <T = unknown>(path: string) => invokeCommand<T>('project_detail', { path });
export const projectKnowledgeNews = <T = unknown>() => invokeCommand<T>('project_knowledge_news');
export const promoteFact = <T = unknown>(project: string, file: string, asName?: string | null) =>
  invokeCommand<T>('promote_fact', { project, file, asName: asName ?? null });
export const readComments = <T = unknown>(filePath: string) => invokeCommand<T>('read_comments', { filePath });
export const readFile = <T = unknown>(path: string) => invokeCommand<T>('read_local_file', { path });
export const readHtmlFile = <T = unknown>(path: string) => invokeCommand<T>('read_html_file', { path });
export const readTasks = <T = unknown>(path: string) => invokeCommand<T>('read_tasks', { path });
export const readVersion = <T = unknown>(path: string, id: string) => invokeCommand<T>('read_version', { path, id });
export const rebuildIndex = <T = unknown>(project: string) => invokeCommand<T>('rebuild_index', { project });
export const refreshIdentity = <T = unknown>() => invokeCommand<T>('refresh_identity');
export const rejectDigestProposal = <T = unknown>(id: string) => invokeCommand<T>('reject_digest_proposal', { id });
export const rejectFrictionReport = <T = unknown>() => invokeCommand<T>('reject_friction_report');
export const rejectMemoryProposal = <T = unknown>(sessionId: string) =>
  invokeCommand<T>('reject_memory_proposal', { sessionId });
export const removeLinkedRoot = <T = unknown>(path: string, project?: string | null) =>
  invokeCommand<T>('remove_linked_root', { path, project });
export const resolveComment = <T = unknown>(filePath: string, commentId: string, resolved: boolean) =>
  invokeCommand<T>('resolve_comment', { filePath, commentId, resolved });
export const restoreVersion = <T = unknown>(path: string, id: string) =>
  invokeCommand<T>('restore_version', { path, id });
export const retireProject = <T = unknown>(project: string) => invokeCommand<T>('retire_project', { project });
export const saveConfig = <T = null>(config: AppConfig) => invokeCommand<T>('save_config', { config });
export const scaffoldProject = <T = unknown>(name: string) => invokeCommand<T>('scaffold_project', { name });
export const scaffoldWorkspace = <T = unknown>(tools?: string[] | null) =>
  invokeCommand<T>('scaffold_workspace', { tools });
export const scanSessionsNow = <T = unknown>() => invokeCommand<T>('scan_sessions_now');
export const sessionContext = <T = unknown>(sessionId: string, cwd?: string | null) =>
  invokeCommand<T>('session_context', { sessionId, cwd });
export const sessionReview = <T = unknown>() => invokeCommand<T>('session_review');
export const sessionReviewPeek = <T = unknown>() => invokeCommand<T>('session_review_peek');
export const sessionTaskAdd = <T = unknown>(cwd: string, text: string) =>
  invokeCommand<T>('session_task_add', { cwd, text });
export const sessionTaskUndo = <T = unknown>(cwd: string, column: string, line: string) =>
  invokeCommand<T>('session_task_undo', { cwd, column, line });
export const setBackendUrl = <T = unknown>(url: string) => invokeCommand<T>('set_backend_url', { url });
export const setBackgroundAnalysis = <T = unknown>(mode: string) =>
  invokeCommand<T>('set_background_analysis', { mode });
export const setVembleSyncEnabled = <T = unknown>(enabled: boolean) =>
  invokeCommand<T>('set_vemble_sync_enabled', { enabled });
export const setCurationDigest = <T = unknown>(enabled: boolean) =>
  invokeCommand<T>('set_curation_digest', { enabled });
export const setDigestInterval = <T = unknown>(hours: number) => invokeCommand<T>('set_digest_interval', { hours });
export const setEnabledCollections = <T = unknown>(ids: number[]) =>
  invokeCommand<T>('set_enabled_collections', { ids });
export const setFileStatus = <T = unknown>(path: string, status: string) =>
  invokeCommand<T>('set_file_status', { path, status });
export const setProjectCuration = <T = unknown>(project: string, enabled: boolean) =>
  invokeCommand<T>('set_project_curation', { project, enabled });
export const setProjectSharing = <T = unknown>(path: string, value: string) =>
  invokeCommand<T>('set_project_sharing', { path, value });
export const setProjectStatus = <T = unknown>(path: string, status: string) =>
  invokeCommand<T>('set_project_status', { path, status });
export const setSelectedTeamId = <T = unknown>(teamId?: number | null) =>
  invokeCommand<T>('set_selected_team_id', { teamId });
export const taskFromReturned = <T = unknown>(item: ReturnedItem) =>
  invokeCommand<T>('task_from_returned', { project: item.project, kind: item.kind, relPath: item.relPath, at: item.at, reason: item.reason });
export const triggerSync = <T = unknown>() => invokeCommand<T>('trigger_sync');
export const undoDigestJournal = <T = unknown>(id: string) => invokeCommand<T>('undo_digest_journal', { id });
export const undoDigestSuggestion = <T = unknown>(id: string, index: number) =>
  invokeCommand<T>('undo_digest_suggestion', { id, index });
export const undoMemoryProposal = <T = unknown>(sessionId: string) =>
  invokeCommand<T>('undo_memory_proposal', { sessionId });
export const undoNote = <T = unknown>(receipt: unknown) => invokeCommand<T>('undo_note', { receipt });
export const undoProjectBlocker = <T = unknown>(receipt: unknown) =>
  invokeCommand<T>('undo_project_blocker', { receipt });
export const undoSessionBatch = <T = unknown>(batch: string) => invokeCommand<T>('undo_session_batch', { batch });
export const undoSessionFact = <T = unknown>(id: string, key: string) =>
  invokeCommand<T>('undo_session_fact', { id, key });
export const workspaceFolders = <T = unknown>() => invokeCommand<T>('workspace_folders');
export const writeFile = <T = unknown>(path: string, content: string) =>
  invokeCommand<T>('write_local_file', { path, content });
