/*
 * Derives the stable keys and display texts that curation uses for facts and sessions. A session
 * label comes from the cache when there is one; otherwise find_label looks for a Claude Code
 * transcript first and turns to the Codex lookup when none is found or it cannot be read. The
 * answer, even an empty one, then goes into the cache. The remaining functions are pure text
 * transformations.
 */
#include "curation/review.h"

#include <ctime>

#include "agent/codex.h"
#include "agent/transcript.h"
#include "convention/slug.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/hash.h"
#include "util/json.h"
#include "util/text.h"

namespace qvx::curation {

namespace {

namespace stdfs = std::filesystem;

constexpr int kLabelLines = 30;

std::string local_day_and_time(int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The formatted text, such as "07.03 14:05", takes 11 characters plus the terminator, so 32
  // bytes leave room.
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m %H:%M", &tm);
  return buf;
}

// The Claude Code transcript of `sid`: the first folder under the projects
// folder, in listing order, that holds {sid}.jsonl as a file.
std::optional<stdfs::path> claude_transcript(const std::string& sid) {
  auto root = agent::claude_projects_root();
  if (!root) return std::nullopt;
  for (const auto& folder : fs::list_dir(*root)) {
    std::error_code ec;
    stdfs::path candidate = folder.path / (sid + ".jsonl");
    if (stdfs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_label(const std::string& sid) {
  auto path = claude_transcript(sid);
  if (!path) return agent::session_label(sid);
  std::optional<std::string> label;
  int seen = 0;
  Status read = fs::read_lines(*path, [&](std::string& line) {
    if (++seen > kLabelLines) return false;
    auto j = jsonx::parse(line);
    if (!j || !j->is_object()) return true;
    auto ts = j->find("timestamp");
    if (ts == j->end() || !ts->is_string()) return true;
    auto unix = agent::parse_rfc3339(ts->get<std::string>());
    if (!unix) return true;
    label = "sesja " + local_day_and_time(*unix) + " \u00b7 Claude Code";
    return false;
  });
  // Only a failed read falls back to Codex; a transcript that was read but gave no timestamp keeps
  // the plain Claude Code label.
  if (!read) return agent::session_label(sid);
  return label ? *label : std::string("sesja \u00b7 Claude Code");
}

}  // namespace

std::string fact_key(std::string_view statement) {
  return hash::blake3_hex(text::trim(statement)).substr(0, 12);
}

std::optional<std::string> session_label(SessionLabelCache& cache, const std::string& sid) {
  // The id becomes part of a file name in find_label, so it must not be able to name another
  // folder.
  if (sid.empty() || sid.find('/') != std::string::npos || sid.find("..") != std::string::npos) return std::nullopt;
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.by_sid.find(sid); it != cache.by_sid.end()) return it->second;
  }
  auto label = find_label(sid);
  // The lock was free during the lookup, so two callers may both search for one sid; the later
  // store simply replaces the earlier.
  std::lock_guard lock(cache.mu);
  cache.by_sid[sid] = label;
  return label;
}

std::string one_line(std::string_view in) { return text::one_line(in); }

std::string fact_slug(std::string_view statement) { return qvx::slug(statement, kFactSlug); }

}  // namespace qvx::curation
