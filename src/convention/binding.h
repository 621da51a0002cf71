// How a project folder says it is bound to a project on the portal server:
// the binding keys in its _project.md and the marker files the
// synchronisation leaves in its .quorvance folder. Every reader takes the
// project folder and never fails: what cannot be read counts as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvx::convention {

// Front-matter keys of _project.md.
std::optional<int64_t> read_project_cloud_id(const std::filesystem::path& project);
std::optional<int64_t> read_project_team_id(const std::filesystem::path& project);
// Exactly "team" or "private"; any other value is absent.
std::optional<std::string> read_project_sharing(const std::filesystem::path& project);
// `status` trimmed is exactly "archived".
bool read_project_archived(const std::filesystem::path& project);

// Marker files in {project}/.quorvance. `moved` and `no-access` count by
// their presence alone (any kind of entry); `owner` holds a user id.
std::filesystem::path marker_path(const std::filesystem::path& project, std::string_view marker);
bool read_project_moved(const std::filesystem::path& project);
std::optional<int64_t> read_project_owner(const std::filesystem::path& project);
bool read_project_no_access(const std::filesystem::path& project);

// Another top-level folder of `workspace` bound to `cloud_id`: the first in
// listing order, as listed. Hidden folders and "node_modules" never match,
// and `project` itself is never its own duplicate, whatever form of its
// path (a link, a relative path) either side uses.
std::optional<std::filesystem::path> find_duplicate_binding(const std::filesystem::path& workspace,
                                                            const std::filesystem::path& project,
                                                            int64_t cloud_id);

// The refusal to retire the team copy of a folder while `other` is bound to
// the same `cloud_id`: the retirement would leave that copy bound to a
// project that no longer exists.
std::string retire_duplicate_error(int64_t cloud_id, const std::filesystem::path& other);

// A decimal id: white space around it, an optional sign, digits only,
// within the signed 64-bit range.
std::optional<int64_t> parse_id(std::string_view text);

}  // namespace qvx::convention
