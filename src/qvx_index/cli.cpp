#include "qvx_index/cli.h"

#include <charconv>
#include <filesystem>
#include <future>
#include <memory>

#include "qvx_index/embed.h"
#include "qvx_index/edges.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kUsageTail = "(default: --project . \u2014 the central index of the current project)\n";
constexpr std::string_view kSearchUsage =
    "usage: qvx-search [--project <dir> | --db <path>] \"<query>\" [--k N] [--mode keyword|semantic|hybrid] "
    "[--scope <section>] [--type <t>] [--state <s>] [--include-archived] [--json]\n";
constexpr std::string_view kGraphUsage = "usage: qvx-graph [--project <dir> | --db <path>] <rel_path>\n";

void put(FILE* f, std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); }

// An option's value is the next argument whatever it looks like; an option
// in the last place has none, and drops an earlier value.
std::optional<std::string> take_value(const std::vector<std::string>& args, size_t& i) {
  if (i + 1 >= args.size()) return std::nullopt;
  return args[++i];
}

struct Location {
  std::optional<std::string> project;
  std::optional<std::string> db;
};

// Both readers: --project must be an existing folder (even beside --db),
// then the database opens read-only. Returns the exit code on failure.
std::optional<int> open_index(const Location& loc, FILE* err, Conn& conn) {
  if (loc.project && !fs::is_dir(*loc.project)) {
    put(err, "project dir not found: " + *loc.project + "\n");
    return 2;
  }
  std::optional<stdfs::path> project, db;
  if (loc.project) project = *loc.project;
  if (loc.db) db = *loc.db;
  auto opened = open_db_reader(resolve_cli_db(project, db));
  if (!opened) {
    put(err, "db error: " + opened.error() + "\n");
    if (opened.error().starts_with("index db not found")) put(err, kMissingIndexHint);
    return 1;
  }
  conn = std::move(*opened);
  return std::nullopt;
}

}  // namespace

unsigned parse_k(const std::optional<std::string>& value) {
  if (!value) return kDefaultK;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefaultK;
  for (char c : v)
    if (c < '0' || c > '9') return kDefaultK;
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec == std::errc::result_out_of_range) return kMaxHits;  // a count, only too large
  if (ec != std::errc() || ptr != v.data() + v.size()) return kDefaultK;
  return static_cast<unsigned>(std::min<uint64_t>(n, kMaxHits));
}

std::string jstr(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string human_hits(const std::vector<Hit>& hits) {
  if (hits.empty()) return "(brak wynik\u00f3w)\n";
  std::string out;
  for (const auto& h : hits) {
    out += "\u2022 " + h.rel_path + " \u2014 " + h.heading + "\n";
    out += "  " + h.snippet + "\n";
    out += "  [" + std::to_string(h.char_start) + ".." + std::to_string(h.char_end) + "] uuid=" + h.source_uuid;
    if (!h.section.empty()) out += " \u00a7" + h.section;
    out += "\n";
  }
  return out;
}

std::string json_hits(const std::vector<Hit>& hits) {
  std::string out = "[";
  for (size_t i = 0; i < hits.size(); ++i) {
    const auto& h = hits[i];
    if (i) out += ',';
    out += "{\"rel_path\":" + jstr(h.rel_path);
    out += ",\"heading\":" + jstr(h.heading);
    out += ",\"snippet\":" + jstr(h.snippet);
    out += ",\"score\":" + std::to_string(static_cast<int64_t>(h.score));
    out += ",\"char_start\":" + std::to_string(h.char_start);
    out += ",\"char_end\":" + std::to_string(h.char_end);
    out += ",\"source_uuid\":" + jstr(h.source_uuid);
    out += ",\"section\":" + jstr(h.section);
    out += ",\"resource\":" + (h.resource ? jstr(*h.resource) : std::string("null"));
    out += '}';
  }
  out += "]\n";
  return out;
}

int search_main(const std::vector<std::string>& args, FILE* out, FILE* err) {
  Location loc;
  std::optional<std::string> k, mode, scope, type, state;
  bool include_archived = false, as_json = false;
  std::string query;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--project") loc.project = take_value(args, i);
    else if (a == "--db") loc.db = take_value(args, i);
    else if (a == "--k") k = take_value(args, i);
    else if (a == "--mode") mode = take_value(args, i);
    else if (a == "--scope") scope = take_value(args, i);
    else if (a == "--type") type = take_value(args, i);
    else if (a == "--state") state = take_value(args, i);
    else if (a == "--include-archived") include_archived = true;
    else if (a == "--json") as_json = true;
    else if (query.empty()) query = a;  // later words are ignored
  }
  if (text::trim(query).empty()) {
    put(err, kSearchUsage);
    put(err, kUsageTail);
    return 2;
  }

  Conn conn;
  if (auto code = open_index(loc, err, conn)) return *code;

  SearchMode m = SearchMode::parse(mode.value_or(""));
  // The model loads on its own thread while the keyword list is read; the
  // search takes it when it gets to the vectors.
  std::future<Result<std::shared_ptr<Model2VecEmbedder>>> loading;
  if (m != SearchMode::Keyword) {
    if (auto dir = resolve_model_dir())
      loading = std::async(std::launch::async, [dir = *dir] { return Model2VecEmbedder::load(dir); });
  }
  std::shared_ptr<Model2VecEmbedder> embedder;
  auto take_model = [&]() -> const Embedder* {
    if (loading.valid()) {
      auto loaded = loading.get();
      if (loaded) embedder = std::move(*loaded);
      else put(err, "warning: embedder load failed (" + loaded.error() + ") \u2192 keyword-only\n");
    }
    return embedder.get();
  };

  Filters filters;
  if (type) filters.type = text::to_lower(*type);
  if (state) filters.state = text::to_lower(*state);
  filters.include_archived = include_archived;
  auto hits = search(*conn, query, parse_k(k), m, take_model, scope, filters);
  take_model();  // a search that needed no vectors still reports a model that failed to load
  if (!hits) {
    put(err, "search error: " + hits.error() + "\n");
    return 1;
  }
  put(out, as_json ? json_hits(*hits) : human_hits(*hits));
  // The process ends right after the search: taking the model's vocabulary
  // apart piece by piece would cost as much as the vector search itself, so
  // the model is parked where exit does not destroy it. It stays reachable
  // (not a leak), and a later search in the same process replaces it.
  static auto* parked = new std::shared_ptr<Model2VecEmbedder>();
  if (embedder) *parked = std::move(embedder);
  return 0;
}

int graph_main(const std::vector<std::string>& args, FILE* out, FILE* err) {
  Location loc;
  std::optional<std::string> rel;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--project") loc.project = take_value(args, i);
    else if (a == "--db") loc.db = take_value(args, i);
    else if (a.starts_with("--")) continue;  // unknown options take no value
    else if (!rel) rel = a;
  }
  if (!rel || rel->empty()) {
    put(err, kGraphUsage);
    put(err, kUsageTail);
    return 2;
  }

  Conn conn;
  if (auto code = open_index(loc, err, conn)) return *code;

  auto edges = neighbors(*conn, *rel);
  if (!edges) {
    put(err, "neighbors error: " + edges.error() + "\n");
    return 1;
  }
  std::string text;
  for (const auto& e : *edges)
    text += e.kind + "\t" + e.direction + "\t" + e.rel_path.value_or("") + "\t" + e.label + "\n";
  put(out, text);
  return 0;
}

}  // namespace qvx::qvx_index
