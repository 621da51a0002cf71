// The workspace's live projects and the small readers the overviews share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convention/convention.h"

namespace qvx::daily {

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

struct Date {
  int year = 0, month = 0, day = 0;
  bool operator==(const Date&) const = default;
};

struct Milestone {
  Date date;
  std::string label;
};

// "2025-03-01 — Launch" → (2025-03-01, "Launch"); none without a date first.
std::optional<Milestone> parse_milestone(std::string_view entry);

// "%Y-%m-%d" as the whole text.
std::optional<Date> parse_date(std::string_view text);

// The statement of a fact card: the first trimmed body line that is not
// empty and does not begin with ">" (a quote line holds the source, not the
// fact); "" when there is none. The body follows a front matter that opens
// the text with a "---" line (LF or CR LF) and closes at the next LF +
// "---", and starts right after that mark; without the closing mark the
// whole text is the body, so the statement is "---".
std::string fact_statement(std::string_view text);

// Reserved top-level names, never projects: a leading ".", "_archive",
// "decisions", "scratchpad", "node_modules".
bool reserved_name(std::string_view name);

}  // namespace qvx::daily
