#include "workspace/statuses.h"

#include <ctime>

#include "workspace/activity.h"
#include "convention/convention.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace qvx::statuses {

namespace stdfs = std::filesystem;

namespace {

// The checks made before anything is read; gives the workspace root.
Result<stdfs::path> check_file_target(AppState& app, const stdfs::path& file, std::string_view status) {
  if (!convention::is_file_status(status)) return err("invalid file status");
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  if (!fs::confined(*root, file)) return err("outside_workspace");
  if (file.extension() != ".md") return err("status_md_only");
  return *root;
}

// The first component of `file` below the root.
std::optional<std::string> project_of(const stdfs::path& root, const stdfs::path& file) {
  auto rel = project_name(root, file);
  if (!rel || rel->empty()) return std::nullopt;
  return rel->substr(0, rel->find('/'));
}

}  // namespace

std::optional<std::string> fm_status(const stdfs::path& file) {
  auto text = fs::read_file(file);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto fm = convention::parse_frontmatter(*text);
  if (!fm) return std::nullopt;
  return fm->get("status");
}

Status set_project_status(AppState& app, const stdfs::path& path, std::string_view status) {
  if (!convention::ProjectStatus::from_written(status)) return err("invalid project status");
  auto root = workspace_root(app.folders());
  if (!root) return root.take_error();
  const stdfs::path file = project_dir(path) / "_project.md";
  if (!fs::confined(*root, file)) return err("outside_workspace");
  auto text = fs::read_file(file);
  if (!text) return text.take_error();
  return convention::write_project_md_atomic(*root, file, convention::upsert_frontmatter_scalar(*text, "status", status));
}

Status write_file_status(AppState& app, const stdfs::path& file, std::string_view status) {
  auto root = check_file_target(app, file, status);
  if (!root) return root.take_error();
  auto text = fs::read_file(file);
  if (!text) return text.take_error();
  std::string next = convention::upsert_frontmatter_scalar(*text, "status", status);
  next = convention::upsert_frontmatter_scalar(next, "modified", local_date(static_cast<uint64_t>(app.clock().now_unix())));
  if (!text::is_valid_utf8(file.filename().native())) return err("bad_file_path");
  auto target = fs::write_target(*root, file);
  if (!target) return target.take_error();
  return fs::write_atomic(*target, next);
}

Result<ordered_json> cmd_set_project_status(AppState& app, const CommandArgs& args) {
  QVX_TRY(set_project_status(app, args.text("path"), args.text("status")));
  return ordered_json(nullptr);
}

Result<ordered_json> set_file_status(AppState& app, const CommandArgs& args) {
  const std::string path_text = args.text("path");
  const std::string status = args.text("status");
  const stdfs::path file = path_text;
  // Refuse bad input before reading anything, even the previous status.
  auto root = check_file_target(app, file, status);
  if (!root) return root.take_error();
  const std::optional<std::string> prev = fm_status(file);
  QVX_TRY(write_file_status(app, file, status));
  if (prev == status) return ordered_json(nullptr);

  // Setting the status an earlier change replaced is that change's undo,
  // whether History runs it or the user picks it by hand.
  json args_now = json::object();
  args_now["path"] = path_text;
  args_now["status"] = status;
  if (activity::log_undone(app, "set_file_status", args_now)) return ordered_json(nullptr);

  activity::New entry;
  entry.kind = "file_status";
  entry.title = fs::lossy(file.filename());
  entry.project = project_of(*root, file);
  entry.target = path_text;
  entry.detail = status;
  // Only a status this command accepts can be restored by it; an entry
  // offering anything else would promise an undo that always fails.
  if (prev && convention::is_file_status(*prev)) {
    json back = json::object();
    back["path"] = path_text;
    back["status"] = *prev;
    entry.undo = activity::undo("set_file_status", std::move(back));
  }
  activity::log(app, entry);
  return ordered_json(nullptr);
}

}  // namespace qvx::statuses
