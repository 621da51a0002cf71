#include "friction/summary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <limits>
#include <map>
#include <utility>

#include "config.h"
#include "memory/proposals.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/text.h"

namespace qvx::friction {

namespace stdfs = std::filesystem;

namespace {

bool text_field(const json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Missing and null are both "none"; any other kind refuses the entry.
bool optional_field(const json& obj, const char* key, std::optional<std::string>& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A log line's fields as views into the line.
struct EntryView {
  uint64_t ts = 0;
  std::string_view date, sid, surface, source, category, description;
  std::optional<std::string_view> project, tool, evidence;

  FrictionEntry entry() const {
    auto own = [](const std::optional<std::string_view>& v) {
      return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    return FrictionEntry{ts,         std::string(date),   std::string(sid),      std::string(surface),
                         own(project), std::string(source), std::string(category), own(tool),
                         std::string(description), own(evidence)};
  }
};

// The length of the well-formed UTF-8 sequence at s[i] (a byte >= 0x80):
// no overlong form, no surrogate, nothing past U+10FFFF; 0 for none.
inline size_t sequence_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len;
  char32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Whether all of `s` is well-formed UTF-8, a byte at a time past ASCII, 8
// bytes at a time through it.
bool utf8_scalar(std::string_view s) {
  constexpr uint64_t k80 = 0x8080808080808080ull;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & k80) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = sequence_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

#if defined(__x86_64__)
// The same, sixteen bytes at a time, by nibble lookups: each byte is
// classified by the high nibble of the byte before it, that byte's low
// nibble and its own high nibble; the three classes share a bit exactly
// where the pair of bytes cannot occur in well-formed UTF-8 (a lead
// without its continuation, a continuation without its lead, an overlong
// form, a surrogate, a value past U+10FFFF). The third and fourth bytes
// of a sequence are checked apart, from the bytes two and three before.
// The last piece is padded with zeros, which end any sequence left open.
struct Utf8Classes {
  static constexpr uint8_t kShort = 1 << 0;     // a lead not followed by a continuation
  static constexpr uint8_t kLong = 1 << 1;      // a continuation after ASCII
  static constexpr uint8_t kOver3 = 1 << 2;     // E0 80..9F
  static constexpr uint8_t kLarge = 1 << 3;     // F4 90..BF, F5..FF
  static constexpr uint8_t kSurrogate = 1 << 4; // ED A0..BF
  static constexpr uint8_t kOver2 = 1 << 5;     // C0, C1
  static constexpr uint8_t kLarge1000 = 1 << 6; // F5..FF 80..8F
  static constexpr uint8_t kOver4 = 1 << 6;     // F0 80..8F
  static constexpr uint8_t kTwoConts = 1 << 7;  // a continuation after a continuation
  static constexpr uint8_t kCarry = kShort | kLong | kTwoConts;
  static constexpr uint8_t kBig = kCarry | kLarge | kLarge1000;
  static constexpr uint8_t kCont = kLong | kOver2 | kTwoConts;

  // By the high nibble of the byte before, its low nibble, and the high
  // nibble of the byte itself.
  alignas(16) static constexpr uint8_t byte1_high[16] = {
      kLong, kLong, kLong, kLong, kLong, kLong, kLong, kLong, kTwoConts, kTwoConts, kTwoConts, kTwoConts,
      kShort | kOver2, kShort, kShort | kOver3 | kSurrogate, kShort | kLarge | kLarge1000 | kOver4};
  alignas(16) static constexpr uint8_t byte1_low[16] = {
      kCarry | kOver3 | kOver2 | kOver4, kCarry | kOver2, kCarry, kCarry, kCarry | kLarge, kBig, kBig, kBig,
      kBig, kBig, kBig, kBig, kBig, kBig | kSurrogate, kBig, kBig};
  alignas(16) static constexpr uint8_t byte2_high[16] = {
      kShort, kShort, kShort, kShort, kShort, kShort, kShort, kShort,
      kCont | kOver3 | kLarge1000 | kOver4, kCont | kOver3 | kLarge, kCont | kSurrogate | kLarge,
      kCont | kSurrogate | kLarge, kShort, kShort, kShort, kShort};
};

__attribute__((target("ssse3"))) inline __m128i utf8_block_error(__m128i in, __m128i prev) {
  const __m128i low = _mm_set1_epi8(0x0F);
  const auto table = [](const uint8_t* t) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t)); };
  const __m128i prev1 = _mm_alignr_epi8(in, prev, 15);
  const __m128i sc = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(table(Utf8Classes::byte1_high), _mm_and_si128(_mm_srli_epi16(prev1, 4), low)),
                    _mm_shuffle_epi8(table(Utf8Classes::byte1_low), _mm_and_si128(prev1, low))),
      _mm_shuffle_epi8(table(Utf8Classes::byte2_high), _mm_and_si128(_mm_srli_epi16(in, 4), low)));
  // Only a third byte (two after 111xxxxx) or a fourth (three after
  // 11110xxx) may be a continuation after a continuation.
  const __m128i prev2 = _mm_alignr_epi8(in, prev, 14);
  const __m128i prev3 = _mm_alignr_epi8(in, prev, 13);
  const __m128i must23 = _mm_and_si128(
      _mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                   _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)))),
      _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must23, sc);
}

