// The workspace's live projects and the small readers of a project folder
// that several subsystems share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convention/cards.h"
#include "convention/convention.h"

namespace qvx::projects {

struct Project {
  std::string name;             // the folder's name
  std::filesystem::path path;   // root / name
  convention::Frontmatter frontmatter;
};

// Top-level folders holding a _project.md with front matter in its first
// 16 KiB whose status is not "archived", reserved names excluded, sorted by
// lower-cased name (stable).
std::vector<Project> live_projects(const std::filesystem::path& root);

// The first 16 KiB of a file, cut to its longest valid UTF-8 prefix.
std::optional<std::string> read_head(const std::filesystem::path& p);

// Reserved top-level names, never projects: a leading ".", "_archive",
// "decisions", "scratchpad", "node_modules".
bool reserved_name(std::string_view name);

struct Milestone {
  convention::Date date;
  std::string label;
};

// "2025-03-01 — Launch" → (2025-03-01, "Launch"); none without a date first.
std::optional<Milestone> parse_milestone(std::string_view entry);

// Files directly in `dir` named "?*.md" (longer than 2 bytes, no leading
// "."); 0 when the folder cannot be read.
uint64_t md_count(const std::filesystem::path& dir);

// dir/_project.md as text.
std::string project_md_path(const std::filesystem::path& dir);

}  // namespace qvx::projects
