#include "session_context/session_context.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "workspace/activity.h"
#include "agent/agent.h"
#include "agent/transcript.h"
#include "config.h"
#include "convention/walk.h"
#include "curation/proposals.h"
#include "curation/review.h"
#include "curation/state.h"
#include "convention/cards.h"
#include "workspace/folder_detail.h"
#include "workspace/tasks.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::session_context {

namespace stdfs = std::filesystem;

namespace {

constexpr size_t kCardListElements = 100;
constexpr int kCardDepth = 3;
constexpr size_t kShortIdChars = 80;
constexpr std::string_view kToolServerPrefix = "mcp__quorvance__";
constexpr std::string_view kBullet = "\xE2\x80\xA2 ";          // "• "
constexpr std::string_view kDashSep = " \xE2\x80\x94 ";        // " — "

bool is_true(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

const json& member(const json& obj, const char* key) {
  static const json kNull = nullptr;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

bool valid_short_id(std::string_view id) {
  size_t n = 0;
  bool ok = true;
  text::for_each_char(id, [&](char32_t c, std::string_view) {
    ++n;
    if (!(text::is_alnum(c) || c == U'-' || c == U'.' || c == U':' || c == U'_')) ok = false;
  });
  return ok && n >= 1 && n <= kShortIdChars;
}

bool is_k_number(std::string_view key) {
  if (!key.starts_with("K-") || key.size() == 2) return false;
  return std::all_of(key.begin() + 2, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void add_pending(Scan& scan, const std::string& id, Pending p) {
  if (scan.pending.size() >= kMaxPending && !scan.pending.contains(id)) return;
  scan.pending[id] = std::move(p);
}

void todo_write(Scan& scan, const json& input) {
  const json& todos = member(input, "todos");
  if (!todos.is_array()) return;
  std::vector<SessionTodo> out;
  for (const auto& e : todos) {
    if (out.size() >= kMaxTodos) break;
    auto content = s(e, "content");
    if (!content) continue;
    std::string t = trimmed(*content);
    if (t.empty()) continue;
    out.push_back({std::move(t), s(e, "status").value_or("pending")});
  }
  scan.todos = std::move(out);
}

void task_update(Scan& scan, const json& input) {
  auto id = s(input, "taskId");
  if (!id) return;
  auto it = std::find_if(scan.created.begin(), scan.created.end(), [&](const auto& t) { return t.first == *id; });
  if (it == scan.created.end()) return;
  auto status = s(input, "status");
  if (status && *status == "deleted") {
    scan.created.erase(it);
    return;
  }
  if (status) it->second.status = *status;
  if (auto subject = s(input, "subject")) {
    std::string t = trimmed(*subject);
    if (!t.empty()) it->second.text = std::move(t);
  }
}

void tool_use(Scan& scan, const json& item) {
  auto name = s(item, "name");
  auto id = s(item, "id");
  if (!name || !id) return;
  const json& input = member(item, "input");
  if (name->starts_with(kToolServerPrefix)) {
    add_pending(scan, *id, {Pending::Kind::tool, name->substr(kToolServerPrefix.size())});
  } else if (*name == "Read") {
    auto path = s(input, "file_path");
    if (path && knowledge_like(*path)) scan.hit(*path, "read");
  } else if (*name == "Bash") {
    auto command = s(input, "command");
    if (command && command->find("qvx-search") != std::string::npos) add_pending(scan, *id, {Pending::Kind::search, ""});
  } else if (*name == "TodoWrite") {
    todo_write(scan, input);
  } else if (*name == "TaskCreate") {
    std::string subject = trimmed(s(input, "subject").value_or(""));
    if (!subject.empty()) add_pending(scan, *id, {Pending::Kind::task_create, std::move(subject)});
  } else if (*name == "TaskUpdate") {
    task_update(scan, input);
  }
}

std::string created_task_id(const Scan& scan, const json& line, const std::string& result) {
  if (auto id = s(member(member(line, "toolUseResult"), "task"), "id")) return *id;
  size_t hash = result.find('#');
  if (hash != std::string::npos) {
    size_t end = hash + 1;
    while (end < result.size() && result[end] >= '0' && result[end] <= '9') ++end;
    if (end > hash + 1) return result.substr(hash + 1, end - hash - 1);
  }
  return "?" + std::to_string(scan.created.size());
}

void search_result(Scan& scan, const std::string& result) {
  std::string_view t = text::trim(result);
  if (t.starts_with("[")) {
    auto list = jsonx::parse(t);
    if (list && list->is_array()) {
      for (const auto& e : *list) {
        auto rel = s(e, "rel_path");
        if (rel && knowledge_like(*rel)) scan.hit(*rel, "search");
      }
      return;
    }
  }
  for (std::string_view line : text::lines(t)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    line.remove_prefix(lead);
    if (!line.starts_with(kBullet)) continue;
    line.remove_prefix(kBullet.size());
    size_t dash = line.find(kDashSep);
    std::string path = trimmed(dash == std::string_view::npos ? line : line.substr(0, dash));
    if (knowledge_like(path)) scan.hit(path, "search");
  }
}

void tool_result(Scan& scan, const json& line, const json& item) {
  auto id = s(item, "tool_use_id");
  if (!id) return;
  auto it = scan.pending.find(*id);
  if (it == scan.pending.end()) return;
  Pending p = std::move(it->second);
  scan.pending.erase(it);
  if (is_true(item, "is_error")) return;
  const std::string result = result_text(item);
  switch (p.kind) {
    case Pending::Kind::task_create:
      if (scan.created.size() >= kMaxCreated) return;
      scan.created.emplace_back(created_task_id(scan, line, result), SessionTodo{p.arg, "pending"});
      return;
    case Pending::Kind::search:
      search_result(scan, result);
      return;
    case Pending::Kind::tool: {
      auto value = jsonx::parse(text::trim(result));
      if (value) scan.cards_in(*value, p.arg, p.arg == "search" || p.arg == "knowledge_base_search");
      return;
    }
  }
}

// Most lines are plain messages: skipped before paying for a parse.
bool mentions_tools(std::string_view text) {
  return text.find("\"tool_use\"") != std::string_view::npos || text.find("\"tool_result\"") != std::string_view::npos;
}

void parse_line(Scan& scan, std::string_view text);

// Whether a tool line can change the scan, decided without parsing it: the
// large lines of a session are results of calls nobody waits for (file
// reads, builds), and parsing them would cost more than reading them. Any
// doubt (an id that is not a plain string) parses the line. On `raw` bytes
// not yet made valid UTF-8, an id that is not valid UTF-8 is a doubt too.
bool worth_parsing(const Scan& scan, std::string_view text, bool raw = false) {
  if (text.find("\"tool_use\"") != std::string_view::npos) {
    auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    for (std::string_view name : {"\"TodoWrite\"", "\"TaskCreate\"", "\"TaskUpdate\"", "\"mcp__quorvance__"})
      if (has(name)) return true;
    // A read counts only for a knowledge-like path, a shell run only for a
    // search: their words are in the line unless a \u escape hides them.
    const bool escaped = has("\\u");
    if (has("\"Read\"") && (escaped || has(".md") || has("knowledge"))) return true;
    if (has("\"Bash\"") && (escaped || has("qvx-search"))) return true;
  }
  if (scan.pending.empty()) return false;
  constexpr std::string_view kKey = "\"tool_use_id\"";
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at)) {
    at += kKey.size();
    while (at < text.size() && blank(text[at])) ++at;
    if (at >= text.size() || text[at] != ':') return true;
    ++at;
    while (at < text.size() && blank(text[at])) ++at;
    if (at >= text.size() || text[at] != '"') return true;
    size_t end = text.find_first_of("\"\\", ++at);
    if (end == std::string_view::npos || text[end] == '\\') return true;
    const std::string_view id = text.substr(at, end - at);
    if (raw && !text::is_valid_utf8(id)) return true;
    if (scan.pending.contains(std::string(id))) return true;
    at = end;
  }
  return false;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The title of a knowledge file from its head: front matter `title`, else
// its first statement line without heading marks, else the file name.
Head read_head(const stdfs::path& file) {
  auto head = fs::read_head(file, kTitleHeadBytes);
  std::string text = head ? std::string(text::valid_prefix(*head)) : std::string();
  Head h;
  auto fm = convention::parse_frontmatter(text);
  if (fm) {
    if (auto a = fm->get("author")) {
      std::string t = trimmed(*a);
      if (!t.empty()) h.author = std::move(t);
    }
    if (auto title = fm->get("title")) h.title = trimmed(*title);
  }
  if (h.title.empty()) {
    std::string statement = convention::fact_statement(text);
    std::string_view st = statement;
    while (st.starts_with('#')) st.remove_prefix(1);
    h.title = trimmed(st);
  }
  if (h.title.empty()) {
    std::string name = fs::lossy(file.filename());
    if (name.ends_with(".md")) name.resize(name.size() - 3);
    h.title = std::move(name);
  }
  return h;
}

// More kept heads than this are dropped all at once.
constexpr size_t kMaxKeptHeads = kMaxCursors * kMaxHits;

// The head of a knowledge file, read again only when its identity changed.
Head kept_head(Cursors& kept, const stdfs::path& file, const FileIdentity& identity) {
  const std::string key = file.string();
  {
    std::lock_guard<std::mutex> lock(kept.files_mu);
    auto it = kept.heads.find(key);
    if (it != kept.heads.end() && it->second.first == identity) return it->second.second;
  }
  Head h = read_head(file);
  std::lock_guard<std::mutex> lock(kept.files_mu);
  if (kept.heads.size() >= kMaxKeptHeads) kept.heads.clear();
  kept.heads.insert_or_assign(key, std::make_pair(identity, h));
  return h;
}

// Change notification for the folders the kept parts of an answer come
// from. Every notification on a folder moves the generation of each part it
// feeds; a part built at an older generation is built again. A queue
// overflow, or more folders than it keeps watches for, moves them all.
// Without inotify nothing is watched and every part is built at each call.
class PanelWatch {
 public:
  enum Part : unsigned { proposals = 0, knowledge = 1 };
  static constexpr size_t kParts = 2;

  explicit PanelWatch(bool available) {
    if (available) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  ~PanelWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  PanelWatch(const PanelWatch&) = delete;
  PanelWatch& operator=(const PanelWatch&) = delete;

  // Watches `dir` for `part`. False when it cannot be watched; `missing`
  // tells a folder that is not there (its creation is seen by the watch on
  // its parent) from one that exists but sends no notification.
  bool watch(const stdfs::path& dir, Part part, bool* missing = nullptr) {
    if (missing) *missing = false;
    if (fd_ < 0) return false;
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) {
      if (missing) *missing = errno == ENOENT || errno == ENOTDIR;
      return false;
    }
    parts_[wd] |= 1u << part;
    return true;
  }

  // Takes the queued notifications into the generations.
  void drain() {
    if (fd_ < 0) return;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) {
          moved(~0u);
          continue;
        }
        auto it = parts_.find(ev->wd);
        if (it == parts_.end()) continue;
        moved(it->second);
        if (ev->mask & IN_IGNORED) parts_.erase(it);
      }
    }
    if (parts_.size() > kMaxWatches) {
      // Folders no answer shows any more pile up; start over with none.
      ::close(fd_);
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      parts_.clear();
      moved(~0u);
    }
  }

  uint64_t gen(Part part) const { return gen_[part]; }

 private:
  static constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  static constexpr size_t kMaxWatches = 1024;

  void moved(unsigned parts) {
    for (size_t i = 0; i < kParts; ++i)
      if (parts & (1u << i)) ++gen_[i];
  }

  int fd_ = -1;
  std::map<int, unsigned> parts_;  // watch descriptor -> parts
  uint64_t gen_[kParts] = {};
};

// A folder's place: what a watch on it is bound to.
struct DirStamp {
  uint64_t dev = 0, ino = 0;
  bool operator==(const DirStamp&) const = default;
};

std::optional<DirStamp> dir_stamp(const stdfs::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Where the files a call shows really lie, as fs::confined tells it, with
// the canonical forms of the base and of each folder worked out once per
// call: a file that is no link itself lies in the canonical form of its
// folder, so it costs one lstat instead of a readlink per component.
class ConfinedFiles {
 public:
  explicit ConfinedFiles(const stdfs::path& base) : base_(base) {}

  // The identity of `p`, a path within the base, when it is a regular file
  // (through links) that fs::confined keeps inside the base.
  std::optional<FileIdentity> regular_file(const stdfs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    // A link's target, or another name of the same file, can change with
    // no notification in this folder.
    if (S_ISLNK(st.st_mode) || st.st_nlink != 1) plain_ = false;
    if (S_ISLNK(st.st_mode)) return fs::confined(base_, p) ? file_identity(p) : std::nullopt;
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    const std::optional<stdfs::path>& folder = canonical_of(p.parent_path());
    const std::optional<stdfs::path>& base = canonical_of(base_);
    if (!folder || !base) return fs::confined(base_, p) ? file_identity(p) : std::nullopt;
    const stdfs::path rel = (*folder / p.filename()).lexically_relative(*base);
    if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::nullopt;
    return FileIdentity::of(st);
  }

  // No file looked at was a link or had another name.
  bool plain() const { return plain_; }

 private:
  const std::optional<stdfs::path>& canonical_of(const stdfs::path& folder) {
    auto it = canonical_.find(folder);
    if (it == canonical_.end()) {
      std::error_code ec;
      stdfs::path c = stdfs::canonical(folder, ec);
      it = canonical_.emplace(folder, ec ? std::nullopt : std::optional<stdfs::path>(std::move(c))).first;
    }
    return it->second;
  }

  const stdfs::path& base_;
  std::map<stdfs::path, std::optional<stdfs::path>> canonical_;
  bool plain_ = true;
};

// The hit's path under the base, or none when it lies outside.
std::optional<stdfs::path> hit_path(const KnowledgeHit& h, const stdfs::path& base) {
  stdfs::path p(h.path);
  if (p.is_relative()) p = base / p;
  // A link inside the folder must not lead the head read outside it.
  if (!fs::path_within(base, p)) return std::nullopt;
  return p;
}

std::vector<KnowledgeView> knowledge_views(Cursors& kept, const Scan& scan, const stdfs::path& base,
                                           bool* plain = nullptr) {
  std::vector<KnowledgeView> out;
  ConfinedFiles files(base);
  for (const auto& h : scan.hits) {
    const auto hp = hit_path(h, base);
    if (!hp) continue;
    const stdfs::path& p = *hp;
    const auto identity = files.regular_file(p);
    if (!identity) continue;
    std::string rel = p.lexically_relative(base).generic_string();
    if (rel.empty() || rel == ".") continue;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    auto known = std::find_if(out.begin(), out.end(), [&](const auto& v) { return v.rel_path == rel; });
    if (known != out.end()) {
      if (h.way == "read") known->via = "read";
      continue;
    }
    Head head = kept_head(kept, p, *identity);
    out.push_back({std::move(rel), std::move(head.title), std::move(head.author), h.way});
  }
  if (plain) *plain = files.plain();
  return out;
}

}  // namespace

// The parsed pending proposals, newest first, as one folder listing gave
// them; kept while the folder is watched and sends no notification.
struct KeptProposals {
  stdfs::path dir;
  DirStamp stamp;
  uint64_t gen = 0;
  bool watched = false;  // the folder watched, and no file in it a link or a file of two names
  std::shared_ptr<const KeptFolder<std::optional<curation::DigestProposal>>> folder;
  std::vector<const curation::DigestProposal*> newest_first;  // into `folder`
};

// One session's candidates from one KeptProposals, for as long as no
// proposal of it expires or stops expiring.
struct KeptCandidates {
  std::shared_ptr<const KeptProposals> from;
  std::vector<bool> expired;  // by from->newest_first
  std::vector<CandidateView> views;
  std::shared_ptr<const std::string> text;  // the views as compact JSON
};

struct KeptKnowledge {
  stdfs::path base;
  DirStamp stamp;
  uint64_t gen = 0;
  std::vector<KnowledgeHit> hits;
  std::vector<KnowledgeView> views;
  std::shared_ptr<const std::string> text;  // the views as compact JSON
};

// A small file parsed once for as long as its identity holds.
template <class V>
struct KeptFile {
  stdfs::path path;
  FileIdentity identity;
  V value;
};

struct KeptBoard {
  std::optional<convention::Tasks> tasks;
  std::set<std::string> on_board;  // norm_task of every task of every column
};

struct KeptParts {
  explicit KeptParts(bool notification) : watch(notification) {}

