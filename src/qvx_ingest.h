// Jobs for the single ingest worker of the knowledge index. The watcher, the
// start-up scan and the rebuild command send them; the worker lands with the
// index.
#pragma once

#include <filesystem>
#include <string>

namespace qvx::qvx_ingest {

struct IngestJob {
  enum class Kind { Upsert, Delete, Rebuild, Map };
  Kind kind = Kind::Rebuild;
  std::filesystem::path workspace;
  std::filesystem::path project;
  std::filesystem::path file;  // Upsert and Delete only
};

std::string describe(const IngestJob& job);

}  // namespace qvx::qvx_ingest
