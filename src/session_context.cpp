#include "session_context.h"

#include "convention/convention.h"
#include "util/text.h"

namespace qvx::session_context {

namespace {

constexpr size_t kMaxTaskChars = 200;

// Every run of white space becomes one space (the ends are trimmed later).
std::string collapse_runs(std::string_view s) {
  std::u32string out;
  for (char32_t c : text::decode(s)) {
    if (text::is_space(c)) {
      if (out.empty() || out.back() != U' ') out.push_back(U' ');
      continue;
    }
    out.push_back(c);
  }
  return text::encode(out);
}

}  // namespace

std::string norm_task(std::string_view text) {
  std::string joined;
  for (char32_t c : text::decode(text::trim(text))) {
    if (text::is_space(c)) {
      if (!joined.empty() && joined.back() != ' ') joined += ' ';
      continue;
    }
    text::append_utf8(joined, c);
  }
  while (!joined.empty() && joined.back() == '.') joined.pop_back();
  return text::to_lower(joined);
}

Result<AddedTask> append_session_task(std::string_view board, std::string_view task) {
  std::string collapsed = collapse_runs(task);
  std::string_view t = collapsed;
  while (t.starts_with("- [ ]")) t.remove_prefix(5);
  std::string clean = text::truncate_chars(text::trim(t), kMaxTaskChars);
  if (clean.empty()) return err("empty_task");

  const convention::Tasks tasks = convention::parse_tasks(board);
  const std::string key = norm_task(clean);
  const convention::TaskColumn* open = nullptr;
  for (const auto& c : tasks.columns) {
    for (const auto& existing : c.tasks)
      if (norm_task(existing.text) == key) return err("task_exists");
    if (!open && !convention::is_done_column(c.title)) open = &c;
  }
  if (!open) return err("no_open_column");

  std::string line = "- [ ] " + clean;
  auto added = convention::add_task_line(board, open->title, line);
  if (!added) return err("no_open_column");
  return AddedTask{std::move(*added), open->title, std::move(line)};
}

}  // namespace qvx::session_context
