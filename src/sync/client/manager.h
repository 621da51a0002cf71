// Checks made before any manager-side portal request leaves (ids that
// become path segments, the bodies of the three write actions, the paths of
// the project view), the preview rules of a project-view file, and the
// process-wide record of open portal work the tray and the inbox count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app_state.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::manager {

Result<std::string> id_segment(int64_t id);  // "invalid_input" for id <= 0
std::optional<std::string> view_path(std::string_view path);
std::string preview_kind(std::string_view path, uint64_t size);  // "text", "binary", "too_large"
std::optional<std::string> decode_text(std::string_view bytes);
std::optional<size_t> text_len(const std::optional<json>& v);
bool valid_amount(std::string_view s);
bool valid_action_id(std::string_view s);
Status check_assessment(const json& body);
Status check_decision_action(const json& body);
Status check_decision_request(const json& body);
bool report_waits(const json& report, int64_t my_id);

struct Owner {
  int64_t user = 0;
  std::optional<int64_t> team;
  bool operator==(const Owner& o) const { return user == o.user && team == o.team; }
};

struct PortalWork {
  std::optional<Owner> owner;
  std::set<int64_t> waiting_reports;
  uint64_t open_decisions = 0;

  // (waiting reports among live projects, open decisions); the caller holds
  // the lock. `cloud_id` maps a live project folder to its portal id.
  std::pair<uint64_t, uint64_t> counts(const std::optional<Owner>& current, const std::filesystem::path& root,
                                       const std::function<std::optional<int64_t>(const std::filesystem::path&)>&
                                           cloud_id) const;
};

// PORTAL_WORK: the record and its lock, one per AppState.
struct PortalWorkState {
  std::mutex mu;
  PortalWork work;
};

// (identity id, selected team), none when nobody is signed in.
std::optional<Owner> current_owner(AppState& app);

// After a weekly report GET (its answer or error) and after the open
// decisions addressed to me; emit "inbox-counts-changed" on a change.
void note_portal_work(AppState& app, int64_t cloud_id, const Result<json>& report);
void note_portal_work(AppState& app, const Result<json>& decisions);

std::pair<uint64_t, uint64_t> portal_work_counts(AppState& app, const std::filesystem::path& root);

}  // namespace qvx::manager
