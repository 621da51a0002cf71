#include "qvx_index/worker.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app_state.h"
#include "event_names.h"
#include "qvx_index/embed.h"
#include "qvx_index/extract.h"
#include "qvx_index/ingest.h"
#include "qvx_index/map.h"
#include "qvx_index/database.h"
#include "util/fs.h"
#include "util/log.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

std::string describe(const IngestJob& job) {
  switch (job.kind) {
    case IngestJob::Kind::Upsert: return "upsert " + fs::lossy(job.file);
    case IngestJob::Kind::Delete: return "delete " + fs::lossy(job.file);
    case IngestJob::Kind::Rebuild: return "rebuild " + fs::lossy(job.project);
    case IngestJob::Kind::Map: return "map " + fs::lossy(job.project);
  }
  return "job";
}

namespace {

// An unbounded queue with one reader. Closing it wakes the reader, which
// abandons what is still queued.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<IngestJob> jobs;
  bool closed = false;
  bool finished = false;  // the worker thread has left its loop
  std::condition_variable finished_cv;

  bool send(IngestJob j) {
    std::lock_guard<std::mutex> lock(mu);
    if (closed || finished) return false;
    jobs.push_back(std::move(j));
    cv.notify_one();
    return true;
  }
  // Whether nothing is queued and the channel is open.
  bool idle() {
    std::lock_guard<std::mutex> lock(mu);
    return !closed && jobs.empty();
  }
  // Waits until a job is queued, the channel closes or `until` passes;
  // false once it is closed.
  bool wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_until(lock, until, [&] { return closed || !jobs.empty(); });
    return !closed;
  }
  std::optional<IngestJob> receive() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return closed || !jobs.empty(); });
    if (closed) return std::nullopt;
    IngestJob j = std::move(jobs.front());
    jobs.pop_front();
    return j;
  }
};

// Held by every copy of the sender; the last one gone closes the channel
// and waits for the worker to finish its job in hand.
struct SenderToken {
  explicit SenderToken(std::shared_ptr<Channel> c) : ch(std::move(c)) {}
  SenderToken(const SenderToken&) = delete;
  SenderToken& operator=(const SenderToken&) = delete;
  std::shared_ptr<Channel> ch;
  ~SenderToken() { close_and_wait(*ch); }
  // Closes the channel and waits for the worker to leave its loop; after
  // that the worker thread touches nothing but its own records. Safe to
  // call more than once.
  static void close_and_wait(Channel& c) {
    std::unique_lock<std::mutex> lock(c.mu);
    c.closed = true;
    c.cv.notify_all();
    c.finished_cv.wait(lock, [&] { return c.finished; });
  }
};

std::shared_ptr<const Embedder> default_embedder() {
  auto dir = resolve_model_dir();
  if (!dir) return nullptr;
  auto e = load_embedder(*dir);
  if (!e) {
    log::line("ingest", "embedder load failed (" + e.error() + ") → keyword-only");
    return nullptr;
  }
  log::line("ingest", "semantic embedder loaded from " + fs::lossy(*dir));
  return *e;
}

struct Connection {
  Conn db;
  std::optional<FileId> id;  // the database file the connection was opened on
  bool model_checked = false;  // ensure_embed_model ran with the embedder held now
};

// Freed heap goes back to the system: what the caches and the model's
// tables held would otherwise stay resident in the allocator's arenas.
void return_free_heap() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

class Worker {
 public:
  Worker(AppState& app, std::shared_ptr<Channel> ch, WorkerOptions opts)
      : app_(app), ch_(std::move(ch)), opts_(std::move(opts)) {}

  size_t rebuild_threads() const {
    if (opts_.rebuild_threads) return opts_.rebuild_threads;
    return opts_.extractor || opts_.load_embedder ? 1 : default_ingest_threads();
  }

  void run() {
    extractor_ = opts_.extractor ? opts_.extractor : std::make_shared<FullExtractor>();
    for (;;) {
      if (embedder_ && ch_->idle()) {
        if (!ch_->wait_until(std::chrono::steady_clock::now() + opts_.release_embedder_after)) break;
        if (ch_->idle()) release_embedder();
      }
      auto job = ch_->receive();
      if (!job) break;
      handle(*job);
      if (ch_->idle()) release_caches();
    }
    conns_.clear();
    embedder_.reset();
    std::lock_guard<std::mutex> lock(ch_->mu);
    ch_->finished = true;
    ch_->finished_cv.notify_all();
  }

