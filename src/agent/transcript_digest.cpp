/*
 * Boils a session transcript, one JSON document per input line, down to short prefixed lines of
 * plain text. build_digest parses each line, lets scan_artifacts search its raw text for paths,
 * and hands its message to assistant_line or user_line by the line's type. Both append to one
 * shared DigestState. Lines must come in transcript order: assistant_line notes the ids of calls
 * to the program's own tools, and user_line passes a result to knowledge_items only when its id is
 * already noted. At the end the collected lines are joined, and a text that is too long loses its
 * middle.
 */
#include "agent/transcript_digest.h"

#include <set>

#include "util/text.h"

namespace qvx::agent {

namespace {

// Counted in decoded characters, not bytes. Head and tail add up to exactly this limit, so they
// can never overlap: a text of 70,000 characters keeps the first 40,000 and the last 20,000 and
// loses 10,000. The marker between them comes on top.
constexpr size_t kMaxDigestChars = 60'000;
constexpr size_t kHeadChars = 40'000;
constexpr size_t kTailChars = 20'000;
// Counts the items looked at, not those written: items skipped for a missing key or label, or as
// repeats, use up the allowance too.
constexpr size_t kKnowledgePerResult = 12;
constexpr std::string_view kOwnToolPrefix = "mcp__quorvance__";

// The pointer leads into `obj` and is good only while `obj` lives unchanged. Anything but an
// object gives null, so callers need no type check first.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* string_member(const json& obj, const char* key) {
  const json* m = member(obj, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// Named apart from transcript.cpp's is_true: both live in this namespace
// and may be compiled in one unit.
bool member_is_true(const json& obj, const char* key) {
  // Only a JSON true counts; the string "true" or the number 1 is false and does not throw.
  const json* m = member(obj, key);
  return m && m->is_boolean() && m->get<bool>();
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

bool ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "deliverables/…" paths that end in a file extension of 1 to 6 letters or
// digits, scanned on the raw line.
void scan_artifacts(std::string_view raw, std::vector<std::string>& artifacts) {
  static const std::u32string marker = U"deliverables/";
  const std::u32string line = text::decode(raw);
  size_t from = 0;
  for (;;) {
    size_t at = line.find(marker, from);
    if (at == std::u32string::npos) return;
    // Moves past the marker, not past the whole path, and does so before any `continue`, so each
    // round makes progress. A nested "deliverables/a/deliverables/b.md" therefore yields both the
    // full path and "deliverables/b.md".
    from = at + marker.size();
    size_t end = at;
    while (end < line.size()) {
      // The raw line still holds its JSON escapes; a quote or a backslash is not accepted here, so
      // the path ends there.
      char32_t c = line[end];
      if (!(text::is_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_')) break;
      ++end;
    }
    while (end > at && (line[end - 1] == '-' || line[end - 1] == '.' || line[end - 1] == '/')) --end;
    // Closing punctuation is already stripped: "deliverables/a.md." at the end of a sentence gives
    // "deliverables/a.md".
    std::u32string run = line.substr(at, end - at);
    size_t seg = run.rfind(U'/');
    std::u32string last = seg == std::u32string::npos ? run : run.substr(seg + 1);
    // Only the last segment is searched for a dot, so "deliverables/v1.2/readme" has no extension
    // and is dropped, while "deliverables/x.tar.gz" passes with "gz".
    size_t dot = last.rfind(U'.');
    if (dot == std::u32string::npos) continue;
    size_t ext = last.size() - dot - 1;
    if (ext < 1 || ext > 6) continue;
    bool ok = true;
    for (size_t i = dot + 1; i < last.size(); ++i) ok = ok && ascii_alnum(last[i]);
    if (!ok) continue;
    std::string path = text::encode(run);
    bool seen = false;
    for (const auto& a : artifacts) seen = seen || a == path;
    if (!seen) artifacts.push_back(std::move(path));
  }
}

// The first of the members that is a non-blank string, trimmed.
std::string first_nonblank(const json& obj, const char* a, const char* b) {
  for (const char* key : {a, b}) {
    if (const std::string* s = string_member(obj, key)) {
      std::string t = trimmed(*s);
      if (!t.empty()) return t;
    }
  }
  return {};
}

struct DigestState {
  std::vector<std::string> lines;
  std::vector<std::string> artifacts;
  size_t user_messages = 0;
  // Ids of the calls to the program's own tools. user_line matches results by id alone, so a call
  // not noted here has its result ignored.
  std::set<std::string> own_calls;
  // Spans the whole digest: an item returned by several calls is written once, with the label it
  // had first.
  std::set<std::string> written_keys;
};

void knowledge_items(const json& block, DigestState& st) {
  const json* content = member(block, "content");
  // The result's text is expected to be a JSON document itself; a result that does not parse adds
  // nothing.
  auto parsed = jsonx::parse(as_text_blocks(content ? *content : json()));
  if (!parsed) return;
  const json* items = nullptr;
  for (const char* key : {"results", "cards", "sources"}) {
    const json* m = member(*parsed, key);
    // The first member that is an array wins, even an empty one; the later names are then not
    // tried.
    if (m && m->is_array()) { items = m; break; }
  }
  if (!items) return;
  size_t n = std::min(items->size(), kKnowledgePerResult);
  for (size_t i = 0; i < n; ++i) {
    const json& item = (*items)[i];
    std::string key = first_nonblank(item, "knowledge_id", "card_id");
    if (key.empty()) continue;
    std::string label = first_nonblank(item, "statement", "title");
    if (label.empty()) continue;
    // Claimed only after the label check, so an item without a label does not block a later one
    // with the same key.
    if (!st.written_keys.insert(key).second) continue;
    st.lines.push_back("S: [" + key + "] " + cap_line(label, 240));
  }
}

void assistant_line(const json& message, DigestState& st) {
  const json* content = member(message, "content");
  if (!content || !content->is_array()) return;
  for (const auto& block : *content) {
    const std::string* type = string_member(block, "type");
    if (!type) continue;
    if (*type == "tool_use") {
      const std::string* name_p = string_member(block, "name");
      std::string name = name_p ? *name_p : "tool";
      if (name.starts_with(kOwnToolPrefix)) {
        if (const std::string* id = string_member(block, "id")) st.own_calls.insert(*id);
      }
      std::string detail;
      if (const json* input = member(block, "input")) {
        // Order is preference: a call with both "file_path" and "command" shows the path. An empty
        // string also ends the search.
        for (const char* key : {"file_path", "path", "command", "pattern", "query", "url"}) {
          if (const std::string* s = string_member(*input, key)) { detail = cap_line(*s, 200); break; }
        }
      }
      std::string line = "T: " + name + " " + detail;
      // Without a detail the line ends in a blank; trimming turns "T: Read " into "T: Read".
      std::u32string cps = text::decode(line);
      while (!cps.empty() && text::is_space(cps.back())) cps.pop_back();
      st.lines.push_back(text::encode(cps));
    } else if (*type == "text") {
      const std::string* t = string_member(block, "text");
      std::string body = t ? trimmed(*t) : std::string();
      if (!body.empty()) st.lines.push_back("A: " + cap_line(body, 2000));
    }
  }
}

void user_line(const json& line, const json& message, DigestState& st) {
  const json* cp = member(message, "content");
  const json content = cp ? *cp : json();
  const bool has_result_member = member(line, "toolUseResult") != nullptr;
  if (content.is_array()) {
    // Either sign, the member on the line or a "tool_result" block, marks the whole line as tool
    // output, which is never counted as a user message.
    bool tool_result = has_result_member;
    for (const auto& b : content) {
      const std::string* t = string_member(b, "type");
      tool_result = tool_result || (t && *t == "tool_result");
    }
    if (tool_result) {
      for (const auto& b : content) {
        const std::string* id = string_member(b, "tool_use_id");
        if (id && st.own_calls.count(*id) && !member_is_true(b, "is_error")) knowledge_items(b, st);
      }
      return;
    }
  } else if (has_result_member) {
    return;
  }
  std::string t = trimmed(as_text_blocks(content));
  // Command records and messages without text are neither written nor counted. The test sees the
  // joined text, so a first block that starts this way drops the whole message.
  if (t.empty() || t.starts_with("<command-") || t.starts_with("<local-command")) return;
  ++st.user_messages;
  st.lines.push_back("U: " + cap_line(t, 2000));
}

}  // namespace

std::string cap_line(std::string_view s, size_t max) {
  std::u32string in = text::decode(s), out;
  bool pending_blank = false;
  for (char32_t c : in) {
    if (text::is_space(c)) {
      // The blank is only noted here and written when another character follows, so "  a \n b "
      // becomes "a b" with nothing at either end.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(U' ');
    pending_blank = false;
    out.push_back(c);
  }
  // Measured after the collapsing. The ellipsis is extra: with `max` 3, "abcd" becomes "abc…",
  // four characters.
  if (out.size() <= max) return text::encode(out);
  return text::encode(std::u32string_view(out).substr(0, max)) + "\u2026";
}

std::string char_prefix(std::string_view s, size_t count) { return text::truncate_chars(s, count); }

std::string as_text_blocks(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& el : content) {
    const std::string* type = string_member(el, "type");
    if (!type || *type != "text") continue;
    // A flag rather than a test for empty output, so an empty first block still counts: "" and "b"
    // give "\nb".
    if (!first) out += "\n";
    first = false;
    if (const std::string* t = string_member(el, "text")) out += *t;
  }
  return out;
}

Digest build_digest(const std::vector<std::string>& input) {
  DigestState st;
  for (const auto& raw : input) {
    if (text::trim(raw).empty()) continue;
    auto parsed = jsonx::parse(raw);
    if (!parsed) continue;
    const json& line = *parsed;
    // Comes before the path scan, so paths mentioned only in a sidechain are not reported.
    if (member_is_true(line, "isSidechain")) continue;
    // Runs before the message and type checks, so paths are also collected from lines that add no
    // text.
    scan_artifacts(raw, st.artifacts);
    const json* message = member(line, "message");
    if (!message) continue;
    const std::string* type = string_member(line, "type");
    if (!type) continue;
    if (*type == "assistant") assistant_line(*message, st);
    else if (*type == "user") user_line(line, *message, st);
  }

  Digest d;
  std::string joined;
  for (size_t i = 0; i < st.lines.size(); ++i) {
    if (i) joined += "\n";
    joined += st.lines[i];
  }
  if (text::char_count(joined) > kMaxDigestChars) {
    std::u32string cps = text::decode(joined);
    joined = text::encode(std::u32string_view(cps).substr(0, kHeadChars)) + "\n[... skrócono ...]\n" +
             text::encode(std::u32string_view(cps).substr(cps.size() - kTailChars));
  }
  d.text = std::move(joined);
  d.artifacts = std::move(st.artifacts);
  d.user_messages = st.user_messages;
  return d;
}

}  // namespace qvx::agent
