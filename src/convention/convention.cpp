/*
 * Reads and edits front matter in place, writes project files and maps status words to typed
 * values. Every front-matter function first asks one detector for the block's byte offsets. The
 * reader then fills maps from the body lines, while the editors splice a new string around those
 * offsets, so they never write back from the parsed maps and untouched bytes survive. The status
 * half rests on fixed tables whose order matters, because an enum value doubles as an index.
 */
#include "convention/convention.h"

#include "util/fs.h"
#include "util/text.h"

namespace qvx::convention {

namespace {

// Calls fn(begin, end) for every line of the block's body, as byte offsets
// without the line feed. Every body line is followed by a line feed (the
// last by the one at body_end), and an empty body is one empty line.
template <typename Fn>
void for_each_body_line(std::string_view text, const FrontmatterBlock& b, Fn fn) {
  size_t begin = b.body_begin;
  while (true) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos || end > b.body_end) end = b.body_end;
    fn(begin, end);
    if (end >= b.body_end) return;
    begin = end + 1;
  }
}

// Whether a body line is a line of `key`. Trimming the end too is the same
// as trimming only the start here, because the prefix ends with a colon.
bool is_key_line(std::string_view line, std::string_view prefix) {
  return text::trim(line).starts_with(prefix);
}


// Each piece is cleaned on its own and empty ones are dropped, so "a, 'b', , c" gives a, b, c and
// a trailing comma adds nothing.
std::vector<std::string> inline_list(std::string_view inner) {
  std::vector<std::string> items;
  size_t begin = 0;
  while (true) {
    size_t comma = inner.find(',', begin);
    std::string item = strip_value(inner.substr(begin, comma == std::string_view::npos ? inner.npos : comma - begin));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string_view::npos) return items;
    begin = comma + 1;
  }
}

}  // namespace

std::optional<std::string> Frontmatter::get(std::string_view key) const {
  auto it = scalars.find(std::string(key));
  if (it == scalars.end()) return std::nullopt;
  return it->second;
}

std::optional<FrontmatterBlock> find_frontmatter_block(std::string_view text) {
  FrontmatterBlock b;
  if (text.starts_with("---\n")) {
    b.body_begin = 4;
  } else if (text.starts_with("---\r\n")) {
    b.body_begin = 5;
    b.crlf = true;
  } else {
    return std::nullopt;
  }
  // Searching from the body's start, the opening line's own line feed can
  // never be the one before the closing line: "---\n---\n" has no block.
  size_t lf = text.find("\n---", b.body_begin);
  if (lf == std::string_view::npos) return std::nullopt;
  // For "---\na: 1\n---\n" the body begins at 4, this line feed is at 8 and the closing line
  // starts at 9. In a CR LF text the CR before this line feed still belongs to the body.
  b.body_end = lf;
  b.close_begin = lf + 1;
  b.close_end = text.find('\n', b.close_begin);
  if (b.close_end == std::string_view::npos) b.close_end = text.size();
  return b;
}

std::string strip_value(std::string_view raw) {
  // Without a " #" the search gives npos and substr keeps the whole text. A "#" with no space
  // before it stays part of the value.
  std::string_view v = raw.substr(0, raw.find(" #"));
  v = text::trim(v);
  // The size test keeps a lone quote from counting as both ends, which would make size() - 2 wrap
  // around. The double quotes go first, so "'x'" ends as x, while '"x"' keeps its double quotes.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return std::string(text::trim(v));
}

