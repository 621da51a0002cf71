/*
 * Maps command names to argument rules and handlers, and carries a call from its JSON arguments to
 * a JSON reply. Dispatcher::invoke finds the definition, copies an override if one is set, and
 * puts run_command on the queue its kind selects. run_command checks the arguments against the
 * specs before the body runs and turns failures into a CommandResult, which reply_text can wrap
 * for the caller. The table is built once and handed out read-only, so pointers to its entries
 * stay valid; the overrides do change, and are guarded by a mutex.
 */
#include "commands.h"

#include <cmath>
#include <future>
#include <unordered_map>

#include "workspace/activity.h"
#include "agent/agent.h"
#include "agent/slash.h"
#include "agent/transcript.h"
#include "agent/terminal.h"
#include "auth/signin.h"
#include "auth/keychain.h"
#include "curation/bootstrap_command.h"
#include "background/status.h"
#include "friction/blockers.h"
#include "comments/comments.h"
#include "curation/fact_decisions.h"
#include "curation/journal_decisions.h"
#include "curation/returns.h"
#include "curation/settings.h"
#include "curation/suggestion_decisions.h"
#include "curation/views.h"
#include "agent/runtime.h"
#include "daily/overview.h"
#include "sync/vemble/retire.h"
#include "desktop_project/commands.h"
#include "desktop_project/decisions.h"
#include "desktop_project/lead.h"
#include "desktop_project/overview.h"
#include "desktop_project/report.h"
#include "desktop_project/view.h"
#include "workspace/linked_roots.h"
#include "margin/candidates.h"
#include "margin/docs.h"
#include "memory/proposal_commands.h"
#include "notes/notes.h"
#include "workspace/history.h"
#include "daily/inbox_counts.h"
#include "knowledge/ask.h"
#include "knowledge_pages/feedback.h"
#include "knowledge_pages/pages.h"
#include "knowledge/commands.h"
#include "knowledge/local_files.h"
#include "knowledge_news/news.h"
#include "qvx_index/commands.h"
#include "export/command.h"
#include "workspace/files.h"
#include "friction/scanner.h"
#include "friction/report.h"
#include "friction/summary.h"
#include "workspace/folder_detail.h"
#include "workspace/project_detail.h"
#include "workspace/listing.h"
#include "workspace/scaffold.h"
#include "session_context/session_context.h"
#include "shell_commands.h"
#include "workspace/statuses.h"
#include "sync/obsidian.h"
#include "sync/scheduler.h"
#include "sync/vemble/binding.h"
#include "sync/vemble/groups.h"
#include "sync/vemble/pass.h"
#include "sync/vemble/share.h"
#include "workspace/tasks.h"
#include "ulvo/ulvo.h"
#include "auth/backend.h"
#include "auth/identity.h"
#include "workspace/paths.h"
#include "workspace/report.h"

