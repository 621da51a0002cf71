/*
 * Combines fact cards, read fresh from the live projects, with a JSON file of per-user read marks.
 * news builds the list of unread facts and hide_read filters a list built elsewhere; both load the
 * marks once per call and decide through is_unread. That works only while the three places that
 * form an item key and a statement hash agree: those two readers and mark_knowledge_read. Marking
 * loads, prunes, inserts and writes back, while the readers never change the file.
 */
#include "knowledge_news/news.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <system_error>

#include "auth/identity.h"
#include "config.h"
#include "convention/cards.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/text.h"
#include "workspace/projects.h"

namespace qvx::knowledge_news {

namespace stdfs = std::filesystem;

// ordered_json keeps insertion order, so walking the sorted maps is what gives the file its byte
// order. parse_state reads the same names back, so a field renamed here has to be renamed there
// too.
ordered_json ReadState::to_json() const {
  ordered_json u = ordered_json::object();
  for (const auto& [user, marks] : users) {
    ordered_json m = ordered_json::object();
    for (const auto& [item, mark] : marks) {
      ordered_json one;
      one["hash"] = mark.hash;
      one["at"] = mark.at;
      m[item] = std::move(one);
    }
    u[user] = std::move(m);
  }
  ordered_json j;
  j["users"] = std::move(u);
  return j;
}

ordered_json NewsItem::to_json() const {
  ordered_json j;
  j["project"] = project;
  j["file"] = file;
  j["path"] = path;
  j["author"] = author;
  j["statement"] = statement;
  j["ts"] = ts;
  j["source"] = source;
  return j;
}

stdfs::path state_path(const stdfs::path& workspace) { return workspace / ".quorvance" / "knowledge-read.json"; }

namespace {

// The whole state or none: a file whose shape is off anywhere is not
// trusted in part.
std::optional<ReadState> parse_state(std::string_view text) {
  auto doc = jsonx::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  ReadState state;
  auto users = doc->find("users");
  // An object without "users" is a valid state with no marks, while "users" of another type
  // rejects the file.
  if (users == doc->end()) return state;
  if (!users->is_object()) return std::nullopt;
  for (const auto& [user, marks] : users->items()) {
    if (!marks.is_object()) return std::nullopt;
    // The user's entry is created even when their marks object is empty; prune removes such an
    // entry before the next write.
    auto& into = state.users[user];
    for (const auto& [item, mark] : marks.items()) {
      if (!mark.is_object()) return std::nullopt;
      auto hash = mark.find("hash");
      auto at = mark.find("at");
      if (hash == mark.end() || !hash->is_string() || at == mark.end()) return std::nullopt;
      auto secs = jsonx::as_i64(*at, INT64_MIN, INT64_MAX);
      if (!secs) return std::nullopt;
      into[item] = ReadMark{hash->get<std::string>(), *secs};
    }
  }
  return state;
}

std::string day_month(int month, int day) {
  char buf[16];
  // The parameters come month first but the text is day first: month 3, day 7 gives "07.03".
  std::snprintf(buf, sizeof buf, "%02d.%02d", day, month);
  return buf;
}

std::string local_day_month(int64_t ts) {
  // The range is checked before the cast because time_t may be narrower than int64_t. An empty
  // result tells source_label to leave the day out.
  if (ts < std::numeric_limits<std::time_t>::min() || ts > std::numeric_limits<std::time_t>::max()) return "";
  const std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return "";
  return day_month(tm.tm_mon + 1, tm.tm_mday);
}

// A project or fact name as the page sends it: one plain entry of its
// folder. NUL is refused too, since the system call would see the name cut
// short there and a longer name would reach a shorter file.
bool plain_entry(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the view
  // would end before it. Refusing a leading dot also covers "." and "..".
  return !name.empty() && name[0] != '.' && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

ReadState load(const stdfs::path& workspace) {
  auto text = fs::read_file(state_path(workspace));
  if (!text) return {};
  return parse_state(*text).value_or(ReadState{});
}

std::string user_key(AppState& app) {
  // Marks made under "local" are not consulted once an identity is stored, since the key then
  // differs.
  auto id = auth::load_identity(app);
  return id ? "u" + std::to_string(id->id) : "local";
}

std::string statement_hash(std::string_view statement) {
  // Trimming first means that blanks added or removed around a statement do not make it news
  // again.
  return hash::blake3_hex(text::trim(statement)).substr(0, 16);
}

std::string source_label(const TeamFact& fact) {
  // A source session wins over the kind, so a note taken from a session is labelled "sesja". An
  // absent kind compares unequal to "note" and falls through to "wiedza".
  const char* origin = fact.source_session ? "sesja" : fact.kind == std::optional<std::string>("note") ? "notatka" : "wiedza";
  std::string day;
  std::optional<convention::Date> captured;
  if (fact.captured) {
    std::string_view t = text::trim(*fact.captured);
    // Only the leading date part is parsed: "2024-05-03T08:15" is cut to "2024-05-03" and shown as
    // "03.05". The cut is skipped where it would split a multi-byte character.
    captured = convention::parse_date(t.size() >= 10 && text::is_char_start(t, 10) ? t.substr(0, 10) : t);
  }
  day = captured ? day_month(captured->month, captured->day) : local_day_month(fact.ts);
  return day.empty() ? origin : std::string(origin) + " " + day;
}

bool is_unread(const ReadState& state, const std::string& user, const std::string& item_key,
               const std::string& hash) {
  // The age of a mark is not looked at here, so one past its 30 days still counts until prune
  // drops it.
  auto u = state.users.find(user);
  if (u == state.users.end()) return true;
  auto m = u->second.find(item_key);
  return m == u->second.end() || m->second.hash != hash;
}

void prune(ReadState& state, int64_t now) {
  // Marks outlive the news window, so dropping one does not bring its fact back into news: a fact
  // dated no later than its mark on day 0 leaves the window after day 14, and the mark goes after
  // day 30. Shortening the mark life below the window would break this.
  const int64_t cutoff = now - kMarkLifeSecs;
  for (auto u = state.users.begin(); u != state.users.end();) {
    std::erase_if(u->second, [&](const auto& kv) { return kv.second.at < cutoff; });
    // erase already returns the next entry, which is why the loop header has no increment.
    u = u->second.empty() ? state.users.erase(u) : std::next(u);
  }
}

std::vector<NewsItem> news(const stdfs::path& workspace, const std::vector<std::string>& my_names,
                           const std::string& user, int64_t now) {
  std::vector<TeamFact> facts;
  for (const auto& project : projects::live_projects(workspace))
    for (auto& f : team_facts_by_others(project, my_names, now)) facts.push_back(std::move(f));
  const ReadState state = load(workspace);
  const int64_t cutoff = now - kNewsWindowSecs;
  std::vector<NewsItem> out;
  for (const auto& f : facts) {
    // A fact dated exactly at the cutoff is kept.
    if (f.ts < cutoff || f.statement.empty()) continue;
    if (!is_unread(state, user, f.project + "/" + f.file, statement_hash(f.statement))) continue;
    out.push_back(NewsItem{f.project, f.file, f.path, f.author, f.statement, f.ts, source_label(f)});
  }
  // Each project's facts arrive sorted on their own, so the joined list needs a sort across
  // projects.
  std::stable_sort(out.begin(), out.end(), [](const NewsItem& a, const NewsItem& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    if (a.project != b.project) return a.project < b.project;
    return a.file < b.file;
  });
  return out;
}

void hide_read(std::vector<daily::DayItem>& items, const stdfs::path& workspace, const std::string& user) {
  if (std::none_of(items.begin(), items.end(), [](const auto& i) { return i.kind == "fact"; })) return;
  const ReadState state = load(workspace);
  // Without marks for this user nothing can be hidden, so the fact files are not opened at all.
  if (!state.users.contains(user)) return;
  std::erase_if(items, [&](const daily::DayItem& item) {
    if (item.kind != "fact") return false;
    const stdfs::path target(item.target_path);
    // The key is rebuilt from the item's project and the last part of its path, and has to equal
    // the "project/file" key stored when marking.
    const std::string key = item.project + "/" + fs::lossy(target.filename());
    auto text = fs::read_file(target);
    // A stored hash is never empty, so a fact that cannot be read stays.
    const std::string hash = text ? statement_hash(convention::fact_statement(*text)) : "";
    return !is_unread(state, user, key, hash);
  });
}

Status mark_knowledge_read(AppState& app, const std::string& project, const std::string& file,
                           const std::string& statement) {
  const AppConfig c = AppConfig::load(app.folders());
  const stdfs::path& root = c.workspace_root;
  if (root.empty() || !fs::is_dir(root)) return err("no_workspace");
  const std::string user = user_key(app);
  const int64_t now = app.clock().now_unix();
  // Both names are checked before they become part of a path: "Alpha" and "x.md" lead to
  // Alpha/knowledge/x.md, while "a/b.md" or ".." is refused.
  if (!plain_entry(project) || !plain_entry(file) || file.size() < 3 || !file.ends_with(".md"))
    return err("bad_fact_path");
  const stdfs::path fact = root / project / "knowledge" / file;
  if (!fs::is_file(fact)) return err("fact_gone");

  std::lock_guard<std::mutex> lock(app.state<KnowledgeNewsLock>().mu);
  ReadState state = load(root);
  prune(state, now);
  // The hash comes from the statement the caller passed, not from the file. If the card changed
  // after the user saw it, the hashes differ and the fact stays unread. Marking again overwrites
  // the old hash and restarts the mark's life.
  state.users[user][project + "/" + file] = ReadMark{statement_hash(statement), now};
  return fs::write_atomic(state_path(root), jsonx::pretty(state.to_json()), fs::kMakeParents);
}

Result<ordered_json> cmd_mark_knowledge_read(AppState& app, const CommandArgs& args) {
  // A failure returns from here with its error text; success answers JSON null.
  QVX_TRY(mark_knowledge_read(app, args.text("project"), args.text("file"), args.text("statement")));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_project_knowledge_news(AppState& app, const CommandArgs&) {
  const AppConfig c = AppConfig::load(app.folders());
  // A missing workspace is an empty list here, whereas marking reports it as an error.
  if (c.workspace_root.empty() || !fs::is_dir(c.workspace_root)) return ordered_json::array();
  std::vector<std::string> names = auth::me_full_names(app);
  std::string user = user_key(app);
  const int64_t now = app.clock().now_unix();
  // Names, user key and time are gathered beforehand and captured by value, so the job holds no
  // reference to the application state or to this call's locals.
  return on_blocking_pool(app, "project_knowledge_news",
                          [root = c.workspace_root, names = std::move(names), user = std::move(user),
                           now]() -> Result<ordered_json> {
                            ordered_json out = ordered_json::array();
                            for (const auto& item : news(root, names, user, now)) out.push_back(item.to_json());
                            return out;
                          });
}

}  // namespace qvx::knowledge_news
