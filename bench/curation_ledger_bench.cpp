// The digest ledger at 50,000 keys: `ledger_offset` (one lookup) and
// `ledger_advance` (one key changed, the whole file written back) beside the
// floor of one read and strict parse of the same file, which both must do at
// least once. Prints each median and its ratio to the floor.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_state.h"
#include "curation/state.h"
#include "util/fs.h"
#include "util/json.h"
#include "timing.h"

namespace {

namespace stdfs = std::filesystem;
using qvx::bench::time_ms;

constexpr int kKeys = 50'000;

std::string sid_of(int i) { return "0000" + std::to_string(1'000'000 + i) + "-0000-4000-8000-000000000000"; }

}  // namespace

int main() {
  using namespace qvx;
  const stdfs::path ws = stdfs::temp_directory_path() / "qvx-bench" / "curation-ledger";
  stdfs::remove_all(ws);
  json ledger = json::object();
  for (int i = 0; i < kKeys; ++i) ledger[curation::ledger_key("project-" + std::to_string(i % 50), sid_of(i))] = 1000 + i;
  if (!curation::write_json_atomic(curation::ledger_path(ws), ledger.dump()).ok()) return 1;
  const auto size = stdfs::file_size(curation::ledger_path(ws));
  std::printf("ledger %s: %d keys, %.1f MB\n", curation::ledger_path(ws).c_str(), kKeys, size / 1e6);

  size_t sink = 0;
  double floor = time_ms([&] {
    auto text = fs::read_file(curation::ledger_path(ws));
    auto j = jsonx::parse(*text);
    sink += j->size();
  });
  int n = 0;
  double offset = time_ms([&] { sink += curation::ledger_offset(ws, "project-7", sid_of(n++ * 50 + 7)); });
  curation::LedgerLock lock;
  double advance = time_ms([&] {
    if (!curation::ledger_advance(lock, ws, "project-3", sid_of(n++ * 50 + 3), 99).ok()) std::abort();
  });
  std::printf("read + parse (floor)  %8.2f ms\n", floor);
  std::printf("ledger_offset         %8.2f ms  %.2fx\n", offset, offset / floor);
  std::printf("ledger_advance        %8.2f ms  %.2fx\n", advance, advance / floor);
  stdfs::remove_all(ws);
  return sink == 0 ? 1 : 0;
}
