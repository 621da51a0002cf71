// Links between workspace documents: wikilinks ("[[target]]") resolved to a
// project's files, the index of who links to what, backlinks, and the
// backtick spans that carry the markers of task lines. An alias ("|") or
// heading ("#") part of a link is never interpreted: the whole inner text is
// the target.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvx::convention {

// The text without one surrounding "[[" "]]" pair, trimmed inside and out.
std::string strip_wikilink(std::string_view text);

// The file of `project` a link target names, or none.
// A target with "/" is a path below the project folder: the exact file, the
// file with ".md" appended, else the first (by name) file of that folder
// whose stem matches case-insensitively. A target that leaves the project
// folder (an absolute path, or ".." climbing out) names nothing.
// A bare name matches the stem or the whole name, case-insensitively, among
// project_files(); deliverables win, then the project folder and "inbox",
// then notes, then sources; within one rank the first name in byte order.
std::optional<std::filesystem::path> resolve_link(const std::filesystem::path& project, std::string_view target);

// The same answers for many links of one project: the files are listed once,
// at the first bare name, instead of once per link (a project of thousands
// of linked documents would otherwise be walked thousands of times). Files
// made after that listing are not seen; make a new one for a new pass.
// One listing of the project serves every bare-name target. Safe to use
// from several threads at once: the listing is made once, by the first.
class LinkResolver {
 public:
  explicit LinkResolver(std::filesystem::path project);
  std::optional<std::filesystem::path> resolve(std::string_view target);

 private:
  std::filesystem::path project_;
  std::once_flag listed_;
  std::unordered_map<std::string, std::filesystem::path> by_name_;  // lower-cased stem or name -> best file
};

// Link key (inner text trimmed, lower-cased, trailing ".md" removed) to the
// path text of the containing file, once per link, in walk order. Built
// fresh for each request.
struct wikilink_index {
  std::map<std::string, std::vector<std::string>> keys;

  // Every Markdown file of the workspace, archived projects included;
  // hidden entries, "_archive" and "node_modules" left out.
  explicit wikilink_index(const std::filesystem::path& root);

  static void walk_wl(const std::filesystem::path& folder, std::map<std::string, std::vector<std::string>>& map);
};

// The documents that link to `path` by its bare name, sorted and without
// duplicates, the file itself excluded.
std::vector<std::string> backlinks(const wikilink_index& index, std::string_view path);

// The first backtick span of `line` that begins with `prefix`, the prefix
// removed and the rest trimmed. A span left open at the end of the line
// counts.
std::optional<std::string> extract_backtick(std::string_view line, std::string_view prefix);

// Every backtick span of `line`, in order, untrimmed.
std::vector<std::string> all_backtick_tokens(std::string_view line);

}  // namespace qvx::convention
