#include "memory/proposals.h"

#include <system_error>

#include "agent/agent.h"
#include "memory/fields.h"
#include "util/fs.h"

namespace qvx::memory {

namespace stdfs = std::filesystem;

namespace {


}  // namespace

ordered_json to_json(const JournalProposal& p) {
  ordered_json j = ordered_json::object();
  j["session_id"] = p.session_id;
  j["project"] = jsonx::or_null(p.project);
  j["cwd"] = p.cwd;
  j["created_at"] = p.created_at;
  j["date"] = p.date;
  j["title"] = p.title;
  j["topics"] = p.topics;
  j["decisions"] = p.decisions;
  j["artifacts"] = p.artifacts;
  j["status"] = p.status;
  j["body"] = p.body;
  return j;
}

Result<JournalProposal> proposal_from_json(const json& j) {
  if (!j.is_object()) return err("invalid type: " + jsonx::describe(j) + ", expected an object");
  JournalProposal p;
  QVX_TRY(fields::text(j, "session_id", p.session_id));
  if (auto it = j.find("project"); it != j.end()) {
    // The writers put null for "no project"; a reader takes it back as such.
    if (it->is_string()) {
      p.project = it->get<std::string>();
    } else if (!it->is_null()) {
      return err("invalid type for `project`: " + jsonx::describe(*it) + ", expected a string or null");
    }
  }
  QVX_TRY(fields::text(j, "cwd", p.cwd));
  QVX_TRY(fields::u64(j, "created_at", p.created_at));
  QVX_TRY(fields::text(j, "date", p.date));
  QVX_TRY(fields::text(j, "title", p.title));
  QVX_TRY(fields::texts(j, "topics", p.topics));
  QVX_TRY(fields::texts(j, "decisions", p.decisions));
  QVX_TRY(fields::texts(j, "artifacts", p.artifacts));
  QVX_TRY(fields::text(j, "status", p.status));
  QVX_TRY(fields::text(j, "body", p.body));
  return p;
}

Result<JournalProposal> parse_proposal(std::string_view text) {
  auto j = jsonx::parse(text);
  if (!j) return j.take_error();
  return proposal_from_json(*j);
}


stdfs::path pending_dir(const stdfs::path& workspace) { return workspace / ".quorvance" / "memory" / "pending"; }

stdfs::path pending_path(const stdfs::path& workspace, const std::string& sid) {
  return pending_dir(workspace) / (sid + ".json");
}

std::optional<JournalProposal> read_pending(const stdfs::path& workspace, const std::string& sid) {
  if (!agent::valid_session_id(sid)) return std::nullopt;
  auto text = fs::read_file(pending_path(workspace, sid));
  if (!text) return std::nullopt;
  auto p = parse_proposal(*text);
  if (!p) return std::nullopt;
  p->session_id = sid;
  return std::move(*p);
}

Status write_pending(const stdfs::path& workspace, const JournalProposal& p) {
  if (!agent::valid_session_id(p.session_id)) return err(kBadSessionId);
  std::string bytes;
  try {
    bytes = jsonx::pretty(to_json(p));
  } catch (const std::exception& e) {
    return err(e.what());
  }
  return fs::write_atomic(pending_path(workspace, p.session_id), bytes, fs::kMakeParents);
}

std::vector<JournalProposal> read_all_pending(const stdfs::path& workspace) {
  std::vector<JournalProposal> out;
  for (const auto& entry : fs::list_dir(pending_dir(workspace))) {
    const stdfs::path name = entry.path.filename();
    if (name.extension() != ".json") continue;
    // read_pending refuses a stem that is no session id.
    if (auto p = read_pending(workspace, name.stem().string())) out.push_back(std::move(*p));
  }
  return out;
}

size_t pending_count(const stdfs::path& workspace) { return read_all_pending(workspace).size(); }

// --- Resolved records ---------------------------------------------------------

namespace {

Status optional_text(const json& j, const char* key, std::optional<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string())
    return err(std::string("invalid type for `") + key + "`: " + jsonx::describe(*it) + ", expected a string or null");
  out = it->get<std::string>();
  return {};
}

}  // namespace

ordered_json to_json(const Resolved& r) {
  ordered_json j = ordered_json::object();
  j["proposal"] = to_json(r.proposal);
  j["decision"] = r.decision;
  j["entry"] = jsonx::or_null(r.entry);
  j["before"] = jsonx::or_null(r.before);
  j["after_hash"] = jsonx::or_null(r.after_hash);
  j["at"] = r.at;
  return j;
}

Result<Resolved> resolved_from_json(const json& j) {
  if (!j.is_object()) return err("invalid type: " + jsonx::describe(j) + ", expected an object");
  for (const char* key : {"proposal", "decision", "at"})
    if (!j.contains(key)) return err(std::string("missing field `") + key + "`");
  Resolved r;
  auto p = proposal_from_json(j.at("proposal"));
  if (!p) return p.take_error();
  r.proposal = std::move(*p);
  QVX_TRY(fields::text(j, "decision", r.decision));
  QVX_TRY(optional_text(j, "entry", r.entry));
  QVX_TRY(optional_text(j, "before", r.before));
  QVX_TRY(optional_text(j, "after_hash", r.after_hash));
  QVX_TRY(fields::u64(j, "at", r.at));
  return r;
}

Result<Resolved> parse_resolved(std::string_view text) {
  auto j = jsonx::parse(text);
  if (!j) return j.take_error();
  return resolved_from_json(*j);
}

stdfs::path resolved_dir(const stdfs::path& workspace) { return workspace / ".quorvance" / "memory" / "resolved"; }

stdfs::path resolved_path(const stdfs::path& workspace, const std::string& sid) {
  return resolved_dir(workspace) / (sid + ".json");
}

std::optional<Resolved> read_resolved(const stdfs::path& workspace, const std::string& sid) {
  if (!agent::valid_session_id(sid)) return std::nullopt;
  auto text = fs::read_file(resolved_path(workspace, sid));
  if (!text) return std::nullopt;
  auto r = parse_resolved(*text);
  if (!r) return std::nullopt;
  r->proposal.session_id = sid;
  return std::move(*r);
}

Status write_resolved(const stdfs::path& workspace, const Resolved& r) {
  const std::string& sid = r.proposal.session_id;
  if (!agent::valid_session_id(sid)) return err(kBadSessionId);
  std::string bytes;
  try {
    bytes = jsonx::compact(to_json(r));
  } catch (const std::exception& e) {
    return err(e.what());
  }
  return fs::write_atomic(resolved_path(workspace, sid), bytes, fs::kMakeParents);
}

void prune_resolved(const stdfs::path& workspace, int64_t now_unix) {
  if (now_unix < 0) return;
  const uint64_t now = static_cast<uint64_t>(now_unix);
  for (const auto& entry : fs::list_dir(resolved_dir(workspace))) {
    auto text = fs::read_file(entry.path);
    if (text) {
      auto r = parse_resolved(*text);
      if (r && (r->at >= now || now - r->at <= kResolvedKeepSecs)) continue;
    }
    std::error_code ec;
    stdfs::remove(entry.path, ec);
  }
}

}  // namespace qvx::memory
