/*
 * Turns the agent's answer into a DigestReply in two stages. read_raw first reads the whole text
 * strictly into a Raw, where one bad element refuses everything; then journal_of,
 * usable_suggestions and usable_facts clean what was read, dropping bad items without an error.
 * attach_corrected is a later, separate step, because the parse leaves every fact's `corrected`
 * empty. No state is kept between calls.
 */
#include "curation/reply.h"

#include <algorithm>
#include <array>
#include <optional>

#include "util/text.h"

namespace qvx::curation {

namespace {

constexpr std::array<std::string_view, 4> kFactKinds = {"decision", "procedure", "gotcha", "reference"};
constexpr std::array<std::string_view, 4> kSuggestionKinds = {"task_done", "task_add", "project_status",
                                                              "file_status"};
constexpr size_t kMaxCardIds = 3;
constexpr size_t kMaxCardIdBytes = 80;
constexpr size_t kMaxTaskChars = 200;

constexpr std::string_view kFence = "```";
constexpr std::string_view kLowOpen = "\u201E";    // „
constexpr std::string_view kEnglishOpen = "\u201C";  // “
constexpr std::string_view kClose = "\u201D";      // ”

template <size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// The result is a view into the caller's text, so that text must outlive it. A closing fence is
// optional: an opening "```json" without one still loses its seven bytes.
std::string_view strip_fence(std::string_view text) {
  std::string_view t = text::trim(text);
  // The longer mark is tested first, since it also starts with the plain fence; the other way
  // round "json" would stay in front of the object.
  if (t.starts_with("```json")) {
    t.remove_prefix(7);
  } else if (t.starts_with(kFence)) {
    t.remove_prefix(3);
  } else {
    return t;
  }
  while (t.ends_with(kFence)) t.remove_suffix(kFence.size());
  return text::trim(t);
}

// The parsed answer before cleaning.
struct Raw {
  std::optional<json> journal;
  std::vector<StatusSuggestion> suggestions;
  std::vector<Fact> facts;
};

// A missing key gives an empty list, but an explicit null is present and not an array, so it
// throws. Call this where exceptions are caught, as in read_raw. Each element reader gets its
// place, such as "facts[2]", for its message.
template <typename T>
std::vector<T> list_under(const json& obj, const char* key, T (*one)(const json&, const std::string&)) {
  std::vector<T> out;
  auto it = obj.find(key);
  if (it == obj.end()) return out;
  if (!it->is_array()) throw std::runtime_error(std::string("invalid type for `") + key + "`: " +
                                                jsonx::describe(*it) + ", expected an array");
  for (size_t i = 0; i < it->size(); ++i) out.push_back(one((*it)[i], std::string(key) + "[" + std::to_string(i) + "]"));
  return out;
}

Result<Raw> read_raw(std::string_view text) {
  auto parsed = jsonx::parse(text);
  if (!parsed) return parsed.take_error();
  const json& v = *parsed;
  if (!v.is_object()) return err("expected an object, found " + jsonx::describe(v));
  try {
    Raw raw;
    // The journal is copied whatever its type, so a wrong one does not fail the answer; journal_of
    // later reads it as absent.
    if (auto j = v.find("journal"); j != v.end() && !j->is_null()) raw.journal = *j;
    raw.suggestions = list_under<StatusSuggestion>(v, "status_suggestions", read_status_suggestion);
    raw.facts = list_under<Fact>(v, "facts", read_fact);
    return raw;
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// Answers in Polish often open a quotation with „ and close it with a plain
// ASCII mark, which ends the JSON string early. Such a closing mark becomes
// ”; an escaped one is left as it is.
std::string repair_quotes(std::string_view text) {
  // „tak" becomes „tak”. Only the first plain mark after „ is changed, so the next one can still
  // end the JSON string.
  std::string out;
  out.reserve(text.size() + 16);
  bool open = false;
  bool escape = false;
  for (size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    bool backslash = false;
    if (rest.starts_with(kLowOpen)) {
      out += kLowOpen;
      open = true;
      i += kLowOpen.size();
    } else if (rest.starts_with(kEnglishOpen) || rest.starts_with(kClose)) {
      out += rest.substr(0, 3);
      open = false;
      // Both marks take three bytes in UTF-8. Either one ends the quotation, so a plain mark after
      // it is left to JSON.
      i += 3;
    } else if (rest.front() == '"' && open && !escape) {
      out += kClose;
      open = false;
      i += 1;
    } else {
      backslash = rest.front() == '\\';
      // Copying byte by byte keeps multi-byte characters whole, because their later bytes can
      // never equal a quote or a backslash in UTF-8.
      out += rest.front();
      i += 1;
    }
    // Backslashes work in pairs: after one the next mark is escaped, after two it is not.
    escape = backslash && !escape;
  }
  return out;
}

std::optional<std::string> journal_of(const std::optional<json>& journal) {
  if (!journal) return std::nullopt;
  const json* text = nullptr;
  if (journal->is_string()) {
    text = &*journal;
  } else if (journal->is_object()) {
    auto body = journal->find("body");
    if (body != journal->end() && body->is_string()) text = &*body;
  }
  if (!text) return std::nullopt;
  std::string trimmed(text::trim(text->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Filtering and sorting come before the cap, so unusable facts take no place. With importances 2,
// 5, 5 and a cap of 2, both fives stay, in the answer's order.
std::vector<Fact> usable_facts(std::vector<Fact> facts, size_t max_facts) {
  std::vector<Fact> out;
  for (auto& f : facts) {
    if (!one_of(kFactKinds, f.kind) || text::trim(f.statement).empty()) continue;
    f.corrects = card_ids(f.corrects);
    f.corrected.clear();
    f.ulvo.reset();
    f.label.reset();
    out.push_back(std::move(f));
  }
  std::stable_sort(out.begin(), out.end(), [](const Fact& a, const Fact& b) { return a.importance > b.importance; });
  if (out.size() > max_facts) out.resize(max_facts);
  return out;
}

bool is_card_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string join_words(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char32_t c : text::decode(text)) {
    if (text::is_space(c)) {
      // Leading white space sets no gap, and a trailing gap is never written, as a blank goes out
      // only before a following character.
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    text::append_utf8(out, c);
  }
  return out;
}

Result<DigestReply> parse_digest_reply_capped(std::string_view text, size_t max_facts, size_t max_task_add) {
  std::string_view body = strip_fence(text);
  auto raw = read_raw(body);
  if (!raw) {
    // The repair runs only after a failed read, because it can damage valid JSON: in ["„a", 1] the
    // mark after a rightly ends the string.
    auto repaired = read_raw(repair_quotes(body));
    if (!repaired) return err("digest JSON: " + raw.error());
    raw = std::move(repaired);
  }
  DigestReply reply;
  reply.journal = journal_of(raw->journal);
  reply.status_suggestions = usable_suggestions(raw->suggestions, max_task_add);
  reply.facts = usable_facts(std::move(raw->facts), max_facts);
  return reply;
}

std::vector<StatusSuggestion> usable_suggestions(const std::vector<StatusSuggestion>& suggestions,
                                                 size_t max_task_add) {
  std::vector<StatusSuggestion> out;
  size_t tasks = 0;
  for (StatusSuggestion s : suggestions) {
    if (!one_of(kSuggestionKinds, s.kind) || text::trim(s.path).empty()) continue;
    if (s.kind == "task_add") {
      // The agent sometimes names the board in "path" and puts the task in
      // "suggested".
      std::string_view path = text::trim(s.path);
      if (path.find(' ') == std::string_view::npos && text::to_lower(path).ends_with(".md") &&
          !text::trim(s.suggested).empty()) {
        // `path` is a view into s.path and must not be read after this assignment.
        s.path = s.suggested;
        s.suggested.clear();
      }
      // Only task_add counts here, and the loop goes on past the cap so that later suggestions of
      // other kinds are kept.
      if (++tasks > max_task_add) continue;
      // White space is joined first, so that runs of blanks do not use up the length limit.
      s.path = text::truncate_chars(join_words(s.path), kMaxTaskChars);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> card_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& raw : ids) {
    // "[[abc]]" gives "abc", but "[ abc ]" is dropped: blanks inside the brackets are not trimmed
    // and fail the character test.
    std::string_view id = text::trim(raw);
    while (!id.empty() && (id.front() == '[' || id.front() == ']')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '[' || id.back() == ']')) id.remove_suffix(1);
    if (id.empty() || id.size() > kMaxCardIdBytes || !std::all_of(id.begin(), id.end(), is_card_id_char)) continue;
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    if (out.size() >= kMaxCardIds) continue;
    out.emplace_back(id);
  }
  return out;
}

void attach_corrected(std::vector<Fact>& facts, const std::map<std::string, std::string>& cards) {
  for (auto& f : facts) {
    // Clearing first lets a repeated call give the same result. Ids that `cards` lacks stay in
    // `corrects`.
    f.corrected.clear();
    for (const auto& id : f.corrects)
      if (auto it = cards.find(id); it != cards.end()) f.corrected.push_back(SphereCard{id, it->second});
  }
}

}  // namespace qvx::curation
