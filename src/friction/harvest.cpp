/*
 * Turns the not yet harvested tail of a session transcript into friction log entries.
 * harvest_transcript asks the ledger where to start, reads from there, drops an unfinished last
 * line and passes the rest to extract_signals. That walks the lines in order: assistant lines fill
 * a map of tool names, and user lines look failed results up in it, so a call must come before its
 * result. The entries go to the log first and the new offset to the ledger after. The caller then
 * passes the result to announce_harvest.
 */
#include "friction/harvest.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <map>

#include "app_state.h"
#include "event_names.h"
#include "agent/transcript_digest.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::friction {

namespace {

// The texts must be lower case: classify lowers only the output, so a text with a capital letter
// would never match.
struct CategoryList {
  std::string_view category;
  std::vector<std::string_view> texts;
};

// Tested in this order, so an output with both "enoent" and "no such file"
// counts as a missing tool rather than a missing file.
const std::array<CategoryList, 4>& category_lists() {
  static const std::array<CategoryList, 4> kLists = {{
      {"permissions",
       {"doesn't want to proceed", "user rejected", "haven't granted", "requested permissions", "permission to use",
        "permission mode", "odmowa", "odmówił"}},
      {"access",
       {"unauthorized", "forbidden", "401", "403", "not logged in", "login required", "invalid api key",
        "authentication", "credential", "keychain", "oauth", "token expired", "zaloguj", "permission denied",
        "eacces", "operation not permitted"}},
      {"tooling",
       {"command not found", "not installed", "enoent", "timed out", "timeout", "exit code 127",
        "not recognized as", "nie znaleziono polecenia", "crashed"}},
      {"context", {"no such file", "does not exist", "not found", "has not been read", "brak pliku", "nie istnieje"}},
  }};
  return kLists;
}

// Null for a missing key and for a value that is no object; a key holding JSON null still gives a
// pointer. The pointer leads into `j` and is valid only as long as that value is.
const json* member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

const std::string* string_member(const json& j, const char* key) {
  const json* v = member(j, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// The names are copied, since the parsed line they come from is gone after one round of the loop
// in extract_signals. An id seen again takes the later name.
void register_tool_calls(const json& message, std::map<std::string, std::string>& tools) {
  const json* content = member(message, "content");
  if (!content || !content->is_array()) return;
  for (const auto& block : *content) {
    const std::string* type = string_member(block, "type");
    if (!type || *type != "tool_use") continue;
    const std::string* id = string_member(block, "id");
    const std::string* name = string_member(block, "name");
    if (id && name) tools[*id] = *name;
  }
}

// A failed tool result's signal, or none when it did not fail or said nothing.
std::optional<Signal> tool_error(const json& block, const std::map<std::string, std::string>& tools) {
  const json* is_error = member(block, "is_error");
  // Only a JSON true counts as a failure; the text "true" or the number 1 does not.
  if (!is_error || !is_error->is_boolean() || !is_error->get<bool>()) return std::nullopt;
  const json* content = member(block, "content");
  std::string evidence = agent::cap_line(agent::as_text_blocks(content ? *content : json()), 300);
  if (evidence.empty()) return std::nullopt;
  // Stays empty when the call is not in the map, for example because an earlier harvest already
  // read it. The description then names no tool.
  std::optional<std::string> tool;
  if (const std::string* id = string_member(block, "tool_use_id"))
    if (const auto it = tools.find(*id); it != tools.end()) tool = it->second;
  Signal s;
  // The category is taken from the capped text, so words beyond the cap have no say in it. It must
  // be set before `evidence` is moved away below, as the description must be before `tool` is.
  s.category = classify(evidence);
  s.description = tool ? "Narzędzie " + *tool + " zwróciło błąd" : "Narzędzie zwróciło błąd";
  s.evidence = std::move(evidence);
  s.tool = std::move(tool);
  return s;
}

void user_line(const json& message, const std::map<std::string, std::string>& tools, std::vector<Signal>& signals,
               std::set<SignalKey>& seen) {
  const json* found = member(message, "content");
  const json content = found ? *found : json();
  bool tool_results = false;
  if (content.is_array()) {
    for (const auto& block : content) {
      const std::string* type = string_member(block, "type");
      if (!type || *type != "tool_result") continue;
      // Set before the failure test, so that a successful result also rules out an interruption.
      tool_results = true;
      if (auto s = tool_error(block, tools)) push_unique(signals, seen, std::move(*s));
    }
  }
  // A line that answers tools is never an interruption, whatever its text.
  if (tool_results) return;
  const std::string said = agent::as_text_blocks(content);
  size_t start = 0;
  // Skips leading white space by whole decoded characters. For text that is all white space
  // `start` ends at the size, where substr still gives an empty view.
  while (start < said.size()) {
    char32_t cp;
    const size_t n = text::next_char(said, start, cp);
    if (!text::is_space(cp)) break;
    start += n;
  }
  // Tool and evidence are the same for each interruption, so several in one chunk share one key
  // and leave a single signal.
  if (std::string_view(said).substr(start).starts_with("[Request interrupted"))
    push_unique(signals, seen, Signal{"ux", "Użytkownik przerwał działanie agenta", "", std::nullopt});
}

}  // namespace

std::string classify(std::string_view evidence) {
  const std::string lower = text::to_lower(evidence);
  // The order of the lists decides, not the position in the text: "foo: command not found" also
  // holds "not found" from the context list, but tooling is tested first and wins.
  for (const auto& list : category_lists())
    for (auto t : list.texts)
      if (lower.find(t) != std::string::npos) return std::string(list.category);
  return "other";
}

void push_unique(std::vector<Signal>& signals, std::set<SignalKey>& seen, Signal signal) {
  // The key is copied from the signal, so this has to come before the move below.
  if (!seen.insert(SignalKey{signal.category, signal.tool, signal.evidence}).second) return;
  signals.push_back(std::move(signal));
}

// `seen` and `tools` live for one call: the same error met again in a later chunk becomes a new
// entry.
std::vector<Signal> extract_signals(const std::vector<std::string_view>& lines) {
  std::vector<Signal> signals;
  std::map<std::string, std::string> tools;  // tool-use id -> tool name, this chunk only
  std::set<SignalKey> seen;
  for (auto raw : lines) {
    if (text::trim(raw).empty()) continue;
    auto parsed = jsonx::parse(raw);
    if (!parsed) continue;
    const json* message = member(*parsed, "message");
    if (!message) continue;
    const std::string* type = string_member(*parsed, "type");
    if (!type) continue;
    if (*type == "assistant")
      register_tool_calls(*message, tools);
    else if (*type == "user")
      user_line(*message, tools, signals, seen);
  }
  return signals;
}

Result<size_t> harvest_transcript(HarvestLock& lock, const std::filesystem::path& workspace, const std::string& sid,
                                  const std::filesystem::path& transcript, const std::string& surface,
                                  const std::optional<std::string>& project) {
  // Held until the function returns, so no other harvest can read the old offset between the load
  // and the save.
  PoisonHold hold(lock);
  QVX_TRY(hold.check(kHarvestLock));
  Ledger ledger = load_ledger(workspace);
  LedgerEntry stored;
  if (const auto it = ledger.find(sid); it != ledger.end()) stored = it->second;

  struct stat st {};
  if (::stat(transcript.c_str(), &st) != 0) return err(errno_text(errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A transcript shorter than the stored offset was replaced: read it anew.
  const uint64_t start = stored.offset <= size ? stored.offset : 0;
  // Nothing new: the ledger is not written, and `updated` keeps its old time.
  if (start == size) return size_t{0};

  auto chunk = fs::read_from(transcript, start);
  if (!chunk) return chunk.take_error();
  // An unfinished last line waits for the next harvest.
  const size_t end = chunk->rfind('\n');
  if (end == std::string::npos) return size_t{0};
  // Counted in raw file bytes before the UTF-8 repair, which may change the length. With start
  // 1000 and 250 bytes read whose last line break is at index 199, `kept` is 200, the next offset
  // 1200, and 50 bytes wait.
  const size_t kept = end + 1;
  chunk->resize(kept);
  const std::string decoded = text::repair_utf8(*chunk);

  std::vector<std::string_view> lines;
  // Relies on the text ending with a line break, which the cut above provides. Without one, find
  // would give npos, nl + 1 would wrap to 0 and the loop would start over without end. The views
  // point into `decoded`, which must outlive them.
  for (size_t pos = 0; pos < decoded.size();) {
    const size_t nl = decoded.find('\n', pos);
    lines.push_back(std::string_view(decoded).substr(pos, nl - pos));
    pos = nl + 1;
  }

  const std::string& entry_surface = stored.surface.empty() ? surface : stored.surface;
  std::vector<FrictionEntry> entries;
  for (auto& s : extract_signals(lines)) {
    std::optional<std::string> evidence;
    if (!s.evidence.empty()) evidence = std::move(s.evidence);
    entries.push_back(make_entry(sid, entry_surface, project, "signal", std::move(s.category), std::move(s.tool),
                                 std::move(s.description), std::move(evidence)));
  }
  if (!entries.empty()) QVX_TRY(append_entries_locked(workspace, entries));

  // Must follow the append: with the offset saved first, a failed append would lose these signals
  // for good.
  ledger[sid] = LedgerEntry{start + kept, system_now_secs(), entry_surface};
  QVX_TRY(save_ledger(workspace, ledger));
  return entries.size();
}

void announce_harvest(EventBus& events, const std::string& sid, const std::string& surface,
                      const Result<size_t>& harvested) {
  if (!harvested) {
    log::line("friction", sid + ": harvest nieudany: " + harvested.error());
    return;
  }
  if (*harvested == 0) return;
  log::line("friction",
            sid + ": " + std::to_string(*harvested) + " sygnałów tarcia dopisanych do loga (" + surface + ")");
  events.emit(event_names::kFrictionChanged);
}

}  // namespace qvx::friction
