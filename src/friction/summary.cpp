#include "friction/summary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Reads a line of the shape the log writes (log_line: compact, the ten keys
// in order) without a JSON parse, for a line without escapes or control
// characters whose texts are valid UTF-8: the entry the strict reader gives
// for it. Nothing for any other line, which is then left to the strict
// reader.
class Canonical {
 public:
  explicit Canonical(std::string_view line) : s_(line) {}

  std::optional<FrictionEntry> read() {
    FrictionEntry e;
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
  // A string without escapes or control characters, valid UTF-8.
  bool text(std::string& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    const size_t from = ++at_;
    bool ascii = true;
    for (; at_ < s_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      if (c >= 0x80) ascii = false;
    }
    if (at_ >= s_.size()) return false;
    const std::string_view v = s_.substr(from, at_ - from);
    if (!ascii && !text::is_valid_utf8(v)) return false;
    out.assign(v);
    ++at_;
    return true;
  }
  bool maybe(std::optional<std::string>& out) {
    if (lit("null")) return true;
    return text(out.emplace());
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

std::optional<FrictionEntry> parse_entry(std::string_view line) {
  if (line.empty()) return std::nullopt;
  if (auto e = Canonical(line).read()) return std::move(*e);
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

void SummaryCounts::add(FrictionEntry e) {
  ++by_category[e.category];
  ++by_surface[e.surface];
  if (e.tool) ++by_tool[*e.tool];
  ++total;
  recent.push_back(std::move(e));
  if (recent.size() > kSummaryRecent) recent.pop_front();
}

ordered_json SummaryCounts::to_json() const {
  std::vector<std::pair<std::string, uint64_t>> tools(by_tool.begin(), by_tool.end());
  // The map already holds them by name, so a stable sort by count keeps
  // ties in name order.
  std::stable_sort(tools.begin(), tools.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  const auto counts = [](const std::map<std::string, uint64_t>& m) {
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

ordered_json summarize_log(LogSummary& kept, const stdfs::path& workspace) {
  std::lock_guard<std::mutex> lock(kept.mu);
  const auto forget = [&] {
    kept.log.clear();
    kept.mark = AppendMark{};
    kept.counts = SummaryCounts{};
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
  if (!kept.mark.follow(file.fd, st)) kept.counts = SummaryCounts{};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string fresh;
  if (size > kept.mark.offset && !append_range(file.fd, kept.mark.offset, size - kept.mark.offset, fresh))
    return forget();  // an unreadable log reads as empty

  // Complete lines are counted for good; a last line still being written
  // counts in this answer only, and is read again next time.
  const size_t nl = fresh.rfind('\n');
  const size_t complete = nl == std::string::npos ? 0 : nl + 1;
  const std::string_view done = std::string_view(fresh).substr(0, complete);
  for (std::string_view line : text::lines(done))
    if (auto e = parse_entry(line)) kept.counts.add(std::move(*e));
  kept.mark.advance(done);
  const std::string_view rest = std::string_view(fresh).substr(complete);
  if (!rest.empty()) {
    if (auto e = parse_entry(text::lines(rest).front())) {
      SummaryCounts with = kept.counts;
      with.add(std::move(*e));
      return with.to_json();
    }
  }
  return kept.counts.to_json();
}

Result<ordered_json> friction_entries(AppState& app, const CommandArgs& args) {
  const AppConfig cfg = AppConfig::load(app.folders());
  const std::string text = read_log(cfg.workspace_root);
  return jsonx::array_of(recent_entries(text, args.opt_u64("days"), app.clock().now_secs()));
}

Result<ordered_json> friction_summary(AppState& app, const CommandArgs&) {
  const AppConfig cfg = AppConfig::load(app.folders());
  return summarize_log(app.state<friction::LogSummary>(), cfg.workspace_root);
}

}  // namespace qvx::friction
