#include "friction/blockers.h"

#include "workspace/activity.h"
#include "convention/convention.h"
#include "event_names.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/text.h"
#include "util/wire.h"
#include "workspace/paths.h"

namespace qvx::blockers {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kHeading = "## Known blockers";
constexpr size_t kMaxChars = 300;

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const size_t n = text::next_char(s, i, cp);
    if (!text::is_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

bool blank(std::string_view line) { return text::trim(line).empty(); }

// Any line that opens a section of the same or a higher level ends ours;
// "### " and deeper stay inside it.
bool ends_section(std::string_view line) {
  const std::string_view t = trim_start(line);
  return t.starts_with("## ") || t.starts_with("# ");
}

bool is_heading(std::string_view line) {
  const std::string_view t = trim_start(line);
  return t.starts_with("## ") && text::to_lower(text::trim(t.substr(3))) == "known blockers";
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

json undo_args(const BlockerReceipt& r) {
  return json{{"receipt", json{{"project", r.project}, {"line", r.line}, {"created", r.created},
                               {"newline_added", r.newline_added}}}};
}

}  // namespace

ordered_json to_json(const BlockerReceipt& r) {
  ordered_json j = ordered_json::object();
  j["project"] = r.project;
  j["line"] = r.line;
  j["created"] = r.created;
  j["newline_added"] = r.newline_added;
  return j;
}

Result<BlockerReceipt> receipt_from_json(const json& j) {
  return wire::decode<BlockerReceipt>([&] {
    wire::Obj o(j, "receipt");
    return BlockerReceipt{o.req_str("project"), o.req_str("line"), o.req_bool("created"), o.req_bool("newline_added")};
  });
}

Lines split_lines(std::string_view content) {
  Lines out;
  size_t pos = 0;
  while (pos < content.size()) {
    const size_t lf = content.find('\n', pos);
    if (lf == std::string_view::npos) {
      out.lines.emplace_back(content.substr(pos));
      return out;
    }
    size_t end = lf;
    if (end > pos && content[end - 1] == '\r') --end;
    out.lines.emplace_back(content.substr(pos, end - pos));
    pos = lf + 1;
  }
  out.final_lf = !content.empty();
  return out;
}

std::string rejoin(const std::vector<std::string>& lines, bool final_break, std::string_view lb) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += lb;
    out += lines[i];
  }
  if (final_break) out += lb;
  return out;
}

std::string_view line_break_of(std::string_view content) {
  return content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::optional<std::pair<size_t, size_t>> section(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_heading(lines[i])) continue;
    size_t end = i + 1;
    while (end < lines.size() && !ends_section(lines[end])) ++end;
    return std::pair{i, end};
  }
  return std::nullopt;
}

