// The single ingest worker of the desktop program: the only place in it that
// writes index databases. The watcher, the start-up scan and the rebuild
// command send it jobs; it runs them one at a time, in order, and tells the
// pages "index-updated" after each.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace qvx {
class AppState;
}  // namespace qvx

namespace qvx::qvx_index {

class Embedder;
class Extractor;

struct IngestJob {
  enum class Kind { Upsert, Delete, Rebuild, Map };
  Kind kind = Kind::Rebuild;
  std::filesystem::path workspace;
  std::filesystem::path project;
  std::filesystem::path file;  // Upsert and Delete only: '/'-separated, relative to the project
};

std::string describe(const IngestJob& job);

// Sends one job; false when the worker is gone.
using JobSender = std::function<bool(IngestJob)>;

// The application's sender, held by its AppState (state<IngestSender>()):
// empty until start-up, or a test, sets it. Senders take `mu` around each
// send.
struct IngestSender {
  std::mutex mu;
  JobSender send;
};

struct WorkerOptions {
  // The reader of files; the full extractor (real tools) when unset.
  std::shared_ptr<const Extractor> extractor;
  // Loads the embedder on the worker thread; when unset the model folder is
  // looked up (resolve_model_dir) and loaded, and without one the index is
  // keyword-only.
  std::function<std::shared_ptr<const Embedder>()> load_embedder;
  // Threads for a rebuild's text work. 0: the cores (at most four) with the
  // real extractor and embedder, one when either is injected, since an
  // injected one need not allow concurrent calls.
  size_t rebuild_threads = 0;
  // How long the queue stays empty before the worker lets go of its
  // embedder (the model's table is unmapped, its tokenizer freed); the next
  // job that embeds loads it again. Whenever the queue empties, the open
  // databases' page caches are given back too: they stay open, and the next
  // job reads its pages from the file again.
  std::chrono::milliseconds release_embedder_after = std::chrono::seconds(30);
};

// Starts the worker thread and answers its sender. The worker ends when the
// last copy of the sender is dropped: that drop waits for the job in hand
// (queued jobs are abandoned), so the application state outlives the thread.
JobSender start_ingest_worker(AppState& app, WorkerOptions opts = {});

// Loads a Model2Vec folder. Its vectors are recorded in an index as
// qvx-index records them (the one model id and the model's fingerprint), so
// the two can take turns on one index; another model in the folder's place
// rebuilds the vectors instead of mixing two models in one table.
Result<std::shared_ptr<const Embedder>> load_embedder(const std::filesystem::path& folder);

}  // namespace qvx::qvx_index
