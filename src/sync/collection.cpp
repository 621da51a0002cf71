/*
 * Brings one collection's folder up to date with the portal. `sync_collection` finds the folder,
 * records which collection it belongs to, and stops early if the change mark is the same as last
 * time. Otherwise it fetches the cards in full, writes them, rebuilds the index, removes orphans,
 * adds the sources and finally stores the new mark. That order matters, because the stored mark is
 * what lets a later call skip the work.
 */
#include "sync/collection.h"

#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>

#include "sync/knowledge_tree.h"
#include "sync/portal.h"
#include "sync/reconcile.h"
#include "sync/writer.h"
#include "util/fs.h"
#include "util/log.h"

namespace qvx::sync {
namespace {

namespace stdfs = std::filesystem;

// The download's detail lines sit under the pass's own "[sync] " lines.
void detail(const std::string& text) { log::line("sync", "  " + text); }

// An existing folder is no error for `create_directories`, so this can be repeated on each pass.
Status make_folder(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return err(errno_text(ec));
  return {};
}

// Best effort: a failed fetch or reading counts no sources; only a failed
// write into `sources/` fails the download.
Result<uint64_t> sync_sources(const client::QuorvanceClient& client, const CollectionInfo& collection,
                              const stdfs::path& dir) {
  detail("Fetching source documents...");
  auto sources = get_sources(client, collection.id);
  if (!sources) {
    detail("Warning: could not fetch sources: " + sources.error());
    return uint64_t{0};
  }
  const stdfs::path folder = dir / "sources";
  QVX_TRY(make_folder(folder));
  for (const auto& s : *sources) {
    if (!s.content) continue;
    QVX_TRY(fs::write_in_place(folder / writer::source_file_name(s.name), *s.content));
  }
  detail("Wrote " + std::to_string(sources->size()) + " source files");
  return uint64_t{sources->size()};
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // Division rounds toward zero, so times before 1970 leave a negative remainder. At -1.5 s,
  // `secs` is -1 and `frac` is -500000000; the step turns them into -2 and 500000000, which prints
  // as 23:59:58.500.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
    // The zero-padded nine digits are cut, not rounded, and only where zeros follow: 5000000 ns is
    // "005000000" and keeps 3 digits, ".005"; 120500000 keeps 6, ".120500".
    size_t keep = frac % 1'000'000 == 0 ? 3 : frac % 1'000 == 0 ? 6 : 9;
    out += '.';
    out.append(digits, keep);
  }
  return out + "+00:00";
}

Result<CollectionSynced> sync_collection(const client::QuorvanceClient& client,
                                         const CollectionInfo& collection, const stdfs::path& team_dir,
                                         const WallClock& now) {
  auto resolved = resolve_collection_dir(team_dir, collection);
  if (!resolved) return resolved.take_error();
  const stdfs::path dir = *resolved;
  detail("Dir: " + fs::lossy(dir));
  QVX_TRY(make_folder(dir));
  // Written even when the download is then skipped, so a changed name or status still reaches the
  // folder's `.config`. The id in it is how `resolve_collection_dir` finds this folder again.
  QVX_TRY(write_collection_config(dir, collection));
  if (!needs_sync(dir, collection)) {
    detail("No changes since last sync, skipping");
    return CollectionSynced{collection.name, 0, 0};
  }

  const std::string sync_time = rfc3339_utc(now());
  detail("Fetching knowledge cards...");
  // Every card is in memory before the first is written, so a failed fetch leaves the card files
  // as they were.
  auto cards = get_all_cards(client, collection.id);
  if (!cards) return cards.take_error();
  for (const auto& card : *cards) QVX_TRY(writer::write_card_file(dir, card));

  std::vector<std::string> removed;
  const size_t local = reconcile::count_card_files(dir);
  if (local > 0 && cards->empty()) {
    detail("WARNING: serwer zwrócił 0 kart, a lokalnie jest " + std::to_string(local) +
           " — pomijam reconcile i _index.md (możliwy błąd projekcji po stronie serwera); lokalne karty zostają "
           "nietknięte");
  } else {
    QVX_TRY(writer::write_index_file(dir, collection, *cards, cards->size(), sync_time));
    // These names must agree with the ones `write_card_file` uses, or the reconcile step would
    // take fresh cards for orphans.
    std::set<std::string> expected;
    for (const auto& card : *cards) expected.insert(writer::sanitize_filename(card.knowledge_id));
    auto gone = reconcile::reconcile_directory(dir, expected);
    if (!gone) return gone.take_error();
    removed = std::move(*gone);
    detail("Wrote " + std::to_string(cards->size()) + " cards, removed " + std::to_string(removed.size()) +
           " orphans");
  }

  auto sources = sync_sources(client, collection, dir);
  if (!sources) return sources.take_error();

  // The mark stored is the one passed in, which is older than the download. If the collection
  // changes meanwhile, the server's next mark differs and `needs_sync` asks for another download.
  QVX_TRY(write_sync_state(dir, SyncStateFile{cards->size(), sync_time, collection.last_modified, *sources}));
  detail("Done: " + std::to_string(cards->size()) + " cards, " + std::to_string(*sources) + " sources synced");
  return CollectionSynced{collection.name, cards->size(), removed.size()};
}

}  // namespace qvx::sync
