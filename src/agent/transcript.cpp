/*
 * Serves one-shot queries that scan the project folders for session files, and background threads
 * that follow a growing file and emit its lines as events. A follow begins in transcript_tail,
 * which puts a new tail into the shared map and starts tail_loop; each pass there finds the file
 * if still needed, reads what was appended through a per-file cursor, does the same for sub-agent
 * files and then sleeps. The map is guarded by the state's mutex, and running tails taken out of
 * it are dropped after the lock is released, because dropping one joins its thread. The commands
 * at the end reach that state through transcripts(), whose first call also registers the shutdown
 * step.
 */
#include "agent/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "agent/shared.h"
#include "agent/agent.h"
#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "event_names.h"
#include "platform/folders.h"
#include "util/change_wait.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/text.h"

namespace qvx::agent {

namespace stdfs = std::filesystem;
using std::chrono::system_clock;

namespace {

// How far back from the end of a file transcript_last looks, in bytes: a 100,000-byte file is read
// from offset 34,464.
constexpr uint64_t kLastWindow = 65'536;
// A tail reads at most this much per file and pass; the rest follows in the
// next passes, so a huge transcript never lands in memory at once.
constexpr size_t kMaxReadPerPass = 4u << 20;

bool is_dir(const stdfs::path& p) { return fs::is_dir(p); }

// Every "{project}/{id}.jsonl" directly inside a project folder.
std::vector<stdfs::path> transcript_files(const stdfs::path& root) {
  std::vector<stdfs::path> out;
  for (const auto& project : fs::list_dir(root)) {
    if (!project.is_folder()) continue;
    for (const auto& f : fs::list_dir(project.path)) {
      if (f.path.extension() == ".jsonl") out.push_back(f.path);
    }
  }
  return out;
}

// A file name need not be valid UTF-8, so the stem is repaired before it is tested as an id or
// returned as text.
std::string stem_text(const stdfs::path& p) { return text::repair_utf8(p.stem().string()); }

// A missing key, a non-boolean value such as the string "true", and a line that is not an object
// all count as false.
bool is_true(const json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Removes every trailing CR and LF, so "a\r\r\n" gives "a" and a blank line becomes empty, which
// lets drain_lines drop it.
std::string strip_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// The stop signal a tail thread waits on between passes. A tail that
// waits for changes sleeps in `changes`, which set() wakes as well.
struct StopFlag {
  explicit StopFlag(std::unique_ptr<ChangeWait> c) : changes(std::move(c)) {}
  // Atomic because tail_loop tests it without taking `mu`.
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  const std::unique_ptr<ChangeWait> changes;  // null: the tail polls
  void set() {
    {
      // Setting the flag under `mu` keeps it from landing between a sleeper's test of the flag and
      // its sleep, where the notify would be lost until the interval ran out.
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    cv.notify_all();
    // A tail asleep in `changes` does not wait on `cv`, so it needs its own wake-up.
    if (changes) changes->stop();
  }
  void sleep_pass(std::chrono::milliseconds interval) {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate is tested before sleeping, so a stop set earlier returns at once and a
    // spurious wake-up does not cut the interval short.
    cv.wait_for(lock, interval, [this] { return stop.load(); });
  }
};

// A map entry of TranscriptState. Destroying it stops and joins its thread,
// so no tail outlives the application state whose events it sends.
struct Tail {
  // Compared by transcript_tail to recognise a repeated request for the session already followed.
  std::string session_id;
  // The thread holds its own reference, so the flag stays valid for as long as either side uses
  // it.
  std::shared_ptr<StopFlag> flag;
  std::thread thread;
  ~Tail() {
    // The flag must be set before the join, which would otherwise wait for a loop that has no
    // reason to end.
    flag->set();
    // A tail whose thread was never started is not joinable, as when the same session was
    // requested again. A thread cannot join itself, so if the last handle is dropped on the tail's
    // own thread it is detached instead.
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) thread.detach();
      else thread.join();
    }
  }
};

// read_appended, setting `more` when the read stopped at the per-pass cap.
Result<std::vector<std::string>> read_pass(const stdfs::path& path, TailCursor& cursor, bool& more) {
  const uint64_t before = cursor.offset;
  auto lines = read_appended(path, cursor);
  // The offset ends below `before` only when a shorter file was read again
  // from its start.
  uint64_t got = cursor.offset >= before ? cursor.offset - before : cursor.offset;
  // `more` is only ever set here, never cleared, because the files of a pass share it. A new 10
  // MiB file is read as 4, 4 and 2 MiB, and the first two passes set it.
  if (got >= kMaxReadPerPass) more = true;
  return lines;
}

// What a tail must hear about. Before its transcript is found: new project
// folders and new files in each. After: the transcript's bytes, new entries
// beside it (the transcript re-created or replaced, the session's own
// folder), and the sub-agent folders' new entries and bytes.
std::vector<ChangeWait::Watch> tail_watches(const stdfs::path& root, const std::string& session_id,
                                            const std::optional<stdfs::path>& main_path,
                                            const std::vector<stdfs::path>& sub_folders) {
  std::vector<ChangeWait::Watch> out;
  // The transcript may appear in an existing project folder or in one created later, so both the
  // root and its present projects are watched.
  if (!main_path) {
    out.push_back({root, ChangeWait::entries_added});
    for (const auto& project : fs::list_dir(root)) {
      if (project.is_folder()) out.push_back({project.path, ChangeWait::entries_added});
    }
    return out;
  }
  out.push_back({*main_path, ChangeWait::written});
  out.push_back({main_path->parent_path(), ChangeWait::entries_added});
  stdfs::path own = main_path->parent_path() / session_id;
  // The session's own folder may not exist yet; its creation is a new entry in the parent folder,
  // which is already watched.
  if (is_dir(own)) out.push_back({own, ChangeWait::entries_added});
  // Watching the folder for writes as well covers the files in it, so they get no watches of their
  // own.
  for (const auto& f : sub_folders) out.push_back({f, ChangeWait::entries_added | ChangeWait::written});
  return out;
}

// Sleeps until the next pass of a tail that waits for changes. Watches are
// set after the pass that read the files; a watch that is new missed what
// happened before it, so the next pass follows at once and reads what the
// watch could not report.
void wait_for_change(ChangeWait& changes, const TailOptions& options, bool more,
                     const std::vector<ChangeWait::Watch>& watches) {
  auto watched = changes.watch_only(watches);
  // `more` also forces an immediate pass, since bytes already in the file may cause no further
  // notification. With an incomplete set of watches the wait is limited to the poll interval; with
  // a complete one it lasts until a change or a stop.
  if (more || watched == ChangeWait::Watched::added) changes.wait(std::chrono::milliseconds(0));
  else if (watched == ChangeWait::Watched::incomplete) changes.wait(options.poll_interval);
  else changes.wait(std::nullopt);
}

// Runs on the tail's thread. Everything but `app` is taken by value, because the call that started
// the thread returns while the loop is still running.
void tail_loop(AppState& app, std::string view_id, std::string session_id, stdfs::path root,
               std::shared_ptr<StopFlag> flag, TailOptions options, std::string polls_because) {
  const std::string event = event_names::kAgentTranscriptPrefix + view_id;
  dbg_log(app, "tail start id=" + view_id + " session_id=" + session_id + " root=" + fs::lossy(root));
  if (!polls_because.empty()) dbg_log(app, "tail polls id=" + view_id + ": " + polls_because);
  // Starts at offset 0, so the first passes send the whole existing transcript before any newly
  // written line.
  TailCursor main_cursor;
  std::optional<stdfs::path> main_path;
  // Looking up a path seen for the first time creates a cursor at offset 0, so a new sub-agent
  // file is also sent from its beginning.
  std::map<stdfs::path, TailCursor> sub_cursors;
  // Counts lines of the main transcript only; it serves the debug log.
  uint64_t emitted = 0;
  // The line goes out as a JSON string holding its raw text; it is not parsed, so the receiver
  // gets malformed lines too.
  auto send = [&](const std::string& line) { app.events().emit(event, json(line)); };

  // Tested once per pass: a stop that arrives during a pass takes effect after that pass has read
  // and sent its lines.
  while (!flag->stop) {
    bool more = false;
    std::vector<stdfs::path> sub_folders;
    // The search is repeated each pass until it succeeds; the path found is then kept for the life
    // of the tail.
    if (!main_path) {
      main_path = locate_transcript(root, session_id);
      if (main_path) dbg_log(app, "located id=" + view_id + " -> " + fs::lossy(*main_path));
    }
    if (main_path) {
      // A failed read does not end the tail; the file is tried again in a later pass.
      if (auto lines = read_pass(*main_path, main_cursor, more)) {
        for (const auto& line : *lines) {
          if (emitted == 0) dbg_log(app, "first line emitted id=" + view_id);
          send(line);
          ++emitted;
        }
      }
      stdfs::path subagents = main_path->parent_path() / session_id / "subagents";
      if (is_dir(subagents)) {
        std::vector<stdfs::path> files;
        collect_jsonl(subagents, files, 0, &sub_folders);
        for (const auto& f : files) {
          // Sub-agent lines share the main transcript's event and follow its lines within a pass,
          // so order holds within each file but not across files.
          if (auto lines = read_pass(f, sub_cursors[f], more)) {
            for (const auto& line : *lines) send(line);
          }
        }
      }
    }
    if (!flag->changes) flag->sleep_pass(options.poll_interval);
    else wait_for_change(*flag->changes, options, more, tail_watches(root, session_id, main_path, sub_folders));
  }
  dbg_log(app, "tail stop id=" + view_id + " emitted=" + std::to_string(emitted) +
                   " located=" + (main_path ? "true" : "false"));
}

}  // namespace

Result<stdfs::path> claude_projects_root() {
  stdfs::path home = platform::home_dir();
  if (home.empty()) return err("home_missing");
  return home / ".claude" / "projects";
}

std::optional<stdfs::path> locate_transcript(const stdfs::path& root, const std::string& session_id) {
  // The id becomes part of a file name below, so it has to pass the rule before any path is built
  // from it.
  if (!valid_session_id(session_id)) return std::nullopt;
  const std::string name = session_id + ".jsonl";
  for (const auto& project : fs::list_dir(root)) {
    if (!project.is_folder()) continue;
    stdfs::path candidate = project.path / name;
    std::error_code ec;
    // The error_code form makes a candidate that cannot be examined count as no match instead of
    // throwing.
    if (stdfs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// A missing home folder and an unknown session give the same empty result.
std::optional<stdfs::path> transcript_path(const std::string& session_id) {
  auto root = claude_projects_root();
  if (!root) return std::nullopt;
  return locate_transcript(*root, session_id);
}

bool transcript_exists(const std::string& session_id) { return transcript_path(session_id).has_value(); }

std::optional<std::string> first_cwd(const stdfs::path& path) {
  std::optional<std::string> cwd;
  int seen = 0;
  (void)fs::read_lines(path, [&](std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Returning false ends the reading, so a line that is not valid UTF-8 stops the search rather
    // than being skipped.
    if (!text::is_valid_utf8(line)) return false;
    auto j = jsonx::parse(line);
    if (j && j->is_object()) {
      auto it = j->find("cwd");
      if (it != j->end() && it->is_string()) {
        cwd = it->get<std::string>();
        return false;
      }
    }
    // Lines that do not parse or have no `cwd` count too: after the eighth, `seen` is 8 and the
    // reading ends.
    return ++seen < 8;
  });
  return cwd;
}

bool path_starts_with(const stdfs::path& path, const stdfs::path& prefix) {
  auto parts = [](const stdfs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
      std::string s = c.string();
      // Dropping empty and "." components makes "/a/./b/" equal to "/a/b". ".." is kept as it
      // stands, so it is not resolved here.
      if (!s.empty() && s != ".") out.push_back(s);
    }
    return out;
  };
  auto a = parts(path), b = parts(prefix);
  // An empty prefix matches nothing, where a plain comparison would let it match every path.
  if (b.empty() || b.size() > a.size()) return false;
  return std::equal(b.begin(), b.end(), a.begin());
}

std::vector<RecentSession> recent_sessions_in(const stdfs::path& root, const std::vector<stdfs::path>& roots,
                                              std::chrono::seconds max_age) {
  const auto now = system_clock::now();
  std::vector<stdfs::path> canon;
  // `canon[i]` belongs to `roots[i]`; the loop below relies on the two lists having the same order
  // and length.
  for (const auto& r : roots) canon.push_back(fs::canonical(r));
  std::vector<RecentSession> out;
  for (const auto& f : transcript_files(root)) {
    auto t = fs::modified_at(f);
    // A modification time in the future counts as recent. The age and id tests come first so that
    // old or unrelated files are not opened for their `cwd`.
    if (!t || (now > *t && now - *t > max_age)) continue;
    // Only real session files: the id becomes a path and an argument later.
    std::string sid = stem_text(f);
    if (!valid_session_id(sid)) continue;
    auto cwd = first_cwd(f);
    if (!cwd) continue;
    stdfs::path cwd_canon = fs::canonical(*cwd);
    for (size_t i = 0; i < roots.size(); ++i) {
      // Either form may match, so a folder recorded through a symbolic link is found under its
      // real root as well.
      if (path_starts_with(*cwd, roots[i]) || path_starts_with(cwd_canon, canon[i])) {
        out.push_back({sid, f, *cwd});
        // A session lying under two overlapping roots is listed once.
        break;
      }
    }
  }
  return out;
}

std::optional<std::string> last_session(const stdfs::path& folder) {
  auto root = claude_projects_root();
  if (!root) return std::nullopt;
  std::vector<std::pair<system_clock::time_point, stdfs::path>> files;
  for (const auto& f : transcript_files(*root)) {
    if (auto t = fs::modified_at(f)) files.emplace_back(*t, f);
  }
  // Newest first, so the loop can return at the first match without opening older files. Equal
  // times keep their listing order.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const stdfs::path want = fs::canonical(folder);
  for (const auto& [t, f] : files) {
    std::string sid = stem_text(f);
    if (!valid_session_id(sid)) continue;
    auto cwd = first_cwd(f);
    if (!cwd) continue;
    // The folder must be the same one: a session recorded in /a/b is not found for /a.
    if (fs::same_path(fs::canonical(*cwd), want)) return sid;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> transcript_last(const std::string& session_id) {
  if (!valid_session_id(session_id)) return err("bad_session_id");
  auto root = claude_projects_root();
  if (!root) return root.take_error();
  std::vector<std::string> kept;
  auto path = locate_transcript(*root, session_id);
  // A valid id without a transcript gives an empty list, not an error; a file that cannot be read
  // does the same below.
  if (!path) return kept;
  std::error_code ec;
  uint64_t len = stdfs::file_size(*path, ec);
  if (ec) len = 0;
  // The comparison guards the unsigned subtraction, which would wrap around for a file shorter
  // than the window.
  uint64_t start = len > kLastWindow ? len - kLastWindow : 0;
  auto bytes = fs::read_from(*path, start);
  if (!bytes) return kept;
  std::string decoded = text::repair_utf8(*bytes);

  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < decoded.size()) {
    size_t nl = decoded.find('\n', pos);
    if (nl == std::string::npos) {
      // A last line without a newline is kept for now; whether it is complete is decided by
      // parsing it below.
      lines.push_back(decoded.substr(pos));
      break;
    }
    std::string line = decoded.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = nl + 1;
  }
  // The window may begin inside a line.
  if (start > 0 && !lines.empty()) lines.erase(lines.begin());
  for (auto& line : lines) {
    auto j = jsonx::parse(line);
    // Drops text that is not JSON, such as a last line still being written.
    if (!j) continue;
    if (is_true(*j, "isSidechain") || is_true(*j, "isMeta")) continue;
    // The original text is kept, not a re-serialised form of the parsed value.
    kept.push_back(std::move(line));
  }
  return kept;
}

void drain_lines(std::string& buffer, std::vector<std::string>& out) {
  size_t pos = 0;
  for (;;) {
    size_t nl = buffer.find('\n', pos);
    if (nl == std::string::npos) break;
    // Repair works on a complete line only, so a multi-byte character split between two reads is
    // whole again before it is decoded. For "a\n\nb" this yields "a", skips the blank line and
    // leaves "b" in the buffer.
    std::string line = strip_line_end(text::repair_utf8(std::string_view(buffer).substr(pos, nl + 1 - pos)));
    if (!line.empty()) out.push_back(std::move(line));
    pos = nl + 1;
  }
  // Erasing once after the loop avoids shifting the rest of the buffer for each line.
  buffer.erase(0, pos);
}

Result<std::vector<std::string>> read_appended(const stdfs::path& path, TailCursor& cursor) {
  auto opened = fs::open_read(path);
  if (!opened) return err("io: " + opened.error());
  const int fd = *opened;
  struct stat st {};
  // The size is taken from the open descriptor, so it describes the same file as the bytes read
  // below even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // `errno` is saved first because close may overwrite it.
    int e = errno;
    ::close(fd);
    return err(std::string("io: ") + errno_text(e));
  }
  uint64_t len = static_cast<uint64_t>(st.st_size);
  std::vector<std::string> out;
  if (len < cursor.offset) {
    // The partial line belongs to the earlier content and would otherwise be joined to the first
    // line of the new one.
    cursor.pending.clear();
    cursor.offset = 0;
  }
  if (len == cursor.offset) {
    ::close(fd);
    return out;
  }
  size_t want = static_cast<size_t>(std::min<uint64_t>(len - cursor.offset, kMaxReadPerPass));
  std::string buf(want, '\0');
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, buf.data() + got, want - got, static_cast<off_t>(cursor.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err(std::string("io: ") + errno_text(e));
    }
    // The file became shorter after its size was taken; the bytes read so far are still used.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // The offset moves only after the whole read succeeded, so an error above loses no bytes: the
  // next call reads them again. It counts the partial line held in `pending`, which is therefore
  // not read twice.
  cursor.offset += got;
  cursor.pending.append(buf.data(), got);
  drain_lines(cursor.pending, out);
  return out;
}

void collect_jsonl(const stdfs::path& folder, std::vector<stdfs::path>& out, int depth,
                   std::vector<stdfs::path>* folders) {
  // Depths 0 to 6 are listed when the caller starts at 0, which also bounds the recursion.
  if (depth >= 7) return;
  // Recorded before the listing, so a folder with no files yet is still watched by the tail.
  if (folders) folders->push_back(folder);
  for (const auto& e : fs::list_dir(folder)) {
    if (e.is_folder()) collect_jsonl(e.path, out, depth + 1, folders);
    else if (e.path.extension() == ".jsonl") out.push_back(e.path);
  }
}

Status transcript_tail(AppState& app, TranscriptState& state, const std::string& view_id,
                       const std::string& session_id, const TailOptions& options) {
  if (!valid_session_id(session_id)) return err("bad_session_id");
  auto root = claude_projects_root();
  if (!root) return root.take_error();
  std::unique_ptr<ChangeWait> changes;
  std::string polls_because;
  if (options.notifications) {
    auto opened = ChangeWait::open();
    // Failing to open notifications is not an error: `changes` stays null, the tail polls, and its
    // thread logs the reason.
    if (opened) changes = std::move(*opened);
    else polls_because = opened.error();
  }
  auto tail = std::make_shared<Tail>();
  tail->session_id = session_id;
  tail->flag = std::make_shared<StopFlag>(std::move(changes));
  std::shared_ptr<void> replaced;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    auto it = state.tails.find(view_id);
    if (it != state.tails.end()) {
      // The new tail has no thread yet, so it is simply discarded and the running one goes on
      // undisturbed.
      if (std::static_pointer_cast<Tail>(it->second)->session_id == session_id) return Status::success();
      replaced = std::move(it->second);
      // Signalled now so the old thread can wind down while the new one starts; the wait for it
      // comes after the lock is released. Until that join returns, both may send events for this
      // view.
      std::static_pointer_cast<Tail>(replaced)->flag->set();
    }
    // The thread starts under the lock so a concurrent stop finds it joinable.
    try {
      tail->thread =
          std::thread(tail_loop, std::ref(app), view_id, session_id, *root, tail->flag, options, polls_because);
    } catch (const std::exception& e) {
      // When a tail was being replaced, its entry now holds a null handle. It must go, since a
      // later lookup would dereference it.
      state.tails.erase(view_id);
      return err(std::string("thread_failed: ") + e.what());
    }
    state.tails[view_id] = tail;
  }
  replaced.reset();  // joins the old thread outside the lock
  return Status::success();
}

void transcript_stop(TranscriptState& state, const std::string& view_id) {
  // Declared outside the locked block so that its destructor, which joins the thread, runs after
  // the lock is released.
  std::shared_ptr<void> removed;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    auto it = state.tails.find(view_id);
    if (it == state.tails.end()) return;
    removed = std::move(it->second);
    state.tails.erase(it);
    std::static_pointer_cast<Tail>(removed)->flag->set();
  }
}

TranscriptState::~TranscriptState() { end_all(); }

void TranscriptState::end_all() {
  std::map<std::string, std::shared_ptr<void>> taken;
  {
    std::lock_guard lock(mu);
    // The swap leaves the map empty and valid, so a tail can still be added afterwards and is
    // ended by a later call.
    taken.swap(tails);
  }
  taken.clear();
}

TranscriptState& transcripts(AppState& app) {
  TranscriptState& t = app.state<TranscriptState>();
  // The flag lives in the state itself, so repeated or concurrent calls register a single shutdown
  // handler.
  std::call_once(t.stop_registered, [&app, &t] { app.on_shutdown([&t] { t.end_all(); }); });
  return t;
}

// Works because a terminal's id serves as the view id of its tail.
void stop_tails_for(AppState& app, const std::string& id) { transcript_stop(transcripts(app), id); }

void dbg_log(AppState& app, const std::string& line) {
  const stdfs::path dir = app.folders().data;
  if (dir.empty()) return;
  // Covers the size check, the rename and the append together, so two threads cannot both rotate
  // the log.
  std::lock_guard<std::mutex> lock(app.state<agent::Shared>().debug_log_mu);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  const stdfs::path file = dir / "qvx-transcript-debug.log";
  // One previous generation is kept; the log never grows past twice the cap.
  if (auto size = stdfs::file_size(file, ec); !ec && size >= kDebugLogMaxBytes) {
    // Renaming replaces an existing ".1" file, and the open below then creates a fresh log.
    stdfs::rename(file, dir / "qvx-transcript-debug.log.1", ec);
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Logging is best effort: a line that cannot be written is dropped without telling the caller.
  if (fd < 0) return;
  std::string out = line + "\n";
  (void)fs::write_all(fd, out);
  ::close(fd);
}

// --- commands ---------------------------------------------------------------

Result<ordered_json> cmd_last_session(AppState& app, const CommandArgs& args) {
  auto sid = last_session(args.text("cwd"));
  return jsonx::or_null(sid);
}

Result<ordered_json> cmd_transcript_last(AppState& app, const CommandArgs& args) {
  auto lines = transcript_last(args.text("sessionId"));
  if (!lines) return lines.take_error();
  ordered_json out = ordered_json::array();
  for (auto& l : *lines) out.push_back(std::move(l));
  return out;
}

Result<ordered_json> cmd_transcript_tail(AppState& app, const CommandArgs& args) {
  // Uses the default options, so the tail waits for notifications where it can.
  QVX_TRY(transcript_tail(app, transcripts(app), args.text("id"), args.text("sessionId")));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_transcript_stop(AppState& app, const CommandArgs& args) {
  // Also succeeds when the view has no tail; otherwise it blocks until the thread has ended.
  transcript_stop(transcripts(app), args.text("id"));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_debug_log(AppState& app, const CommandArgs& args) {
  // The page sends what it saw on the agent's screen under its first line;
  // the screen itself may hold anything the user typed, so only the first
  // line and the size of the rest are kept.
  const std::string text = args.text("line");
  size_t nl = text.find('\n');
  // Without a newline `nl` is npos and the whole text is taken. Repair comes before the cut, which
  // counts characters rather than bytes.
  std::string head = text::truncate_chars(text::repair_utf8(text.substr(0, nl)), 200);
  head = strip_line_end(head);
  if (nl != std::string::npos) {
    // Counting starts at the first newline itself, so "head\na\nb" reports 2 omitted lines.
    size_t lines = static_cast<size_t>(std::count(text.begin() + static_cast<long>(nl), text.end(), '\n'));
    head += " [" + std::to_string(lines) + " screen lines omitted]";
  }
  dbg_log(app, head);
  return ordered_json(nullptr);
}

}  // namespace qvx::agent
