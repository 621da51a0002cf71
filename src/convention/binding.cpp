#include "convention/binding.h"

#include "convention/convention.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::convention {

namespace stdfs = std::filesystem;

namespace {

// The scalar `key` of the project's front matter; absent when _project.md
// cannot be read as UTF-8 text or has no front matter block.
std::optional<std::string> binding_scalar(const stdfs::path& project, std::string_view key) {
  auto text = fs::read_file(project / "_project.md");
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto fm = parse_frontmatter(*text);
  if (!fm) return std::nullopt;
  return fm->get(key);
}

std::optional<int64_t> binding_id(const stdfs::path& project, std::string_view key) {
  auto v = binding_scalar(project, key);
  if (!v) return std::nullopt;
  return parse_id(*v);
}

}  // namespace

std::optional<int64_t> parse_id(std::string_view text) { return text::parse_int64(text::trim(text)); }

std::optional<int64_t> read_project_cloud_id(const stdfs::path& project) { return binding_id(project, "cloud_id"); }

std::optional<int64_t> read_project_team_id(const stdfs::path& project) { return binding_id(project, "team_id"); }

std::optional<std::string> read_project_sharing(const stdfs::path& project) {
  auto v = binding_scalar(project, "sharing");
  if (v && (*v == "team" || *v == "private")) return v;
  return std::nullopt;
}

bool read_project_archived(const stdfs::path& project) {
  auto v = binding_scalar(project, "status");
  return v && text::trim(*v) == "archived";
}

stdfs::path marker_path(const stdfs::path& project, std::string_view marker) {
  return project / ".quorvance" / stdfs::path(std::string(marker));
}

bool read_project_moved(const stdfs::path& project) { return fs::exists(marker_path(project, "moved")); }

bool read_project_no_access(const stdfs::path& project) { return fs::exists(marker_path(project, "no-access")); }

std::optional<int64_t> read_project_owner(const stdfs::path& project) {
  auto text = fs::read_file(marker_path(project, "owner"));
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return parse_id(*text);
}

std::optional<stdfs::path> find_duplicate_binding(const stdfs::path& workspace, const stdfs::path& project,
                                                  int64_t cloud_id) {
  const stdfs::path self = fs::canonical(project);
  for (const auto& e : fs::list_dir(workspace)) {
    const stdfs::path& entry = e.path;
    const std::string name = e.name();
    if (name.empty() || name.front() == '.' || name == "node_modules") continue;
    if (!e.is_folder()) continue;
    if (fs::canonical(entry) == self) continue;
    if (read_project_cloud_id(entry) == cloud_id) return entry;
  }
  return std::nullopt;
}

std::string retire_duplicate_error(int64_t cloud_id, const stdfs::path& other) {
  return "cloud_id " + std::to_string(cloud_id) + " zdublowany (kopia folderu „" + fs::lossy(other.filename()) +
         "\") — usunięcie kopii zespołu zablokowane, usuń najpierw duplikat albo usuń projekt tylko lokalnie";
}

}  // namespace qvx::convention