__attribute__((target("ssse3"))) bool utf8_ssse3(std::string_view s) {
  __m128i prev = _mm_setzero_si128();
  __m128i error = _mm_setzero_si128();
  const size_t n = s.size();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // ASCII after a piece that leaves no sequence open needs no lookup.
    if (_mm_movemask_epi8(_mm_or_si128(in, prev)) != 0) error = _mm_or_si128(error, utf8_block_error(in, prev));
    prev = in;
  }
  alignas(16) char last[16] = {};
  std::memcpy(last, s.data() + i, n - i);
  error = _mm_or_si128(error, utf8_block_error(_mm_load_si128(reinterpret_cast<const __m128i*>(last)), prev));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}
#endif

// Whether all of `s` is well-formed UTF-8 (as sequence_at reads it): by
// nibble lookups where the processor has them, else byte by byte.
bool valid_utf8(std::string_view s) {
#if defined(__x86_64__)
  static const bool lookups = __builtin_cpu_supports("ssse3");
  if (lookups) return utf8_ssse3(s);
#endif
  return utf8_scalar(s);
}

// Reads a line of the shape the log writes (log_line: compact, the ten keys
// in order) without a JSON parse, for a line without escapes or control
// characters whose texts are valid UTF-8: the entry the strict reader gives
// for it. Nothing for any other line, which is then left to the strict
// reader.
class Canonical {
 public:
  explicit Canonical(std::string_view line) : s_(line) {}

  std::optional<EntryView> read() {
    // Checked once for the whole line: the texts' bytes are then stepped
    // over without decoding them.
    if (!valid_utf8(s_)) return std::nullopt;
    EntryView e;
    if (!lit("{\"ts\":") || !number(e.ts) || !lit(",\"date\":") || !text(e.date) || !lit(",\"sid\":") ||
        !text(e.sid) || !lit(",\"surface\":") || !text(e.surface) || !lit(",\"project\":") || !maybe(e.project) ||
        !lit(",\"source\":") || !text(e.source) || !lit(",\"category\":") || !text(e.category) ||
        !lit(",\"tool\":") || !maybe(e.tool) || !lit(",\"description\":") || !text(e.description) ||
        !lit(",\"evidence\":") || !maybe(e.evidence) || !lit("}") || at_ != s_.size())
      return std::nullopt;
    return e;
  }

 private:
  bool lit(std::string_view l) {
    if (s_.substr(at_, l.size()) != l) return false;
    at_ += l.size();
    return true;
  }
  // Digits without a leading zero that fit in 64 bits, then a comma.
  bool number(uint64_t& out) {
    const size_t from = at_;
    uint64_t v = 0;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
      const uint64_t d = static_cast<uint64_t>(s_[at_] - '0');
      if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
      v = v * 10 + d;
      ++at_;
    }
    const size_t n = at_ - from;
    if (n == 0 || (n > 1 && s_[from] == '0') || at_ >= s_.size() || s_[at_] != ',') return false;
    out = v;
    return true;
  }
  // A string without escapes or control characters (its UTF-8 was
  // checked with the line's), stepped over sixteen bytes at a time.
  bool text(std::string_view& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    const size_t from = ++at_;
    const size_t n = s_.size();
    size_t i = from;
#if defined(__SSE2__)
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i));
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);  // unsigned v <= 0x1F
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), control);
      const int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        break;
      }
      i += 16;
    }
#endif
    for (;; ++i) {
      if (i >= n) return false;
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
    }
    out = s_.substr(from, i - from);
    at_ = i + 1;
    return true;
  }
  bool maybe(std::optional<std::string_view>& out) {
    if (lit("null")) return true;
    return text(out.emplace());
  }

  std::string_view s_;
  size_t at_ = 0;
};