std::string one_line(std::string_view input) {
  std::u32string joined;
  bool pending_blank = false;
  for (char32_t c : text::decode(input)) {
    if (is_control(c) || text::is_space(c)) {
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(U' ');
    pending_blank = false;
    joined.push_back(c);
  }
  size_t start = 0;
  while (start < joined.size() &&
         (joined[start] == U'-' || joined[start] == U'*' || joined[start] == U'#' || joined[start] == U' '))
    ++start;
  std::u32string out = joined.substr(start);
  if (out.size() <= kMaxChars) return text::encode(out);
  out.resize(kMaxChars);
  while (!out.empty() && text::is_space(out.back())) out.pop_back();
  return text::encode(out) + "…";
}

Result<stdfs::path> project_md(const stdfs::path& ws, const std::string& project) {
  if (project.empty() || project.find('/') != std::string::npos || project.find('\\') != std::string::npos ||
      project.front() == '.')
    return err("bad_project_name");
  stdfs::path p = ws / project / "_project.md";
  // A project folder that is a link to elsewhere would have us edit a file
  // outside the workspace.
  if (!fs::confined(ws, p)) return err("outside_workspace");
  std::error_code ec;
  if (!stdfs::is_regular_file(p, ec)) return err("no_project_file: " + project);
  return p;
}

Result<Addition> add_line(std::string_view content, const std::string& project, std::string_view input) {
  const std::string entry = one_line(input);
  if (entry.empty()) return err("empty_line");
  Addition out{{}, BlockerReceipt{project, "- " + entry, false, false}};
  const std::string& line = out.receipt.line;
  const std::string_view lb = line_break_of(content);
  Lines split = split_lines(content);
  if (auto sec = section(split.lines)) {
    auto [first, end] = *sec;
    size_t last = first;
    for (size_t i = first + 1; i < end; ++i) {
      if (text::trim_end(split.lines[i]) == line) return err("line_exists");
      if (!blank(split.lines[i])) last = i;
    }
    split.lines.insert(split.lines.begin() + static_cast<std::ptrdiff_t>(last + 1), line);
    out.content = rejoin(split.lines, content.empty() || split.final_lf, lb);
    return out;
  }
  out.receipt.created = true;
  out.content = std::string(content);
  if (!content.empty()) {
    if (content.back() != '\n') {
      out.content += lb;
      out.receipt.newline_added = true;
    }
    out.content += lb;
  }
  out.content.append(kHeading).append(lb).append(line).append(lb);
  return out;
}

Result<std::string> remove_line(std::string_view content, const BlockerReceipt& r) {
  const std::string_view lb = line_break_of(content);
  if (r.created) {
    const std::string block = std::string(kHeading) + std::string(lb) + r.line + std::string(lb);
    if (content.ends_with(block)) {
      std::string_view rest = content.substr(0, content.size() - block.size());
      if (rest.ends_with(lb)) rest.remove_suffix(lb.size());
      if (r.newline_added && rest.ends_with(lb)) rest.remove_suffix(lb.size());
      return std::string(rest);
    }
  }
  Lines split = split_lines(content);
  auto sec = section(split.lines);
  if (!sec) return err("section_gone");
  auto [first, end] = *sec;
  size_t found = 0;
  for (size_t i = end; i-- > first + 1;) {
    if (text::trim_end(split.lines[i]) == r.line) {
      found = i;
      break;
    }
  }
  if (!found) return err("line_changed");
  auto& lines = split.lines;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found));
  --end;
  bool only_blanks = true;
  for (size_t i = first + 1; i < end; ++i) only_blanks = only_blanks && blank(lines[i]);
  if (r.created && only_blanks) {
    const bool at_end = end == lines.size();
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(end));
    if (at_end && first > 0 && blank(lines[first - 1]))
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first - 1));
  }
  return rejoin(lines, split.final_lf, lb);
}

Result<ordered_json> cmd_append_project_blocker(AppState& app, const CommandArgs& args) {
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  const std::string project = args.text("project");
  auto path = project_md(*ws, project);
  if (!path) return path.take_error();
  auto content = fs::read_file(*path);
  if (!content) return content.take_error();
  auto added = add_line(*content, project, args.text("text"));
  if (!added) return added.take_error();
  QVX_TRY(convention::write_project_md_atomic(*ws, *path, added->content));
  const BlockerReceipt& r = added->receipt;
  activity::log(app, activity::New{.kind = "blocker_add",
                                   .title = r.line.substr(2),
                                   .project = project,
                                   .target = fs::lossy(*path),
                                   .undo = activity::undo("undo_project_blocker", undo_args(r))});
  app.events().emit(event_names::kFilesChanged);
  return to_json(r);
}

Result<ordered_json> cmd_undo_project_blocker(AppState& app, const CommandArgs& args) {
  auto r = receipt_from_json(args.raw("receipt"));
  if (!r) return err("invalid args `receipt` for command `undo_project_blocker`: " + r.error());
  auto ws = workspace_root(app.folders());
  if (!ws) return ws.take_error();
  auto path = project_md(*ws, r->project);
  if (!path) return path.take_error();
  auto content = fs::read_file(*path);
  if (!content) return content.take_error();
  auto reverted = remove_line(*content, *r);
  if (!reverted) return reverted.take_error();
  QVX_TRY(convention::write_project_md_atomic(*ws, *path, *reverted));
  activity::log_undone(app, "undo_project_blocker", undo_args(*r));
  app.events().emit(event_names::kFilesChanged);
  return ordered_json(nullptr);
}

}  // namespace qvx::blockers