std::optional<Frontmatter> parse_frontmatter(std::string_view text) {
  auto block = find_frontmatter_block(text);
  if (!block) return std::nullopt;

  Frontmatter fm;
  // The key that following "- item" lines belong to. It outlives the single callback because a
  // dash list spans several lines.
  std::optional<std::string> list_key;  // the empty key can own a list too
  for_each_body_line(text, *block, [&](size_t begin, size_t end) {
    std::string_view line = text::trim(text.substr(begin, end - begin));
    // Tested before the colon search, so "- a: b" is an item and not a key named "- a". Items with
    // no open list key are dropped.
    if (line.starts_with("- ")) {
      if (list_key) fm.lists[*list_key].push_back(strip_value(line.substr(2)));
      return;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;  // keeps the current list key
    std::string key(text::trim(line.substr(0, colon)));
    std::string_view value = text::trim(line.substr(colon + 1));
    if (value.empty()) {
      // Only remembers the key. An entry in lists appears with the first item, so a bare "tags:"
      // leaves no trace in either map.
      list_key = std::move(key);
      return;
    }
    // A key with a value ends the open dash list, so later items cannot attach to the earlier key.
    list_key.reset();
    // The value is not empty here, so front and back are valid, and two different brackets mean at
    // least two bytes. "[]" gives an empty list.
    if (value.front() == '[' && value.back() == ']') {
      fm.lists[key] = inline_list(value.substr(1, value.size() - 2));
    } else {
      fm.scalars[key] = strip_value(value);
    }
  });
  return fm;
}

std::string upsert_frontmatter_scalar(std::string_view text, std::string_view raw_key,
                                      std::string_view raw_value) {
  const std::string key = text::collapse_line_breaks(raw_key);
  const std::string value = text::collapse_line_breaks(raw_value);
  auto block = find_frontmatter_block(text);
  if (!block) {
    std::string out = "---\n" + key + ": " + value + "\n---\n\n";
    out += text;
    return out;
  }

  // A line's range stops before its line feed but includes a CR, so the replacement has to bring
  // its own CR in a CR LF block.
  std::string new_line = key + ": " + value + (block->crlf ? "\r" : "");
  const std::string prefix = key + ":";
  std::optional<std::pair<size_t, size_t>> match;
  for_each_body_line(text, *block, [&](size_t begin, size_t end) {
    if (!match && is_key_line(text.substr(begin, end - begin), prefix)) match.emplace(begin, end);
  });

  std::string out;
  out.reserve(text.size() + new_line.size() + 1);
  if (match) {
    out.append(text.substr(0, match->first));
    out += new_line;
    // Resumes at the old line's line feed, which now ends the new line.
    out.append(text.substr(match->second));
  } else {
    // The body's last line feed lies just before close_begin, so the new line starts on a line of
    // its own and needs only its own line feed before the closing one.
    out.append(text.substr(0, block->close_begin));
    out += new_line;
    out += '\n';
    out.append(text.substr(block->close_begin));
  }
  return out;
}

std::string remove_frontmatter_key(std::string_view text, std::string_view key) {
  auto block = find_frontmatter_block(text);
  if (!block) return std::string(text);

  // The colon makes the match cover the whole key: "status" does not remove "status_note: x".
  const std::string prefix = std::string(key) + ":";
  std::string out(text.substr(0, block->body_begin));
  size_t kept = 0;
  for_each_body_line(text, *block, [&](size_t begin, size_t end) {
    if (is_key_line(text.substr(begin, end - begin), prefix)) return;
    // end + 1 stays within the text, since even the last body line is followed by the line feed at
    // body_end.
    out.append(text.substr(begin, end + 1 - begin));  // with its line feed
    ++kept;
  });
  // Dropping every line would join the opening line to the closing one,
  // which is no block at all ("---\n---"): the reader would then take a
  // later "---" of the body, such as a rule, for the closing line. One
  // empty line keeps the block.
  if (kept == 0) out += block->crlf ? "\r\n" : "\n";
  out.append(text.substr(block->close_begin));
  return out;
}

std::string replace_in_frontmatter(std::string_view text, std::string_view from, std::string_view to) {
  auto block = find_frontmatter_block(text);
  // An empty search text would match at offset 0 and insert the replacement there, so it counts as
  // nothing to do.
  if (!block || from.empty()) return std::string(text);
  // The offset found is relative to the body, hence body_begin is added back below.
  const size_t at = text.substr(block->body_begin, block->body_end - block->body_begin).find(from);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, block->body_begin + at));
  out += to;
  out.append(text.substr(block->body_begin + at + from.size()));
  return out;
}

Status write_project_md_atomic(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name.native())) {
    return err("bad_file_path");
  }
  return fs::write_atomic(path, content);
}

Status write_project_md_atomic(const std::filesystem::path& root, const std::filesystem::path& path,
                               std::string_view content) {
  // The target is resolved first, so the file name check in the other overload applies to the path
  // really written.
  auto target = fs::write_target(root, path);
  if (!target) return target.take_error();
  return write_project_md_atomic(*target, content);
}

// --- Statuses -------------------------------------------------------------------

namespace {

// Must keep the order of ProjectStatus::Value: from_written casts an index to the enum and as_str
// indexes with it. "on-hold" at index 2 is OnHold.
const char* const kWrittenProjectStatuses[] = {"planning", "active", "on-hold", "done", "archived"};

}  // namespace

std::optional<ProjectStatus> ProjectStatus::from_written(std::string_view t) {
  for (int i = 0; i < 5; ++i)
    if (t == kWrittenProjectStatuses[i]) return ProjectStatus{static_cast<Value>(i)};
  return std::nullopt;
}

std::optional<ProjectStatus> ProjectStatus::parse(std::string_view raw) {
  std::string t = text::to_lower(text::trim(raw));
  // The table holds only the hyphenated spelling, so these two variants are caught before the
  // exact lookup.
  if (t == "onhold" || t == "on_hold") return ProjectStatus{OnHold};
  return from_written(t);
}

std::string_view ProjectStatus::as_str() const { return kWrittenProjectStatuses[value]; }

const std::vector<ProjectStatusInfo>& project_statuses() {
  // Built on the first call and shared afterwards, so the returned reference stays valid between
  // calls.
  static const std::vector<ProjectStatusInfo> table = {
      {"planning", "status.project.planning", "Planning", "Planowanie", "blue"},
      {"active", "status.project.active", "Active", "Aktywny", "green"},
      {"on-hold", "status.project.on-hold", "On hold", "Wstrzymany", "amber"},
      {"done", "status.project.done", "Finished", "Zako\u0144czony", "grey"},
      {"archived", "status.project.archived", "Archive", "Archiwum", "grey"},
  };
  return table;
}

const std::vector<FileStatusInfo>& file_statuses() {
  static const std::vector<FileStatusInfo> table = {
      {"new", "status.file.new", "New", "Nowy"},
      {"draft", "status.file.draft", "Draft", "Draft"},
      {"review", "status.file.review", "In review", "Do review"},
      {"done", "status.file.done", "Ready", "Gotowy"},
      {"stale", "status.file.stale", "Outdated", "Nieaktualny"},
      {"archived", "status.file.archived", "Archive", "Archiwum"},
  };
  return table;
}

// Compares bytes without trimming or changing case, so "Draft" is not a status.
bool is_file_status(std::string_view s) {
  for (const auto& f : file_statuses())
    if (f.value == s) return true;
  return false;
}

// Returns the normalised word and not the input: " Tasks " gives "tasks".
std::optional<std::string> known_type(std::string_view raw) {
  static const char* const kKnown[] = {"note",   "tasks",  "topic",   "event",      "status",
                                       "source", "person", "project", "deliverable"};
  std::string t = text::to_lower(text::trim(raw));
  for (const char* k : kKnown)
    if (t == k) return t;
  return std::nullopt;
}

}  // namespace qvx::convention
