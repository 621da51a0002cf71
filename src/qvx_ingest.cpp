#include "qvx_ingest.h"

#include "util/fs.h"

namespace qvx::qvx_ingest {

std::string describe(const IngestJob& job) {
  switch (job.kind) {
    case IngestJob::Kind::Upsert: return "upsert " + fs::lossy(job.file);
    case IngestJob::Kind::Delete: return "delete " + fs::lossy(job.file);
    case IngestJob::Kind::Rebuild: return "rebuild " + fs::lossy(job.project);
    case IngestJob::Kind::Map: return "map " + fs::lossy(job.project);
  }
  return "job";
}

}  // namespace qvx::qvx_ingest