  std::mutex mu;  // guards everything below
  PanelWatch watch;
  std::shared_ptr<const KeptProposals> proposals;
  std::map<std::string, std::shared_ptr<const KeptCandidates>> candidates;  // by session
  std::shared_ptr<const KeptFile<AppConfig>> settings;
  std::shared_ptr<const KeptFile<KeptBoard>> board;
  std::shared_ptr<const KeptFile<bool>> curated;  // by the project's _project.md
};

namespace {

constexpr size_t kMaxKeptCandidates = kMaxCursors;

std::shared_ptr<KeptParts> parts_of(Cursors& table) {
  std::lock_guard<std::mutex> lock(table.files_mu);
  if (!table.parts) table.parts = std::make_shared<KeptParts>(table.change_notification);
  return table.parts;
}

// `read(path)` of the file, or the value kept from the last read while the
// file's identity holds. The identity is taken before the read, so a file
// changed while it is read is read again next time.
template <class V, class Read>
std::shared_ptr<const KeptFile<V>> kept_file(KeptParts& parts, std::shared_ptr<const KeptFile<V>> KeptParts::*slot,
                                             const stdfs::path& path, Read read) {
  const std::optional<FileIdentity> identity = file_identity(path);
  if (identity) {
    std::lock_guard<std::mutex> lock(parts.mu);
    const auto& kept = parts.*slot;
    if (kept && kept->path == path && kept->identity == *identity) return kept;
  }
  auto now = std::make_shared<const KeptFile<V>>(KeptFile<V>{path, identity.value_or(FileIdentity{}), read(path)});
  if (identity) {
    std::lock_guard<std::mutex> lock(parts.mu);
    parts.*slot = now;
  }
  return now;
}

// The pending proposals as curation::load_all gives them, newest first,
// equal times in the listing's order. While the folder is watched the kept
// list is used as long as no notification came; otherwise the folder is
// listed and each file stat'ed, and a file is read again only when its
// identity changed.
std::shared_ptr<const KeptProposals> pending_proposals(Cursors& table, KeptParts& parts, const stdfs::path& root) {
  const stdfs::path dir = curation::pending_dir(root);
  std::shared_ptr<const KeptProposals> kept;
  uint64_t gen = 0;
  {
    std::lock_guard<std::mutex> lock(parts.mu);
    kept = parts.proposals;
    gen = parts.watch.gen(PanelWatch::proposals);
  }
  if (kept && kept->watched && kept->gen == gen && kept->dir == dir && dir_stamp(dir) == kept->stamp) return kept;

  // The watch is set before the folder is read: a change made while it is
  // read moves the generation, and the next call reads it again.
  auto now = std::make_shared<KeptProposals>();
  now->dir = dir;
  const std::optional<DirStamp> before = dir_stamp(dir);
  {
    std::lock_guard<std::mutex> lock(parts.mu);
    now->watched = before && parts.watch.watch(dir, PanelWatch::proposals);
    now->gen = parts.watch.gen(PanelWatch::proposals);
  }
  const std::optional<DirStamp> after = dir_stamp(dir);
  now->watched = now->watched && after == before;
  if (after) now->stamp = *after;

  std::vector<std::string> names;
  for (const auto& entry : fs::list_dir(dir))
    if (entry.path.extension() == ".json") names.push_back(entry.name());
  std::shared_ptr<const KeptFolder<std::optional<curation::DigestProposal>>> holder;
  {
    std::lock_guard<std::mutex> lock(table.files_mu);
    holder = table.proposals;
  }
  now->folder = keep_folder(holder, dir, names, [](const stdfs::path& p) { return curation::read_proposal(p); });
  if (now->folder != holder) {
    std::lock_guard<std::mutex> lock(table.files_mu);
    table.proposals = now->folder;
  }
  for (const auto& name : names) {
    const stdfs::path p = dir / name;
    struct stat st{};
    if (now->watched && ::lstat(p.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_nlink != 1)) now->watched = false;
    if (const auto* proposal = now->folder->find(name); proposal && *proposal) now->newest_first.push_back(&**proposal);
  }
  std::stable_sort(now->newest_first.begin(), now->newest_first.end(),
                   [](const auto* a, const auto* b) { return a->created_secs > b->created_secs; });
  std::lock_guard<std::mutex> lock(parts.mu);
  parts.proposals = now;
  return now;
}

ordered_json knowledge_json(const std::vector<KnowledgeView>& views) {
  ordered_json knowledge = ordered_json::array();
  for (const auto& k : views)
    knowledge.push_back(
        {{"rel_path", k.rel_path}, {"title", k.title}, {"author", jsonx::or_null<ordered_json>(k.author)}, {"via", k.via}});
  return knowledge;
}

ordered_json candidates_json(const std::vector<CandidateView>& views) {
  ordered_json candidates = ordered_json::array();
  for (const auto& c : views)
    candidates.push_back({{"review_id", c.review_id},
                          {"key", c.key},
                          {"statement", c.statement},
                          {"quote", c.quote},
                          {"decision", jsonx::or_null<ordered_json>(c.decision)},
                          {"score", jsonx::or_null<ordered_json>(c.score)}});
  return candidates;
}

std::shared_ptr<const KeptCandidates> candidate_views(AppState& app, KeptParts& parts, const stdfs::path& root,
                                                      const std::string& sid) {
  Cursors& table = app.state<session_context::Cursors>();
  const uint64_t now = app.clock().now_secs();
  const std::shared_ptr<const KeptProposals> proposals = pending_proposals(table, parts, root);
  std::vector<bool> expired;
  expired.reserve(proposals->newest_first.size());
  for (const auto* p : proposals->newest_first) expired.push_back(curation::proposal_expired(*p, now));
  {
    std::lock_guard<std::mutex> lock(parts.mu);
    auto it = parts.candidates.find(sid);
    if (it != parts.candidates.end() && it->second->from == proposals && it->second->expired == expired)
      return it->second;
  }
  auto out = std::make_shared<KeptCandidates>();
  std::set<std::string> seen;
  for (size_t i = 0; i < proposals->newest_first.size(); ++i) {
    const auto& p = *proposals->newest_first[i];
    for (const auto& f : p.reply.facts) {
      if (text::trim(f.sid) != sid) continue;
      std::string key = curation::fact_key(f.statement);
      std::optional<std::string> decision;
      if (auto d = p.decisions.facts.find(key); d != p.decisions.facts.end()) decision = d->second.decision;
      if (decision == "reject") continue;
      if (!decision && expired[i]) continue;
      if (!seen.insert(key).second) continue;
      std::optional<double> score;
      if (f.ulvo && f.ulvo->confidence >= 0.7) score = f.ulvo->supported;
      out->views.push_back({p.id, std::move(key), trimmed(f.statement), trimmed(f.quote), std::move(decision), score});
    }
  }
  out->from = proposals;
  out->expired = std::move(expired);
  out->text = std::make_shared<const std::string>(jsonx::compact(candidates_json(out->views)));
  std::lock_guard<std::mutex> lock(parts.mu);
  if (parts.candidates.size() >= kMaxKeptCandidates && !parts.candidates.contains(sid)) parts.candidates.clear();
  parts.candidates.insert_or_assign(sid, out);
  return out;
}

// The knowledge views of the scan's hits. Kept in the cursor while every
// folder from the base down to each hit is watched and sends no
// notification, and no file shown is a link or a file of two names.
// `text` is set to the views as compact JSON when they are kept.
std::shared_ptr<const std::vector<KnowledgeView>> kept_knowledge(Cursors& table, KeptParts& parts, Cursor& cursor, const stdfs::path& base,
                                          std::shared_ptr<const std::string>& text) {
  text.reset();
  const std::optional<DirStamp> stamp = dir_stamp(base);
  const KeptKnowledge* kept = cursor.knowledge.get();
  if (kept && stamp && kept->base == base && kept->stamp == *stamp && kept->hits == cursor.scan.hits) {
    std::lock_guard<std::mutex> lock(parts.mu);
    if (kept->gen == parts.watch.gen(PanelWatch::knowledge)) {
      text = kept->text;
      return {cursor.knowledge, &kept->views};
    }
  }
  cursor.knowledge.reset();
  const stdfs::path top = (base / "").lexically_normal().parent_path();
  std::set<stdfs::path> dirs;
  for (const auto& h : cursor.scan.hits) {
    const auto p = hit_path(h, base);
    if (!p) continue;
    for (stdfs::path d = p->lexically_normal().parent_path(); fs::path_within(top, d); d = d.parent_path()) {
      if (!dirs.insert(d).second) break;
    }
  }
  bool watched = stamp.has_value();
  for (const auto& d : dirs) {
    struct stat st{};
    // A folder that is a link can be pointed elsewhere, or lose its
    // target, with no notification in the folders watched here.
    if (::lstat(d.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) watched = false;
  }
  auto now = std::make_shared<KeptKnowledge>();
  {
    std::lock_guard<std::mutex> lock(parts.mu);
    if (watched) watched = parts.watch.watch(top, PanelWatch::knowledge);
    for (const auto& d : dirs) {
      if (!watched) break;
      bool missing = false;
      if (!parts.watch.watch(d, PanelWatch::knowledge, &missing) && !missing) watched = false;
    }
    now->gen = parts.watch.gen(PanelWatch::knowledge);
  }
  watched = watched && dir_stamp(base) == stamp;
  bool plain = false;
  std::vector<KnowledgeView> views = knowledge_views(table, cursor.scan, base, &plain);
  if (!watched || !plain) return std::make_shared<const std::vector<KnowledgeView>>(std::move(views));
  now->base = base;
  now->stamp = *stamp;
  now->hits = cursor.scan.hits;
  now->views = std::move(views);
  now->text = std::make_shared<const std::string>(jsonx::compact(knowledge_json(now->views)));
  text = now->text;
  cursor.knowledge = now;
  return {cursor.knowledge, &now->views};
}

KeptBoard read_board(const stdfs::path& file) {
  KeptBoard b;
  auto text = fs::read_file(file);
  if (!text || !text::is_valid_utf8(*text)) return b;
  b.tasks = convention::parse_tasks(*text);
  for (const auto& c : b.tasks->columns)
    for (const auto& t : c.tasks) b.on_board.insert(convention::norm_task(t.text));
  return b;
}

std::vector<TaskView> task_views_on(const Scan& scan, const std::set<std::string>& on_board) {
  std::vector<const SessionTodo*> all;
  for (const auto& t : scan.todos) all.push_back(&t);
  for (const auto& [id, t] : scan.created) all.push_back(&t);
  std::vector<TaskView> out;
  std::set<std::string> kept;
  for (const SessionTodo* t : all) {
    if (t->status == "deleted" || t->status == "completed") continue;
    std::string key = convention::norm_task(t->text);
    if (!kept.insert(key).second) continue;
    out.push_back({t->text, t->status, on_board.contains(key)});
  }
  return out;
}

// The project's board when it is a file the workspace holds (a link may
// not lead outside).
std::optional<stdfs::path> board_of(const stdfs::path& root, const stdfs::path& project) {
  stdfs::path board = project / "TASKS.md";
  if (!fs::confined(root, board) || !fs::is_file(board)) return std::nullopt;
  return board;
}

// Takes the session's cursor out of the table, or none.
std::optional<Cursor> take_cursor(Cursors& table, const std::string& sid) {
  std::lock_guard<std::mutex> lock(table.mu);
  auto it = table.by_session.find(sid);
  if (it == table.by_session.end()) return std::nullopt;
  Cursor c = std::move(it->second);
  table.by_session.erase(it);
  return c;
}

void put_cursor(Cursors& table, const std::string& sid, Cursor c, uint64_t tick) {
  c.tick = tick;
  std::lock_guard<std::mutex> lock(table.mu);
  table.by_session.insert_or_assign(sid, std::move(c));
  while (table.by_session.size() > kMaxCursors) {
    auto oldest = std::min_element(table.by_session.begin(), table.by_session.end(),
                                   [](const auto& a, const auto& b) { return a.second.tick < b.second.tick; });
    table.by_session.erase(oldest);
  }
}

}  // namespace

// --- Scan ------------------------------------------------------------------------

std::optional<std::string> s(const json& object, const char* key) {
  const json& v = member(object, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool knowledge_like(std::string_view raw) {
  std::string p(raw);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.starts_with(".quorvance/") || p.find("/.quorvance/") != std::string::npos) return false;
  return p.ends_with(".md") || p.starts_with("knowledge/") || p.find("/knowledge/") != std::string::npos;
}

std::string result_text(const json& item) {
  const json& content = member(item, "content");
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (!content.is_array()) return out;
  bool first = true;
  for (const auto& e : content) {
    auto t = s(e, "text");
    if (!t) continue;
    if (!first) out += '\n';
    out += *t;
    first = false;
  }
  return out;
}

void Scan::hit(const std::string& path, const std::string& way) {
  auto it = std::find_if(hits.begin(), hits.end(), [&](const auto& h) { return h.path == path; });
  if (it != hits.end()) {
    if (way == "read") it->way = "read";
    return;
  }
  if (hits.size() < kMaxHits) hits.push_back({path, way});
}

void Scan::cards_in(const json& value, const std::string& tool, bool default_current, int depth) {
  if (depth > kCardDepth) return;
  if (value.is_array()) {
    size_t n = 0;
    for (const auto& e : value) {
      if (n++ >= kCardListElements) break;
      cards_in(e, tool, default_current, depth + 1);
    }
    return;
  }
  if (!value.is_object()) return;
  auto knowledge_id = s(value, "knowledge_id");
  if (!knowledge_id) knowledge_id = s(value, "knowledgeId");
  auto key = s(value, "card_id");
  if (!key) key = s(value, "cardId");
  if (!key) key = knowledge_id;
  std::string title = trimmed(s(value, "title").value_or(""));
  if (!key || key->empty() || title.empty()) {
    for (const auto& [k, v] : value.items()) cards_in(v, tool, default_current, depth + 1);
    return;
  }
  std::optional<std::string> short_id;
  if (knowledge_id && valid_short_id(text::trim(*knowledge_id))) {
    short_id = trimmed(*knowledge_id);
  } else if (is_k_number(*key)) {
    short_id = *key;
  }
  const json& flag = member(value, "is_current");
  const bool current = flag.is_boolean() ? flag.get<bool>() : default_current;
  auto known = std::find_if(cards.begin(), cards.end(), [&](const auto& c) { return c.key == *key; });
  if (known != cards.end()) {
    if (current) known->current = true;
    if (!known->short_id) known->short_id = short_id;
    return;
  }
  if (cards.size() < kMaxCards) cards.push_back({*key, std::move(title), tool, std::move(short_id), current});
}

void Scan::line(std::string_view text) {
  if (!mentions_tools(text) || !worth_parsing(*this, text)) return;
  parse_line(*this, text);
}

void Scan::raw_line(std::string_view bytes) {
  // The filters look only at ASCII, which repairing never touches.
  if (!mentions_tools(bytes) || !worth_parsing(*this, bytes, /*raw=*/true)) return;
  if (text::is_valid_utf8(bytes)) return parse_line(*this, bytes);
  const std::string repaired = text::repair_utf8(bytes);
  if (repaired.size() <= kMaxLineBytes) line(repaired);
}

namespace {

void parse_line(Scan& scan, std::string_view text) {
  auto parsed = jsonx::parse(text);
  if (!parsed || !parsed->is_object()) return;
  const json& j = *parsed;
  if (is_true(j, "isSidechain") || is_true(j, "isMeta")) return;
  const json& content = member(member(j, "message"), "content");
  if (!content.is_array() || content.empty()) return;
  for (const auto& item : content) {
    auto type = s(item, "type");
    if (!type) continue;
    if (*type == "tool_use") {
      tool_use(scan, item);
    } else if (*type == "tool_result") {
      tool_result(scan, j, item);
    }
  }
}

}  // namespace

bool scan_session(Cursor& c) {
  auto opened = fs::open_read(c.path);
  if (!opened) return false;
  Fd f{*opened};
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (!c.mark.follow(f.fd, st)) {
    // Replaced, cut or rewritten: what was found so far may be gone from it.
    c.partial.clear();
    c.skip = false;
    c.scan = Scan{};
  }
  if (size == c.mark.offset) return false;
  // The new bytes go straight behind the unfinished line; the buffer keeps
  // its room from call to call.
  const size_t kept = c.partial.size();
  if (!append_range(f.fd, c.mark.offset, std::min(size - c.mark.offset, kReadPerCall), c.partial)) {
    c.partial.resize(kept);
    return false;
  }
  const std::string_view buffer = c.partial;
  c.mark.advance(buffer.substr(kept));
  size_t pos = 0;
  if (c.skip) {
    size_t nl = buffer.find('\n');
    if (nl == std::string_view::npos) {
      c.partial.clear();
      return c.mark.offset < size;
    }
    pos = nl + 1;
    c.skip = false;
  }
  for (size_t nl; (nl = buffer.find('\n', pos)) != std::string_view::npos; pos = nl + 1) {
    std::string_view line = buffer.substr(pos, nl - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An overlong line can end inside the same read that pushes it past the
    // limit; it is dropped here as well, so no line beyond it is ever parsed.
    if (!line.empty() && line.size() <= kMaxLineBytes) c.scan.raw_line(line);
  }
  c.partial.erase(0, pos);
  if (c.partial.size() > kMaxLineBytes) {
    c.partial.clear();
    c.partial.shrink_to_fit();
    c.skip = true;
  }
  return c.mark.offset < size;
}

// --- The view ---------------------------------------------------------------------

std::optional<stdfs::path> project_of(const stdfs::path& root, const stdfs::path& folder) {
  if (root.empty() || !folder_detail::root_or_confined(root, folder) || !fs::is_dir(folder)) return std::nullopt;
  stdfs::path project = convention::find_project_root(folder, root);
  if (!fs::is_file(project / "_project.md")) return std::nullopt;
  return project;
}

std::vector<TaskView> task_views(const Scan& scan, const std::optional<convention::Tasks>& board) {
  std::set<std::string> on_board;
  if (board)
    for (const auto& c : board->columns)
      for (const auto& t : c.tasks) on_board.insert(convention::norm_task(t.text));
  return task_views_on(scan, on_board);
}

Result<SessionContextView> build_view(AppState& app, const std::string& sid, const std::optional<std::string>& cwd) {
  if (!agent::valid_session_id(sid)) return err("bad_session_id");
  Cursors& table = app.state<session_context::Cursors>();
  const std::shared_ptr<KeptParts> parts = parts_of(table);
  {
    std::lock_guard<std::mutex> lock(parts->mu);
    parts->watch.drain();
  }
  const auto settings = kept_file(*parts, &KeptParts::settings, AppConfig::config_path(app.folders()),
                                  [&](const stdfs::path&) { return AppConfig::load(app.folders()); });
  const AppConfig& cfg = settings->value;
  const stdfs::path& root = cfg.workspace_root;
  const bool root_dir = !root.empty() && fs::is_dir(root);

  std::optional<stdfs::path> base;
  if (cwd && !root.empty() && fs::is_dir(*cwd) && folder_detail::root_or_confined(root, *cwd)) {
    base = stdfs::path(*cwd);
  } else if (root_dir) {
    base = root;
  }
  const std::optional<stdfs::path> project = base ? project_of(root, *base) : std::nullopt;

  auto projects = agent::claude_projects_root();
  if (!projects) return projects.take_error();

  const uint64_t tick = ++table.tick;
  std::optional<Cursor> cursor = take_cursor(table, sid);
  // A transcript deleted since: the session may have moved, or be gone.
  if (cursor && !fs::exists(cursor->path)) cursor.reset();
  if (!cursor) {
    if (auto path = agent::locate_transcript(*projects, sid)) {
      cursor.emplace();
      cursor->path = *path;
    }
  }

  SessionContextView v;
  std::shared_ptr<const KeptFile<KeptBoard>> board;
  if (project) {
    if (auto file = board_of(root, *project)) board = kept_file(*parts, &KeptParts::board, *file, read_board);
  }
  v.tasks_file = board && board->value.tasks.has_value();

  if (cursor) {
    v.located = true;
    v.catching_up = scan_session(*cursor);
    for (const auto& c : cursor->scan.cards) v.org_cards.push_back({c.short_id, c.title, c.current, c.tool});
    if (base) v.knowledge = kept_knowledge(table, *parts, *cursor, *base, v.knowledge_text);
    static const std::set<std::string> kNoBoard;
    v.tasks = task_views_on(cursor->scan, board ? board->value.on_board : kNoBoard);
    put_cursor(table, sid, std::move(*cursor), tick);
  }
  if (root_dir) {
    const auto candidates = candidate_views(app, *parts, root, sid);
    v.candidates = {candidates, &candidates->views};
    v.candidates_text = candidates->text;
  }
  v.curation_on = cfg.curation_digest && project &&
                  kept_file(*parts, &KeptParts::curated, *project / "_project.md",
                            [&](const stdfs::path&) { return curation::read_project_curation(*project); })
                      ->value;
  if (cfg.digest_interval_hours != 24) v.digest_every_hours = cfg.digest_interval_hours;
  return v;
}

namespace {

ordered_json cards_json(const std::vector<OrgCardView>& views) {
  ordered_json cards = ordered_json::array();
  for (const auto& c : views)
    cards.push_back({{"id", jsonx::or_null<ordered_json>(c.id)}, {"title", c.title}, {"current", c.current}, {"tool", c.tool}});
  return cards;
}

ordered_json tasks_json(const std::vector<TaskView>& views) {
  ordered_json tasks = ordered_json::array();
  for (const auto& t : views) tasks.push_back({{"text", t.text}, {"status", t.status}, {"in_tasks", t.in_tasks}});
  return tasks;
}

template <class V>
const std::vector<V>& listed(const std::shared_ptr<const std::vector<V>>& views) {
  static const std::vector<V> kNone;
  return views ? *views : kNone;
}

}  // namespace

ordered_json to_json(const SessionContextView& v) {
  ordered_json out = ordered_json::object();
  out["located"] = v.located;
  out["catching_up"] = v.catching_up;
  out["org_cards"] = cards_json(v.org_cards);
  out["knowledge"] = knowledge_json(listed(v.knowledge));
  out["candidates"] = candidates_json(listed(v.candidates));
  out["curation_on"] = v.curation_on;
  out["digest_hour"] = v.digest_hour;
  out["digest_every_hours"] = jsonx::or_null<ordered_json>(v.digest_every_hours);
  out["tasks"] = tasks_json(v.tasks);
  out["tasks_file"] = v.tasks_file;
  return out;
}

std::string to_text(const SessionContextView& v) {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  const std::string knowledge = v.knowledge_text ? std::string() : jsonx::compact(knowledge_json(listed(v.knowledge)));
  const std::string candidates = v.candidates_text ? std::string() : jsonx::compact(candidates_json(listed(v.candidates)));
  const std::string& k = v.knowledge_text ? *v.knowledge_text : knowledge;
  const std::string& c = v.candidates_text ? *v.candidates_text : candidates;
  std::string out;
  out.reserve(k.size() + c.size() + 512);
  out += R"({"located":)";
  out += flag(v.located);
  out += R"(,"catching_up":)";
  out += flag(v.catching_up);
  out += R"(,"org_cards":)";
  out += jsonx::compact(cards_json(v.org_cards));
  out += R"(,"knowledge":)";
  out += k;
  out += R"(,"candidates":)";
  out += c;
  out += R"(,"curation_on":)";
  out += flag(v.curation_on);
  out += R"(,"digest_hour":)";
  out += jsonx::compact(ordered_json(v.digest_hour));
  out += R"(,"digest_every_hours":)";
  out += jsonx::compact(jsonx::or_null<ordered_json>(v.digest_every_hours));
  out += R"(,"tasks":)";
  out += jsonx::compact(tasks_json(v.tasks));
  out += R"(,"tasks_file":)";
  out += flag(v.tasks_file);
  out += '}';
  return out;
}

// --- Session tasks ------------------------------------------------------------------

Result<stdfs::path> tasks_path(AppState& app, const stdfs::path& cwd) {
  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  auto project = project_of(root, cwd);
  if (!project) return err("session_outside_project");
  stdfs::path board = *project / "TASKS.md";
  if (!fs::confined(root, board)) return err("session_outside_project");
  if (!fs::is_file(board)) return err("no_tasks_file");
  return board;
}

// --- Commands ---------------------------------------------------------------------

Result<std::string> cmd_session_context(AppState& app, const CommandArgs& args) {
  const std::string sid = args.text("sessionId");
  const std::optional<std::string> cwd = args.opt_text("cwd");
  return on_blocking_pool_text(app, "session_context", [&app, sid, cwd]() -> Result<std::string> {
    auto v = build_view(app, sid, cwd);
    if (!v) return v.take_error();
    return to_text(*v);
  });
}

Result<ordered_json> cmd_session_task_add(AppState& app, const CommandArgs& args) {
  const std::string cwd = args.text("cwd");
  const std::string task = args.text("text");
  auto board = tasks_path(app, cwd);
  if (!board) return board.take_error();
  std::optional<convention::AddedTask> added;
  auto written = tasks::edit_board(app, *board, [&](const std::string& text, bool) -> Result<tasks::Edited> {
    added.reset();
    auto a = convention::append_session_task(text, task);
    if (!a) return a.take_error();
    added = std::move(*a);
    return tasks::Edited(added->new_text);
  });
  if (!written) return written.take_error();
  if (!*written || !added) return err("task_changed");

  json undo_args = {{"cwd", cwd}, {"column", added->column}, {"line", added->line}};
  activity::log(app, {.kind = "session_task",
                      .title = std::string(convention::strip_task_marks(added->line)),
                      .project = fs::lossy(board->parent_path().filename()),
                      .target = fs::lossy(*board),
                      .detail = added->column,
                      .undo = activity::undo("session_task_undo", std::move(undo_args))});
  ordered_json out = ordered_json::object();
  out["column"] = added->column;
  out["line"] = added->line;
  return out;
}

Result<ordered_json> cmd_session_task_undo(AppState& app, const CommandArgs& args) {
  const std::string cwd = args.text("cwd");
  const std::string column = args.text("column");
  const std::string line = args.text("line");
  auto board = tasks_path(app, cwd);
  if (!board) return board.take_error();
  auto written = tasks::edit_board(app, *board, [&](const std::string& text, bool) -> Result<tasks::Edited> {
    auto removed = convention::remove_task_line(text, column, line);
    if (!removed) return err("task_changed");
    return tasks::Edited(std::move(*removed));
  });
  if (!written) return written.take_error();
  activity::log_undone(app, "session_task_undo", json{{"cwd", cwd}, {"column", column}, {"line", line}});
  return ordered_json(nullptr);
}

}  // namespace qvx::session_context