namespace qvx {

namespace {

using A = ArgType;
using K = CommandKind;

// These words follow "expected" in the rejection messages, so changing one changes what the caller
// reads. The switch has no default, which lets a compiler warn when a new ArgType is added without
// a name.
const char* type_name(ArgType t) {
  switch (t) {
    case A::Text: return "a string";
    case A::Bool: return "a boolean";
    case A::U8: return "u8";
    case A::U16: return "u16";
    case A::U32: return "u32";
    case A::U64: return "u64";
    case A::USize: return "usize";
    case A::I8: return "i8";
    case A::I16: return "i16";
    case A::I32: return "i32";
    case A::I64: return "i64";
    case A::F64: return "f64";
    case A::ListText: return "a sequence of strings";
    case A::ListU32: return "a sequence of u32";
    case A::Pairs: return "a sequence of [string, string] pairs";
    case A::Record: return "a map";
    case A::Json: return "any value";
    case A::Config: return "struct AppConfig";
  }
  return "a value";
}

std::string invalid_type(const json& v, ArgType t) {
  return "invalid type: " + jsonx::describe(v) + ", expected " + type_name(t);
}

// Integer range check shared by every width.
std::optional<std::string> check_integer(const json& v, ArgType t, int64_t min, uint64_t max) {
  // A number written with a fraction, such as 1.0, is stored as floating point, so it is refused
  // as a wrong type even when its value is whole.
  if (!v.is_number_integer()) return invalid_type(v, t);
  // The unsigned form is read as uint64_t, because 18446744073709551615 would not keep its value
  // as int64_t. For I64 the limit is 9223372036854775807, so this number is refused; for U64 it
  // passes. min needs no test here, as the callers pass 0 or a negative number.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) return "invalid value: " + jsonx::describe(v) + ", expected " + type_name(t);
    return std::nullopt;
  }
  // Negative numbers arrive here, and so do non-negative ones built in C++ from a signed int
  // instead of parsed. The x >= 0 test guards the cast: -5 as uint64_t would be far above the I8
  // limit of 127, though -5 is valid there. For U8, -1 fails on the min of 0 and a signed 300
  // fails on the max of 255.
  int64_t x = v.get<int64_t>();
  if (x < min || (x >= 0 && static_cast<uint64_t>(x) > max))
    return "invalid value: " + jsonx::describe(v) + ", expected " + type_name(t);
  return std::nullopt;
}

// nullopt means accepted; otherwise the result is the text of the first fault found. The checks
// look at type, shape and range alone, so whether a path exists or a word is a known decision is
// up to the handler.
std::optional<std::string> check_value(const json& v, ArgType t) {
  switch (t) {
    case A::Text: if (!v.is_string()) return invalid_type(v, t); return std::nullopt;
    case A::Bool: if (!v.is_boolean()) return invalid_type(v, t); return std::nullopt;
    case A::U8: return check_integer(v, t, 0, UINT8_MAX);
    case A::U16: return check_integer(v, t, 0, UINT16_MAX);
    case A::U32: return check_integer(v, t, 0, UINT32_MAX);
    case A::U64: case A::USize: return check_integer(v, t, 0, UINT64_MAX);
    case A::I8: return check_integer(v, t, INT8_MIN, INT8_MAX);
    case A::I16: return check_integer(v, t, INT16_MIN, INT16_MAX);
    case A::I32: return check_integer(v, t, INT32_MIN, INT32_MAX);
    case A::I64: return check_integer(v, t, INT64_MIN, INT64_MAX);
    // Whole numbers pass too: a confidence of 1 is accepted like 1.0, and f64 converts it on
    // reading.
    case A::F64: if (!v.is_number()) return invalid_type(v, t); return std::nullopt;
    case A::ListText:
      if (!v.is_array()) return invalid_type(v, t);
      // The message describes the bad element and the type it should have had, not the list around
      // it. An empty list passes.
      for (const auto& e : v) if (!e.is_string()) return invalid_type(e, A::Text);
      return std::nullopt;
    case A::ListU32:
      if (!v.is_array()) return invalid_type(v, t);
      // Each element is held to the U32 range: in [1, 4294967296] the second is one past the
      // limit, and its message is returned.
      for (const auto& e : v) if (auto m = check_integer(e, A::U32, 0, UINT32_MAX)) return m;
      return std::nullopt;
    case A::Pairs:
      if (!v.is_array()) return invalid_type(v, t);
      for (const auto& e : v) {
        // A wrong shape and a wrong part are told apart: ["a"] is reported against the pair type,
        // while in ["a", 1] the 1 is reported as not being a string.
        if (!e.is_array() || e.size() != 2) return invalid_type(e, t);
        for (const auto& s : e) if (!s.is_string()) return invalid_type(s, A::Text);
      }
      return std::nullopt;
    case A::Record:
      // The record's own reader (in its module) checks the fields.
      if (!v.is_object() && !v.is_array()) return invalid_type(v, t);
      return std::nullopt;
    // Nothing is tested, not even for null: a required Json argument sent as null gets through, so
    // its handler must be ready for it.
    case A::Json: return std::nullopt;
    case A::Config:
      if (!v.is_object() && !v.is_array()) return invalid_type(v, t);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Built on the first call and constant afterwards; C++ makes concurrent first calls wait for the
// one that builds it. find_command keeps pointers into this vector and queued calls hold them too,
// so its entries must not move or change while the program runs.
const std::vector<CommandDef>& command_table() {
  // A row gives the name, the kind, the argument specs, the handler and, for an answer that is
  // already JSON text, a text handler. The key in a spec must equal the caller's key letter for
  // letter, as in fromColumn, and a trailing true makes it optional. The getters a handler uses
  // must match its row, because check_args tests just the keys listed here. session_context has
  // nullptr as its handler, which is what makes run_command choose its text handler. The order of
  // the rows does not matter for lookup as long as the names differ.
  static const std::vector<CommandDef> table = {
    // Shell
    {"get_config", K::Sync, {}, shell::get_config},
    {"save_config", K::Sync, {{"config", A::Config}}, shell::save_config},
    {"switch_view", K::Sync, {{"view", A::Text}}, shell::switch_view},
    {"pick_workspace", K::Async, {}, shell::pick_workspace},
    {"pick_folder", K::Async, {}, shell::pick_folder},
    {"open_external", K::Sync, {{"path", A::Text}}, shell::open_external},
    {"open_url", K::Sync, {{"url", A::Text}}, shell::open_url},
    {"set_ui_locale", K::Sync, {{"locale", A::Text}}, shell::set_ui_locale},
    {"take_pending_view", K::Sync, {}, shell::take_pending_view},
    {"open_main_window", K::Sync, {}, shell::open_main_window},
    // Workspace model
    {"read_tasks", K::Sync, {{"path", A::Text}}, tasks::read_tasks},
    {"all_tasks", K::Sync, {}, tasks::all_tasks},
    {"add_task", K::Sync, {{"path", A::Text}, {"column", A::Text}, {"text", A::Text}, {"link", A::Text, true}, {"makeStub", A::Bool}}, tasks::add_task},
    {"move_task", K::Sync, {{"path", A::Text}, {"fromColumn", A::Text}, {"fromIndex", A::USize}, {"toColumn", A::Text}, {"toIndex", A::USize}}, tasks::move_task},
    {"undo_task_move", K::Sync, {{"path", A::Text}, {"text", A::Text}, {"landedColumn", A::Text}, {"landedIndex", A::USize}, {"backColumn", A::Text}, {"backIndex", A::USize}}, tasks::undo_task_move},
    {"set_project_status", K::Sync, {{"path", A::Text}, {"status", A::Text}}, statuses::cmd_set_project_status},
    {"set_file_status", K::Sync, {{"path", A::Text}, {"status", A::Text}}, statuses::set_file_status},
    {"analyze_workspace", K::Sync, {}, workspace_report::analyze_workspace},
    {"project_backlinks", K::Sync, {{"path", A::Text}}, workspace_report::project_backlinks},
    {"folder_detail", K::Sync, {{"path", A::Text}}, folder_detail::folder_detail},
    {"get_workspace", K::Sync, {}, workspace::get_workspace},
    {"set_workspace", K::Sync, {{"path", A::Text}}, workspace::set_workspace},
    {"workspace_folders", K::Sync, {}, listing::workspace_folders},
    {"list_workspace_md", K::Sync, {}, listing::list_workspace_md},
    {"list_dir", K::Sync, {{"path", A::Text}}, listing::list_dir},
    {"create_folder", K::Sync, {{"name", A::Text}}, listing::create_folder},
    {"project_detail", K::Sync, {{"path", A::Text}}, project_detail::project_detail},
    {"delete_project", K::Async, {{"project", A::Text}, {"retire", A::Bool}, {"deleteLocal", A::Bool}}, deletion::delete_project},
    {"file_history", K::Sync, {{"path", A::Text}}, history::file_history},
    {"read_version", K::Sync, {{"path", A::Text}, {"id", A::Text}}, history::cmd_read_version},
    {"restore_version", K::Sync, {{"path", A::Text}, {"id", A::Text}}, history::restore_version},
    {"read_local_file", K::Sync, {{"path", A::Text}}, files::read_local_file},
    {"write_local_file", K::Sync, {{"path", A::Text}, {"content", A::Text}}, files::write_local_file},
    {"delete_local_file", K::Sync, {{"path", A::Text}}, files::delete_local_file},
    {"read_html_file", K::Sync, {{"path", A::Text}}, files::read_html_file},
    {"paths_exist", K::Sync, {{"paths", A::ListText}}, files::paths_exist},
    {"activity_list", K::Sync, {{"limit", A::USize, true}}, activity::cmd_activity_list},
    {"list_linked_roots", K::Sync, {}, linked_roots::list_linked_roots},
    {"add_linked_root", K::Sync, {{"path", A::Text}, {"project", A::Text}}, linked_roots::add_linked_root},
    {"remove_linked_root", K::Sync, {{"path", A::Text}, {"project", A::Text, true}}, linked_roots::remove_linked_root},
    {"scaffold_workspace", K::Sync, {{"tools", A::ListText, true}}, scaffold::cmd_scaffold_workspace},
    {"scaffold_project", K::Sync, {{"name", A::Text}}, scaffold::cmd_scaffold_project},
    {"fix_project", K::Sync, {{"path", A::Text}}, scaffold::cmd_fix_project},
    {"update_agent_configs", K::Sync, {}, scaffold::cmd_update_agent_configs},
    // Coding agents
    {"agent_start", K::Async, {{"id", A::Text}, {"tool", A::Text}, {"rows", A::U16}, {"cols", A::U16}, {"cwd", A::Text, true}, {"sessionId", A::Text, true}}, agent::agent_start},
    {"agent_input", K::Sync, {{"id", A::Text}, {"data", A::Text}}, agent::agent_input},
    {"agent_resize", K::Sync, {{"id", A::Text}, {"rows", A::U16}, {"cols", A::U16}}, agent::agent_resize},
    {"agent_stop", K::Sync, {{"id", A::Text}}, agent::agent_stop},
    {"agent_status", K::Sync, {{"tool", A::Text}}, agent::agent_status},
    {"agent_chat", K::Async, {{"filePath", A::Text}, {"message", A::Text}, {"sessionId", A::Text, true}}, agent::agent_chat},
    {"list_slash_commands", K::Sync, {{"cwd", A::Text, true}}, agent::cmd_list_slash_commands},
    {"last_session", K::Sync, {{"cwd", A::Text}}, agent::cmd_last_session},
    {"debug_log", K::Sync, {{"line", A::Text}}, agent::cmd_debug_log},
    {"transcript_tail", K::Sync, {{"id", A::Text}, {"sessionId", A::Text}}, agent::cmd_transcript_tail},
    {"transcript_stop", K::Sync, {{"id", A::Text}}, agent::cmd_transcript_stop},
    {"transcript_last", K::Sync, {{"sessionId", A::Text}}, agent::cmd_transcript_last},
    {"ensure_claude_runtime", K::Async, {}, agent::cmd_ensure_claude_runtime},
    {"claude_runtime_status", K::Sync, {}, agent::cmd_claude_runtime_status},
    // Knowledge index
    {"rebuild_index", K::Sync, {{"project", A::Text}}, qvx_index::rebuild_index},
    {"index_status", K::Async, {{"project", A::Text}}, qvx_index::index_status},
    {"generate_index", K::Async, {{"project", A::Text}}, qvx_index::cmd_generate_index},
    {"file_neighbors", K::Async, {{"path", A::Text}}, qvx_index::file_neighbors},
    // Portal access
    {"backend_status", K::Async, {}, auth::cmd_backend_status},
    {"is_url_configurable", K::Sync, {}, auth::cmd_is_url_configurable},
    {"set_backend_url", K::Sync, {{"url", A::Text}}, auth::cmd_set_backend_url},
    {"open_login", K::Sync, {}, auth::cmd_open_login},
    {"acquire_desktop_token", K::Async, {}, auth::cmd_acquire_desktop_token},
    {"store_token", K::Sync, {{"token", A::Text}}, auth::cmd_store_token},
    {"get_token", K::Sync, {}, auth::cmd_get_token},
    {"delete_token", K::Sync, {}, auth::cmd_delete_token},
    {"disconnect", K::Sync, {}, auth::cmd_disconnect},
    {"logout", K::Async, {}, auth::cmd_logout},
    {"get_identity", K::Sync, {}, auth::cmd_get_identity},
    {"refresh_identity", K::Async, {}, auth::cmd_refresh_identity},
    {"set_selected_team_id", K::Sync, {{"teamId", A::I64, true}}, auth::cmd_set_selected_team_id},
    {"set_background_analysis", K::Sync, {{"mode", A::Text}}, ulvo::cmd_set_background_analysis},
    {"dismiss_ulvo_notice", K::Sync, {}, ulvo::cmd_dismiss_ulvo_notice},
    {"mark_ulvo_notice_shown", K::Sync, {}, ulvo::cmd_mark_ulvo_notice_shown},
    {"ulvo_status", K::Async, {}, ulvo::cmd_ulvo_status},
    {"ulvo_decide", K::Async, {{"kind", A::Text}, {"input", A::Json}, {"project", A::Text, true}}, ulvo::cmd_ulvo_decide},
    // Session curation
    {"set_curation_digest", K::Sync, {{"enabled", A::Bool}}, curation::cmd_set_curation_digest},
    {"set_digest_interval", K::Sync, {{"hours", A::U64}}, curation::cmd_set_digest_interval},
    {"set_project_curation", K::Sync, {{"project", A::Text}, {"enabled", A::Bool}}, curation::cmd_set_project_curation},
    {"bootstrap_project", K::Async, {{"path", A::Text}, {"hint", A::Text, true}}, curation::cmd_bootstrap_project},
    {"bootstrap_status", K::Sync, {{"path", A::Text}}, curation::cmd_bootstrap_status},
    {"session_review", K::Async, {}, curation::cmd_session_review},
    {"session_review_peek", K::Async, {}, curation::cmd_session_review_peek},
    {"decide_session_fact", K::Sync, {{"id", A::Text}, {"key", A::Text}, {"decision", A::Text}}, curation::cmd_decide_session_fact},
    {"undo_session_fact", K::Sync, {{"id", A::Text}, {"key", A::Text}}, curation::cmd_undo_session_fact},
    {"drop_fact_correction", K::Sync, {{"id", A::Text}, {"key", A::Text}, {"card", A::Text}}, curation::cmd_drop_fact_correction},
    {"keep_all_session_facts", K::Sync, {}, curation::cmd_keep_all_session_facts},
    {"undo_session_batch", K::Sync, {{"batch", A::Text}}, curation::cmd_undo_session_batch},
    {"decide_digest_journal", K::Sync, {{"id", A::Text}, {"accept", A::Bool}, {"body", A::Text, true}}, curation::cmd_decide_digest_journal},
    {"undo_digest_journal", K::Sync, {{"id", A::Text}}, curation::cmd_undo_digest_journal},
    {"decide_digest_suggestion", K::Sync, {{"id", A::Text}, {"index", A::USize}, {"accept", A::Bool}}, curation::cmd_decide_digest_suggestion},
    {"undo_digest_suggestion", K::Sync, {{"id", A::Text}, {"index", A::USize}}, curation::cmd_undo_digest_suggestion},
    {"list_digest_proposals", K::Sync, {}, curation::cmd_list_digest_proposals},
    {"reject_digest_proposal", K::Sync, {{"id", A::Text}}, curation::cmd_reject_digest_proposal},
    {"promote_fact", K::Sync, {{"project", A::Text}, {"file", A::Text}, {"asName", A::Text, true}}, curation::cmd_promote_fact},
    {"list_returned", K::Sync, {}, curation::cmd_list_returned},
    {"dismiss_returned", K::Sync, {{"project", A::Text}, {"kind", A::Text}, {"relPath", A::Text}, {"at", A::Text}}, curation::cmd_dismiss_returned},
    {"keep_returned_private", K::Sync, {{"project", A::Text}, {"relPath", A::Text}}, curation::cmd_keep_returned_private},
    {"task_from_returned", K::Sync, {{"project", A::Text}, {"kind", A::Text}, {"relPath", A::Text}, {"at", A::Text}, {"reason", A::Text}}, curation::cmd_task_from_returned},
    // Session analysis
    {"scan_sessions_now", K::Sync, {}, friction::cmd_scan_sessions_now},
    {"friction_last_scan", K::Sync, {}, friction::cmd_friction_last_scan},
    {"friction_entries", K::Sync, {{"days", A::U64, true}}, friction::friction_entries},
    {"friction_summary", K::Sync, {}, friction::friction_summary},
    {"generate_friction_report", K::Async, {{"days", A::U64, true}}, friction::generate_friction_report},
    {"list_friction_report", K::Sync, {}, friction::list_friction_report},
    {"apply_friction_report", K::Sync, {{"decision", A::Record}}, friction::apply_friction_report},
    {"reject_friction_report", K::Sync, {}, friction::reject_friction_report},
    {"append_project_blocker", K::Sync, {{"project", A::Text}, {"text", A::Text}}, blockers::cmd_append_project_blocker},
    {"undo_project_blocker", K::Sync, {{"receipt", A::Record}}, blockers::cmd_undo_project_blocker},
    {"list_memory_proposals", K::Sync, {}, memory::list_memory_proposals},
    {"apply_memory_proposal", K::Sync, {{"sessionId", A::Text}, {"decision", A::Record}}, memory::apply_memory_proposal},
    {"reject_memory_proposal", K::Sync, {{"sessionId", A::Text}}, memory::reject_memory_proposal},
    {"undo_memory_proposal", K::Sync, {{"sessionId", A::Text}}, memory::undo_memory_proposal},
    // Knowledge collections
    {"trigger_sync", K::Async, {}, sync::scheduler::cmd_trigger_sync},
    {"get_sync_status", K::Async, {}, sync::scheduler::cmd_get_sync_status},
    {"fetch_manifest", K::Async, {}, sync::scheduler::cmd_fetch_manifest},
    {"set_enabled_collections", K::Sync, {{"ids", A::ListU32}}, knowledge::cmd_set_enabled_collections},
    {"list_synced_collections", K::Sync, {}, sync::cmd_list_synced_collections},
    {"open_collection_in_obsidian", K::Sync, {{"collectionPath", A::Text}}, sync::cmd_open_collection_in_obsidian},
    {"list_local_files", K::Sync, {}, knowledge::cmd_list_local_files},
    {"list_knowledge", K::Sync, {}, knowledge::cmd_list_knowledge},
    {"knowledge_pages", K::Sync, {{"collectionId", A::U32}}, knowledge_pages::cmd_knowledge_pages},
    {"knowledge_ask", K::Async, {{"collectionId", A::U32}, {"query", A::Text}, {"history", A::Pairs}}, knowledge::cmd_knowledge_ask},
    {"knowledge_rate_answer", K::Async, {{"collectionId", A::U32}, {"messageId", A::I64}}, knowledge::cmd_knowledge_rate_answer},
    {"knowledge_report_answer", K::Async, {{"collectionId", A::U32}, {"messageId", A::I64, true}, {"conversationId", A::Text, true}, {"question", A::Text}, {"answer", A::Text}, {"cardIds", A::ListText}, {"kind", A::Text}, {"comment", A::Text, true}, {"confidence", A::F64, true}}, knowledge::cmd_knowledge_report_answer},
    {"page_feedback", K::Async, {{"collectionId", A::U32}, {"pageId", A::I64}, {"version", A::U32}, {"paragraphIndex", A::U32}, {"anchor", A::Text}, {"kind", A::Text}, {"comment", A::Text, true}}, knowledge_pages::cmd_page_feedback},
    {"agent_knowledge", K::Sync, {{"tabId", A::Text}}, knowledge::cmd_agent_knowledge},
    {"mark_knowledge_read", K::Sync, {{"project", A::Text}, {"file", A::Text}, {"statement", A::Text}}, knowledge_news::cmd_mark_knowledge_read},
    {"project_knowledge_news", K::Async, {}, knowledge_news::cmd_project_knowledge_news},
    // Team projects
    {"set_vemble_sync_enabled", K::Sync, {{"enabled", A::Bool}}, sync::vemble::cmd_set_vemble_sync_enabled},
    {"set_project_sharing", K::Sync, {{"path", A::Text}, {"value", A::Text}}, sync::vemble::cmd_set_project_sharing},
    {"vemble_sync", K::Async, {{"project", A::Text}}, sync::vemble::cmd_vemble_sync},
    {"vemble_share", K::Async, {{"project", A::Text}}, sync::vemble::cmd_vemble_share},
    {"vemble_adopt", K::Async, {{"cloudId", A::I64}, {"name", A::Text}}, sync::vemble::cmd_vemble_adopt},
    {"vemble_list_remote", K::Async, {}, sync::vemble::cmd_vemble_list_remote},
    {"retire_project", K::Async, {{"project", A::Text}}, sync::vemble::cmd_retire_project},
    {"vemble_groups", K::Async, {}, sync::vemble::cmd_vemble_groups},
    {"vemble_create_group", K::Async, {{"name", A::Text}}, sync::vemble::cmd_vemble_create_group},
    {"vemble_set_group_members", K::Async, {{"groupId", A::I64}, {"members", A::Json}}, sync::vemble::cmd_vemble_set_group_members},
    {"vemble_delete_group", K::Async, {{"groupId", A::I64}}, sync::vemble::cmd_vemble_delete_group},
    {"vemble_org_members", K::Async, {}, sync::vemble::cmd_vemble_org_members},
    {"vemble_project_grants", K::Async, {{"cloudId", A::I64}}, sync::vemble::cmd_vemble_project_grants},
    {"vemble_set_project_grants", K::Async, {{"cloudId", A::I64}, {"grants", A::Json}}, sync::vemble::cmd_vemble_set_project_grants},
    {"project_lead", K::Async, {{"cloudId", A::I64}}, desktop_project::cmd_project_lead},
    {"set_project_lead", K::Async, {{"cloudId", A::I64}, {"pmUserId", A::I64}}, desktop_project::cmd_set_project_lead},
    {"report_recipients", K::Async, {}, desktop_project::cmd_report_recipients},
    {"set_report_recipient", K::Async, {{"groupId", A::I64}, {"userId", A::I64, true}}, desktop_project::cmd_set_report_recipient},
    {"project_report", K::Async, {{"cloudId", A::I64}}, desktop_project::cmd_project_report},
    {"assessment_action", K::Async, {{"cloudId", A::I64}, {"body", A::Json}}, desktop_project::cmd_assessment_action},
    {"create_decision_request", K::Async, {{"body", A::Json}}, desktop_project::cmd_create_decision_request},
    {"decision_requests", K::Async, {{"which", A::Text}, {"projectId", A::I64, true}, {"status", A::Text, true}, {"limit", A::U32, true}}, desktop_project::cmd_decision_requests},
    {"act_on_decision_request", K::Async, {{"id", A::I64}, {"body", A::Json}}, desktop_project::cmd_act_on_decision_request},
    {"manager_overview", K::Async, {}, desktop_project::cmd_manager_overview},
    {"project_view", K::Async, {{"cloudId", A::I64}, {"cursor", A::Text, true}}, desktop_project::cmd_project_view},
    {"project_view_file", K::Async, {{"cloudId", A::I64}, {"path", A::Text}}, desktop_project::cmd_project_view_file},
    {"desktop_facts_overview", K::Async, {}, desktop_project::cmd_desktop_facts_overview},
    {"desktop_project_people", K::Async, {{"cloudId", A::I64}, {"teamId", A::I64, true}}, desktop_project::cmd_desktop_project_people},
    {"desktop_project_facts", K::Async, {{"cloudId", A::I64}, {"teamId", A::I64, true}}, desktop_project::cmd_desktop_project_facts},
    {"read_comments", K::Sync, {{"filePath", A::Text}}, comments::cmd_read_comments},
    {"add_comment", K::Sync, {{"filePath", A::Text}, {"text", A::Text}, {"anchor", A::Text, true}}, comments::cmd_add_comment},
    {"resolve_comment", K::Sync, {{"filePath", A::Text}, {"commentId", A::Text}, {"resolved", A::Bool}}, comments::cmd_resolve_comment},
    {"delete_comment", K::Sync, {{"filePath", A::Text}, {"commentId", A::Text}}, comments::cmd_delete_comment},
    // Notes and margin
    {"capture_note", K::Sync, {{"text", A::Text}, {"url", A::Text, true}}, notes::cmd_capture_note},
    {"note_to_task", K::Sync, {{"path", A::Text}, {"project", A::Text}}, notes::cmd_note_to_task},
    {"note_to_knowledge", K::Sync, {{"path", A::Text}, {"project", A::Text}}, notes::cmd_note_to_knowledge},
    {"undo_note", K::Sync, {{"receipt", A::Record}}, notes::cmd_undo_note},
    {"margin_context", K::Sync, {{"file", A::Text}}, margin::cmd_margin_context},
    {"knowledge_candidates", K::Async, {{"file", A::Text}, {"text", A::Text}, {"sphere", A::Bool}, {"limit", A::USize, true}}, margin::cmd_knowledge_candidates},
    {"save_doc_fact", K::Sync, {{"file", A::Text}, {"statement", A::Text}, {"paragraph", A::U32}, {"decision", A::Text}, {"supersedes", A::Text, true}}, margin::cmd_save_doc_fact},
    {"undo_doc_fact", K::Sync, {{"file", A::Text}, {"name", A::Text}, {"decision", A::Text}, {"hash", A::Text, true}}, margin::cmd_undo_doc_fact},
    {"add_doc_task", K::Sync, {{"file", A::Text}, {"text", A::Text}}, margin::cmd_add_doc_task},
    {"undo_doc_task", K::Sync, {{"file", A::Text}, {"line", A::USize}, {"text", A::Text}}, margin::cmd_undo_doc_task},
    // Overviews and inbox
    {"daily_overview", K::Async, {{"sinceSecs", A::I64, true}}, daily::cmd_daily_overview},
    {"background_overview", K::Async, {}, background::cmd_background_overview},
    {"session_context", K::Async, {{"sessionId", A::Text}, {"cwd", A::Text, true}}, nullptr, session_context::cmd_session_context},
    {"session_task_add", K::Sync, {{"cwd", A::Text}, {"text", A::Text}}, session_context::cmd_session_task_add},
    {"session_task_undo", K::Sync, {{"cwd", A::Text}, {"column", A::Text}, {"line", A::Text}}, session_context::cmd_session_task_undo},
    {"list_inbox", K::Sync, {}, notes::cmd_list_inbox},
    {"inbox_counts", K::Sync, {}, inbox::cmd_inbox_counts},
    {"discard_inbox_item", K::Sync, {{"path", A::Text}}, notes::cmd_discard_inbox_item},
    // Export
    {"export_document", K::Async, {{"filePath", A::Text}, {"format", A::Text}, {"templateId", A::Text}}, export_::export_document},
  };
  return table;
}

const CommandDef* find_command(std::string_view name) {
  // Built once from the table's own strings and elements. The string_view keys do not copy the
  // names; they and the pointers stay valid because the table is a function-local static that is
  // not changed.
  static const std::unordered_map<std::string_view, const CommandDef*> index = [] {
    std::unordered_map<std::string_view, const CommandDef*> m;
    // d has to be a reference, since the address of a copy would dangle after the loop step. If
    // two rows had the same name, emplace would keep the first and the second could not be
    // reached.
    for (const auto& d : command_table()) m.emplace(d.name, &d);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Goes through the specs in their row's order and returns the first fault, so one message comes
// back even if several arguments are wrong. Keys that no spec names are not refused; a handler can
// still see them through CommandArgs::all.
std::optional<std::string> check_args(const CommandDef& def, const json& args) {
  const std::string name = def.name;
  // null stands for no arguments at all, so a command without required keys can be called with
  // nothing. An array or a plain value is refused.
  if (!args.is_object() && !args.is_null())
    return "invalid args for command `" + name + "`: expected a map of arguments";
  for (const auto& spec : def.args) {
    // A null pointer means the key is absent, which is not the same as a key present with a JSON
    // null; for a required argument the two end in different messages.
    const json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) v = &*it;
    }
    // For an optional key, absent and null are both skipped: add_task accepts a link of null. For
    // a required key only absence counts as missing; a null goes on to check_value, so a path of
    // null is refused as a wrong type.
    if (!v || (v->is_null() && spec.optional)) {
      if (spec.optional) continue;
      return "command " + name + " missing required key " + spec.key;
    }
    if (auto m = check_value(*v, spec.type))
      return "invalid args `" + std::string(spec.key) + "` for command `" + name + "`: " + *m;
  }
  return std::nullopt;
}

// Bad arguments, a missing body, an error Result, a std::exception and success all end in a
// CommandResult, which invoke hands to the reply. The argument check has to come first because the
// handlers' getters rely on it.
CommandResult run_command(AppState& app, const CommandDef& def, const json& args, const Handler* override_body) {
  CommandResult r;
  if (auto m = check_args(def, args)) {
    r.error = *m;
    return r;
  }
  // An override takes the place of the handler alone: the arguments have already been checked
  // against the table's specs.
  const Handler& body = override_body ? *override_body : def.handler;
  // The text handler is used only when there is no body, so an override on a command that answers
  // text wins, and its answer then travels as a tree.
  const bool as_text = !body && def.text_handler;
  if (!body && !as_text) {
    r.error = std::string("not_implemented: ") + def.name;
    return r;
  }
  // Static because CommandArgs stores a reference, which has to stay valid while the body runs.
  // Both branches below are existing objects of one type, so args is not copied either.
  static const json kEmpty = json::object();
  CommandArgs a(args.is_object() ? args : kEmpty);
  try {
    if (as_text) {
      Result<std::string> out = def.text_handler(app, a);
      // A success sets ok and text and leaves value alone; an error sets just error. reply_text
      // goes by a non-empty text to tell this kind of answer from a tree.
      if (out.ok()) {
        r.ok = true;
        r.text = std::move(out.value());
      } else {
        r.error = out.error();
      }
      return r;
    }
    Result<ordered_json> out = body(app, a);
    if (out.ok()) {
      r.ok = true;
      r.value = std::move(out.value());
    } else {
      r.error = out.error();
    }
  } catch (const std::exception& e) {
    // Library exceptions should have been turned into errors at the module
    // edge; one that escapes still answers the page instead of hanging it.
    r.error = std::string("internal error: ") + e.what();
  }
  return r;
}

// Returns false for an unknown name, and then reply is not called. Otherwise it returns true once
// the task is handed to its queue, and reply gets the result from wherever the task runs, so a
// reply that touches thread-bound state has to move there itself.
bool Dispatcher::invoke(std::string_view name, json args, Reply reply) {
  const CommandDef* def = find_command(name);
  if (!def) return false;
  // The task captures the AppState and not this, so it does not use the dispatcher while it runs.
  // The AppState must outlive the queued tasks.
  AppState* app = &app_;
  std::shared_ptr<Handler> override_body;
  {
    // Held just for the lookup and the copy. The task works on its own copy, so override_handler
    // may replace the entry while the old body is still queued or running, and a long command does
    // not keep other calls waiting on this mutex.
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = overrides_.find(name); it != overrides_.end()) override_body = std::make_shared<Handler>(it->second);
  }
  // args and reply are moved in because this call's variables may be gone when the task runs. def
  // can stay a pointer, since the table's entries outlast the call.
  auto task = [app, def, override_body, args = std::move(args), reply = std::move(reply)] {
    reply(run_command(*app, *def, args, override_body.get()));
  };
  // The kind in the table decides the queue for an overridden command too, so an override cannot
  // move a command from one to the other.
  if (def->kind == CommandKind::Sync) {
    app_.command_thread().submit(std::move(task));
  } else {
    app_.async_pool().submit(std::move(task));
  }
  return true;
}

// Affects calls made after it; tasks already queued keep the copy they took. A second override for
// the same name replaces the first. A name that is not in the table is stored without effect,
// because invoke looks in the table before it looks here.
void Dispatcher::override_handler(std::string_view name, Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  overrides_[std::string(name)] = std::move(h);
}

// Waits for the reply, which turns the queued call into a plain one. A body that calls a command
// bound for its own queue waits forever if no other thread is free to serve that queue.
CommandResult Dispatcher::call(std::string_view name, json args) {
  // Shared with the reply closure, which must be copyable while a std::promise is not. A promise
  // may be set only once, which fits the single reply each task gives.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  // This has to be tested before waiting: with an unknown name nobody sets the promise, and since
  // it is still held here, get would block for good.
  if (!invoke(name, std::move(args), [promise](CommandResult r) { promise->set_value(std::move(r)); })) {
    CommandResult r;
    r.error = "Command " + std::string(name) + " not found";
    return r;
  }
  return future.get();
}

// An empty text is the sign that the answer is in value; a JSON text has at least one character,
// so the two cannot be confused. ok is not looked at, so the caller has to sort out a failed
// result first.
std::string value_text(const CommandResult& r) {
  return r.text.empty() ? jsonx::compact(r.value) : r.text;
}

// Puts ok first, then either value or error. The short way below avoids parsing a text answer into
// a tree and writing it out again.
std::string reply_text(const CommandResult& r) {
  if (r.ok && !r.text.empty()) {
    std::string out;
    // The opening piece has 19 characters and the closing brace is one more, so 20 extra bytes fit
    // exactly and the appends need no reallocation.
    out.reserve(r.text.size() + 20);
    out += R"({"ok":true,"value":)";
    // Goes in unparsed and unescaped, so the text handler must have produced one complete JSON
    // value: {"a":1} becomes {"ok":true,"value":{"a":1}}.
    out += r.text;
    out += '}';
    return out;
  }
  ordered_json out = ordered_json::object();
  // A reader can go by ok alone to know which of the two keys follows; a success with nothing to
  // return still has its value key.
  out["ok"] = r.ok;
  if (r.ok)
    out["value"] = r.value;
  else
    out["error"] = r.error;
  return jsonx::compact(out);
}

}  // namespace qvx