 private:
  // The project's connection, reopened when the database file was deleted
  // or replaced since (a trashed project, a database restored by hand):
  // writing through the old handle would go to an unlinked file.
  Connection* connection(const IngestJob& job) {
    const stdfs::path db_path = project_index_db(job.project);
    auto it = conns_.find(job.project);
    if (it != conns_.end() && it->second.id && file_id(db_path) == it->second.id) return &it->second;
    if (it != conns_.end()) conns_.erase(it);

    auto opened = open_db_for(job.workspace, job.project);
    if (!opened) {
      log::line("ingest", "open_db " + fs::lossy(job.project) + ": " + opened.error());
      return nullptr;
    }
    Connection& c = conns_[job.project] = Connection{std::move(*opened), file_id(db_path)};
    return &c;
  }

  // The embedder, loaded for the first job after the start or after a
  // release. Without a model (or when it failed to load) the worker stays
  // keyword-only and does not try again.
  void load_embedder_once() {
    if (embedder_tried_) return;
    embedder_tried_ = true;
    embedder_ = opts_.load_embedder ? opts_.load_embedder() : default_embedder();
    for (auto& [project, c] : conns_) c.model_checked = false;
  }

  void release_embedder() {
    embedder_.reset();
    log::line("ingest", "embedder released while idle; the next job loads it again");
    embedder_tried_ = false;
    return_free_heap();
  }

  // The connections stay open; what their page caches hold is read from
  // the file again by the next job.
  void release_caches() {
    for (auto& [project, c] : conns_) sqlite3_db_release_memory(c.db->raw());
    return_free_heap();
  }

  // The embedder's model recorded in the database before the first write
  // through this connection with it.
  void check_model(Connection& c, const IngestJob& job) {
    if (!embedder_ || c.model_checked) return;
    c.model_checked = true;
    auto m = ensure_embed_model(*c.db, embedder_->model_id(), embedder_->fingerprint());
    if (!m) log::line("ingest", "ensure_embed_model " + fs::lossy(job.project) + ": " + m.error());
  }

  Status run_job(Db& db, const IngestJob& job) {
    const std::string rel = fs::lossy(job.file);
    switch (job.kind) {
      case IngestJob::Kind::Upsert: {
        auto r = ingest_file(db, job.project, rel, *extractor_, embedder_.get());
        if (!r) return r.take_error();
        return {};
      }
      case IngestJob::Kind::Delete: return delete_file(db, rel);
      case IngestJob::Kind::Rebuild: {
        auto stats = rebuild(db, job.project, *extractor_, embedder_.get(), rebuild_threads());
        if (!stats) return stats.take_error();
        for (const auto& f : stats->failures) log::line("ingest", fs::lossy(job.project) + ": " + f);
        auto map = generate_index(db, job.project);
        if (!map) return map.take_error();
        return {};
      }
      case IngestJob::Kind::Map: {
        auto map = generate_index(db, job.project);
        if (!map) return map.take_error();
        return {};
      }
    }
    return {};
  }

  void handle(const IngestJob& job) {
    // A project moved to the trash takes its database folder along; a job
    // still queued for it must not create a fresh database there.
    if (!fs::is_dir(job.project)) {
      conns_.erase(job.project);
      log::line("ingest", "project gone, job dropped: " + describe(job));
      return;
    }
    if (job.kind == IngestJob::Kind::Upsert || job.kind == IngestJob::Kind::Rebuild) load_embedder_once();
    Connection* c = connection(job);
    if (!c) return;  // reported; the next job for the project tries again
    check_model(*c, job);
    if (auto r = run_job(*c->db, job); !r) log::line("ingest", r.error());
    app_.events().emit(event_names::kIndexUpdated, json{{"project", fs::lossy(job.project)}});
  }

  AppState& app_;
  std::shared_ptr<Channel> ch_;
  WorkerOptions opts_;
  std::shared_ptr<const Extractor> extractor_;
  std::shared_ptr<const Embedder> embedder_;
  bool embedder_tried_ = false;
  std::map<stdfs::path, Connection> conns_;  // paths compare component by component
};

}  // namespace

Result<std::shared_ptr<const Embedder>> load_embedder(const stdfs::path& folder) {
  auto model = Model2VecEmbedder::load(folder);
  if (!model) return model.take_error();
  return std::shared_ptr<const Embedder>(std::move(*model));
}

JobSender start_ingest_worker(AppState& app, WorkerOptions opts) {
  auto ch = std::make_shared<Channel>();
  auto worker = std::make_shared<Worker>(app, ch, std::move(opts));
  std::thread([worker] { worker->run(); }).detach();
  // The application's shutdown ends the worker even while some copy of the
  // sender is still held (a test's, a command's in flight).
  app.on_shutdown([ch] { SenderToken::close_and_wait(*ch); });
  auto token = std::make_shared<SenderToken>(ch);
  return [token](IngestJob j) { return token->ch->send(std::move(j)); };
}

}  // namespace qvx::qvx_index