// The strict reader: a JSON object with the fields as parse_entry says.
std::optional<FrictionEntry> parse_json_entry(std::string_view line) {
  // Only an object can be an entry: a line that does not end in "}" (a
  // line torn by an append caught halfway) is refused before the parser.
  const size_t last = line.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos || line[last] != '}') return std::nullopt;
  auto parsed = jsonx::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  FrictionEntry e;
  const auto ts = j.find("ts");
  if (ts == j.end() || !ts->is_number_unsigned()) return std::nullopt;
  e.ts = ts->get<uint64_t>();
  if (!text_field(j, "date", e.date) || !text_field(j, "sid", e.sid) || !text_field(j, "surface", e.surface) ||
      !text_field(j, "source", e.source) || !text_field(j, "category", e.category) ||
      !text_field(j, "description", e.description))
    return std::nullopt;
  if (!optional_field(j, "project", e.project) || !optional_field(j, "tool", e.tool) ||
      !optional_field(j, "evidence", e.evidence))
    return std::nullopt;
  return e;
}

}  // namespace

std::optional<FrictionEntry> parse_entry(std::string_view line) {
  if (line.empty()) return std::nullopt;
  if (auto e = Canonical(line).read()) return e->entry();
  return parse_json_entry(line);
}

std::string read_log(const stdfs::path& workspace) {
  if (workspace.empty()) return {};
  auto text = fs::read_file(log_path(workspace));
  return text ? std::move(*text) : std::string();
}

std::vector<FrictionEntry> parse_log(std::string_view text) {
  std::vector<FrictionEntry> out;
  for (std::string_view line : text::lines(text))
    if (auto e = parse_entry(line)) out.push_back(std::move(*e));
  return out;
}

uint64_t window_cutoff(uint64_t now, uint64_t days) {
  constexpr uint64_t kDay = 86'400;
  const uint64_t span = days > std::numeric_limits<uint64_t>::max() / kDay ? std::numeric_limits<uint64_t>::max()
                                                                           : days * kDay;
  return span >= now ? 0 : now - span;
}

std::vector<FrictionEntry> recent_entries(std::string_view text, std::optional<uint64_t> days, uint64_t now) {
  const uint64_t cutoff = days ? window_cutoff(now, *days) : 0;
  // From the end of the log: only as many lines are parsed as the list
  // needs, however long the log has grown.
  const std::vector<std::string_view> lines = text::lines(text);
  std::vector<FrictionEntry> out;
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < kMaxListedEntries; ++it) {
    auto e = parse_entry(*it);
    if (e && e->ts >= cutoff) out.push_back(std::move(*e));
  }
  return out;
}

namespace {

void bump(std::map<std::string, uint64_t, std::less<>>& counts, std::string_view key) {
  auto it = counts.find(key);
  if (it == counts.end()) {
    counts.emplace(std::string(key), 1);
  } else {
    ++it->second;
  }
}

}  // namespace

void SummaryCounts::count(std::string_view category, std::string_view surface, std::optional<std::string_view> tool) {
  bump(by_category, category);
  bump(by_surface, surface);
  if (tool) bump(by_tool, *tool);
  ++total;
}

void SummaryCounts::remember(FrictionEntry e) {
  recent.push_back(std::move(e));
  if (recent.size() > kSummaryRecent) recent.pop_front();
}

void SummaryCounts::add(FrictionEntry e) {
  count(e.category, e.surface, e.tool ? std::optional<std::string_view>(*e.tool) : std::nullopt);
  remember(std::move(e));
}

