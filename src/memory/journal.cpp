/*
 * Turns a proposal into journal text, places it in a journal and can take it out again, all on
 * strings in memory. render_entry opens each entry with "---", a line at which head_length stops,
 * so insert_entry puts a newer entry above it. journal_undo relies on the same shape: it searches
 * for the entry trimmed the way insert_entry trimmed it, and takes a following "---" as the start
 * of the next entry.
 */
#include "memory/journal.h"

#include <limits>

#include "agent/transcript_digest.h"
#include "workspace/scaffold.h"
#include "util/hash.h"
#include "util/text.h"

namespace qvx::memory {

namespace {

// `s` without its trailing Unicode white space.

// Bytes of `journal` that form its head (see the header).
size_t head_length(std::string_view journal) {
  // Inside a comment only the closing marker counts, so a "---" line there stays in the head.
  // `pos` advances by whole lines, which makes the returned split fall at a line start or at the
  // end of the text.
  bool in_comment = false;
  size_t pos = 0;
  while (pos < journal.size()) {
    const size_t lf = journal.find('\n', pos);
    const size_t next = lf == std::string_view::npos ? journal.size() : lf + 1;
    const std::string_view line = text::trim(journal.substr(pos, next - pos));
    if (in_comment) {
      in_comment = line.find("-->") == std::string_view::npos;
    } else if (line.starts_with("## ") && line.find(" — digest: ") != std::string_view::npos) {
      break;  // the newest digest entry
    } else if (line.empty() || line.front() == '#' || line.front() == '>') {
      // a title, a quote, a spacer
    } else if (line.starts_with("<!--")) {
      in_comment = line.find("-->") == std::string_view::npos;
    } else {
      break;
    }
    pos = next;
  }
  return pos;
}

std::string replace_char(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// "decisions:" / "artifacts:" and one quoted item per non-blank entry;
// nothing at all when every entry is blank.
void append_list(std::string& out, const char* key, const std::vector<std::string>& items) {
  bool opened = false;
  for (const auto& item : items) {
    if (text::trim(item).empty()) continue;
    if (!opened) out.append(key).append(":\n");
    opened = true;
    // Double quotes become single ones so that an item cannot close its own quoted string: say
    // "hi" is written as say 'hi'.
    out.append("  - \"").append(replace_char(agent::cap_line(item, 500), '"', '\'')).append("\"\n");
  }
}

}  // namespace

std::string journal_head(std::string_view workspace) {
  std::string head(scaffold::templates::kJournalMd);
  constexpr std::string_view kPlaceholder = "{{WORKSPACE}}";
  if (const size_t at = head.find(kPlaceholder); at != std::string::npos)
    head.replace(at, kPlaceholder.size(), workspace);
  return head;
}

std::string yaml_tag(std::string_view topic) {
  // Capped before the replacement, so the last call needs no limit: swapping one byte for a blank
  // cannot lengthen the tag.
  std::string tag = agent::cap_line(topic, 60);
  for (char& c : tag)
    if (c == '"' || c == ',' || c == '[' || c == ']') c = ' ';
  // The blanks that took their place collapse like any other white space.
  return agent::cap_line(tag, std::numeric_limits<size_t>::max());
}

std::string render_entry(const JournalProposal& p) {
  std::string out = "---\ndate: " + agent::cap_line(p.date, 20) + "\n";
  if (p.project && !text::trim(*p.project).empty()) out += "project: " + agent::cap_line(*p.project, 120) + "\n";
  out += "topics: [";
  bool first = true;
  for (const auto& topic : p.topics) {
    const std::string tag = yaml_tag(topic);
    if (tag.empty()) continue;
    if (!first) out += ", ";
    first = false;
    out += tag;
  }
  out += "]\nstatus: ";
  out += p.status == "in-progress" ? "in-progress" : "completed";
  out += "\n";
  append_list(out, "decisions", p.decisions);
  append_list(out, "artifacts", p.artifacts);
  const std::string title = agent::cap_line(p.title, 120);
  out += "---\n### Session: " + (title.empty() ? std::string("Sesja") : title) + "\n";
  // A "---" line in the body would read as a new front-matter block.
  const std::string_view body = text::trim(p.body);
  // Each line after the first is preceded by a line feed instead of being followed by one, so CRLF
  // turns into LF and the trimmed body gains no empty line at its end.
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t lf = body.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? body.size() : lf;
    std::string_view line = body.substr(pos, end - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (pos) out += '\n';
    if (text::trim(line) == "---")
      out += "—";
    else
      out += line;
    pos = lf == std::string_view::npos ? body.size() : lf + 1;
  }
  out += '\n';
  return out;
}

std::string journal_hash(std::string_view journal) { return hash::blake3_hex(journal).substr(0, 16); }

JournalUndo journal_undo(const std::optional<std::string>& before, std::string_view after_hash,
                         const std::optional<std::string>& current, std::string_view entry) {
  if (!current) return UndoError{"journal_gone"};
  // The journal is still exactly what the acceptance wrote, so the earlier state returns whole and
  // no search is needed.
  if (journal_hash(*current) == after_hash) {
    if (before) return *before;
    return DeleteJournal{};
  }
  // The stored entry lost its trailing white space on insertion, so the search needs the same
  // form. An empty one would match at every position.
  const std::string_view e = text::trim_end(entry);
  if (e.empty()) return UndoError{"journal_entry_changed"};
  const std::string_view cur = *current;
  // Only a whole entry counts: it starts a line and is followed by the end
  // of the file or by line feeds and the next entry's "---".
  for (size_t s = cur.find(e); s != std::string_view::npos; s = cur.find(e, s + e.size())) {
    const size_t t = s + e.size();
    if (s != 0 && cur[s - 1] != '\n') continue;
    if (t < cur.size()) {
      if (cur[t] != '\n') continue;
      // Text other than "---" after the line feeds may have been added to this entry by hand, so
      // the match is passed over: "E\n\nnote" is refused, "E\n\n---" is accepted.
      size_t next = t;
      while (next < cur.size() && cur[next] == '\n') ++next;
      if (next < cur.size() && cur.substr(next, 3) != "---") continue;
    }
    // The separator goes with the entry: "H\n\nE\n\n---" becomes "H\n\n---", so one empty line
    // still parts the neighbours.
    size_t drop = t;
    if (cur.substr(t, 2) == "\n\n")
      drop += 2;
    else if (t < cur.size() && cur[t] == '\n')
      drop += 1;
    return std::string(cur.substr(0, s)).append(cur.substr(drop));
  }
  return UndoError{"journal_entry_changed"};
}

std::string insert_entry(std::string_view journal, std::string_view entry) {
  const size_t split = head_length(journal);
  std::string_view head = journal.substr(0, split);
  while (!head.empty() && head.back() == '\n') head.remove_suffix(1);
  std::string_view rest = journal.substr(split);
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);

  std::string out(head);
  if (!head.empty()) out += "\n\n";
  out += text::trim_end(entry);
  out += '\n';
  // A remainder of only white space is dropped, so the journal then ends with the entry's single
  // line feed.
  if (!text::trim(rest).empty()) {
    out += '\n';
    out += rest;
  }
  return out;
}

}  // namespace qvx::memory
