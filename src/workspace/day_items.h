// The entries of the overviews: one item of the Today screen and the
// dictionary message it may carry. The subsystems that produce items (the
// knowledge news among them) sit below the overviews, so the record lives
// here, in the overviews' own namespace.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace qvx::daily {

// A dictionary message: a key of the `day` namespace and its text arguments
// (written in ascending order of the names).
struct Msg {
  std::string key;
  std::map<std::string, std::string> args;
  ordered_json to_json() const;
};

// One entry of the Today overview. JSON keys in field order; the two
// messages are left out when absent, every other optional field is null.
struct DayItem {
  std::string key;          // 12 lower-case hex characters
  std::string kind;         // "due", "milestone", "deadline", "review", "comment", "fact", "task_done"
  std::string title;
  std::string project;      // the project's folder name
  std::string project_path; // its _project.md as text
  std::string target_kind;  // "task", "project", "file" or "inbox"
  std::string target_path;  // empty for "inbox"
  std::optional<std::string> task_text;
  std::optional<std::string> date;  // "%Y-%m-%d"
  std::optional<int64_t> ts;
  std::optional<int64_t> day_offset;
  bool overdue = false;
  std::optional<std::string> meta;
  std::optional<Msg> title_msg;
  std::optional<Msg> meta_msg;
  ordered_json to_json() const;
};

// A message of the `day` namespace.
Msg msg(std::string key, std::vector<std::pair<std::string, std::string>> args = {});

// The first 12 lower-case hex characters of BLAKE3 over project, U+001F,
// kind, U+001F, source.
std::string item_key(std::string_view project, std::string_view kind, std::string_view source);

// A fresh item keyed by its title; optional fields absent, not overdue.
DayItem item(std::string kind, std::string title, std::string project, std::string target_kind,
             std::string target_path);

// Trimmed, line feeds as blanks; over 90 characters: the first 90 with
// trailing white space removed, then "…".
std::string truncate(std::string_view text);

}  // namespace qvx::daily
