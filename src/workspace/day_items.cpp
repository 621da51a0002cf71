/*
 * Builds the records the overviews show and turns them into JSON. item makes a DayItem with a key
 * from item_key and leaves the optional fields to the caller; to_json then writes it with any
 * messages made by msg. truncate shortens long text.
 */
#include "workspace/day_items.h"

#include <algorithm>

#include "util/hash.h"
#include "util/text.h"

namespace qvx::daily {

ordered_json Msg::to_json() const {
  ordered_json a = ordered_json::object();
  for (const auto& [k, v] : args) a[k] = v;
  ordered_json j;
  j["key"] = key;
  j["args"] = std::move(a);
  return j;
}

ordered_json DayItem::to_json() const {
  ordered_json j;
  j["key"] = key;
  j["kind"] = kind;
  j["title"] = title;
  j["project"] = project;
  j["project_path"] = project_path;
  j["target_kind"] = target_kind;
  j["target_path"] = target_path;
  j["task_text"] = jsonx::or_null(task_text);
  j["date"] = jsonx::or_null(date);
  j["ts"] = jsonx::or_null(ts);
  j["day_offset"] = jsonx::or_null(day_offset);
  j["overdue"] = overdue;
  j["meta"] = jsonx::or_null(meta);
  if (title_msg) j["title_msg"] = title_msg->to_json();
  if (meta_msg) j["meta_msg"] = meta_msg->to_json();
  return j;
}

Msg msg(std::string key, std::vector<std::pair<std::string, std::string>> args) {
  Msg m;
  m.key = std::move(key);
  // emplace keeps the first value when a name is given twice.
  for (auto& [k, v] : args) m.args.emplace(std::move(k), std::move(v));
  return m;
}

std::string item_key(std::string_view project, std::string_view kind, std::string_view source) {
  std::string in;
  in.reserve(project.size() + kind.size() + source.size() + 2);
  // The separators keep the parts distinct: project "ab" with kind "c" hashes other bytes than "a"
  // with "bc".
  in.append(project).append("\x1f").append(kind).append("\x1f").append(source);
  return hash::blake3_hex(in).substr(0, 12);
}

DayItem item(std::string kind, std::string title, std::string project, std::string target_kind,
             std::string target_path) {
  DayItem it;
  // Must come before the moves below, which empty the strings it hashes.
  it.key = item_key(project, kind, title);
  it.kind = std::move(kind);
  it.title = std::move(title);
  it.project = std::move(project);
  it.target_kind = std::move(target_kind);
  it.target_path = std::move(target_path);
  return it;
}

std::string truncate(std::string_view t) {
  std::string s(text::trim(t));
  std::replace(s.begin(), s.end(), '\n', ' ');
  // Counts characters, not bytes: 90 pass unchanged, 91 become at most 90 plus the ellipsis.
  if (text::char_count(s) <= 90) return s;
  std::string head = text::truncate_chars(s, 90);
  return std::string(text::trim_end(head)) + "…";
}

}  // namespace qvx::daily