ordered_json SummaryCounts::to_json() const {
  std::vector<std::pair<std::string, uint64_t>> tools(by_tool.begin(), by_tool.end());
  // The map already holds them by name, so a stable sort by count keeps
  // ties in name order.
  std::stable_sort(tools.begin(), tools.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  const auto counts = [](const std::map<std::string, uint64_t, std::less<>>& m) {
    ordered_json o = ordered_json::object();
    for (const auto& [k, n] : m) o[k] = n;
    return o;
  };
  ordered_json last = ordered_json::array();
  for (const auto& e : recent) last.push_back(friction::to_json(e));
  ordered_json top = ordered_json::array();
  for (const auto& [tool, n] : tools) top.push_back(ordered_json::array({tool, n}));

  ordered_json out = ordered_json::object();
  out["byCategory"] = counts(by_category);
  out["bySurface"] = counts(by_surface);
  out["recent"] = std::move(last);
  out["topTools"] = std::move(top);
  out["total"] = total;
  return out;
}

ordered_json summarize(const std::vector<FrictionEntry>& entries) {
  SummaryCounts counts;
  for (const auto& e : entries) counts.add(e);
  return counts.to_json();
}

namespace {

// Counts the complete lines of `done` (each ending in a newline) as add()
// of each entry would: every entry is counted from views into the text,
// and only the last kSummaryRecent are made into records.
void count_lines(SummaryCounts& counts, std::string_view done) {
  std::array<std::string_view, kSummaryRecent> last{};
  size_t seen = 0;
  for (size_t pos = 0; pos < done.size();) {
    const void* found = std::memchr(done.data() + pos, '\n', done.size() - pos);
    const size_t nl = found ? static_cast<size_t>(static_cast<const char*>(found) - done.data()) : done.size();
    std::string_view line = done.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (auto e = Canonical(line).read()) {
      counts.count(e->category, e->surface, e->tool);
    } else if (auto full = parse_json_entry(line)) {
      counts.count(full->category, full->surface,
                   full->tool ? std::optional<std::string_view>(*full->tool) : std::nullopt);
    } else {
      continue;
    }
    last[seen++ % kSummaryRecent] = line;
  }
  for (size_t k = seen > kSummaryRecent ? seen - kSummaryRecent : 0; k < seen; ++k)
    if (auto e = parse_entry(last[k % kSummaryRecent])) counts.remember(std::move(*e));
}

}  // namespace

namespace {

constexpr size_t kKeptBufferBytes = 1 << 20;

}  // namespace

ordered_json summarize_log(LogSummary& kept, const stdfs::path& workspace) {
  std::lock_guard<std::mutex> lock(kept.mu);
  const auto forget = [&] {
    kept.log.clear();
    kept.mark = AppendMark{};
    kept.counts = SummaryCounts{};
    kept.answer.reset();
    return kept.counts.to_json();
  };
  if (workspace.empty()) return forget();
  const stdfs::path log = log_path(workspace);
  auto opened = fs::open_read(log);
  if (!opened) return forget();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } file{*opened};
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return forget();
  if (log != kept.log) kept.mark = AppendMark{};
  kept.log = log;
  if (!kept.mark.follow(file.fd, st)) {
    kept.counts = SummaryCounts{};
    kept.answer.reset();
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The buffer's room serves the next call, unless a large read grew it.
  struct Buffer {
    std::string& text;
    ~Buffer() {
      text.clear();
      if (text.capacity() > kKeptBufferBytes) std::string().swap(text);
    }
  } buffer{kept.buffer};
  std::string& fresh = buffer.text;
  fresh.clear();
  if (size > kept.mark.offset && !append_range(file.fd, kept.mark.offset, size - kept.mark.offset, fresh))
    return forget();  // an unreadable log reads as empty

  // Complete lines are counted for good; a last line still being written
  // counts in this answer only, and is read again next time.
  const size_t nl = fresh.rfind('\n');
  const size_t complete = nl == std::string::npos ? 0 : nl + 1;
  const std::string_view done = std::string_view(fresh).substr(0, complete);
  bool counted = false;
  if (!done.empty()) {
    const uint64_t before = kept.counts.total;
    count_lines(kept.counts, done);
    counted = kept.counts.total != before;
    if (counted) kept.answer.reset();
  }
  kept.mark.advance(done);
  const std::string_view rest = std::string_view(fresh).substr(complete);
  if (!rest.empty()) {
    if (auto e = parse_entry(text::lines(rest).front())) {
      SummaryCounts with = kept.counts;
      with.add(std::move(*e));
      return with.to_json();
    }
  }
  // Built afresh after new entries; kept for the calls that find none.
  if (counted) return kept.counts.to_json();
  if (!kept.answer) kept.answer = kept.counts.to_json();
  return *kept.answer;
}

Result<ordered_json> friction_entries(AppState& app, const CommandArgs& args) {
  const AppConfig cfg = AppConfig::load(app.folders());
  const std::string text = read_log(cfg.workspace_root);
  return jsonx::array_of(recent_entries(text, args.opt_u64("days"), app.clock().now_secs()));
}

Result<ordered_json> friction_summary(AppState& app, const CommandArgs&) {
  LogSummary& kept = app.state<friction::LogSummary>();
  // The settings are read again only when their file's identity changed
  // (taken before the read, so a change during it is read next time).
  const stdfs::path settings = AppConfig::config_path(app.folders());
  const std::optional<FileIdentity> identity = file_identity(settings);
  std::optional<stdfs::path> root;
  {
    std::lock_guard<std::mutex> lock(kept.mu);
    if (identity && kept.settings && kept.settings->first == *identity) root = kept.settings->second;
  }
  if (!root) {
    root = AppConfig::load(app.folders()).workspace_root;
    std::lock_guard<std::mutex> lock(kept.mu);
    if (identity) {
      kept.settings.emplace(*identity, *root);
    } else {
      kept.settings.reset();
    }
  }
  return summarize_log(kept, *root);
}

}  // namespace qvx::friction
