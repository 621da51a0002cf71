/*
 * Reads, replaces or removes a workspace's journal.md while holding the history mutex from
 * construction to destruction. A caller that reads, edits and writes through one object therefore
 * keeps out other holders of that mutex in between.
 */
#include "memory/journal_file.h"

#include <system_error>

#include "util/clock.h"
#include "util/fs.h"
#include "workspace/history.h"

namespace qvx::memory {

namespace stdfs = std::filesystem;

JournalHold::JournalHold(AppState& app, stdfs::path workspace)
    : app_(app),
      root_(std::move(workspace)),
      file_(root_ / "journal.md"),
      held_(app.state<history::HistoryLock>().mu) {}

Result<std::optional<std::string>> JournalHold::read() const {
  auto text = fs::read_file(file_);
  if (text) return std::optional<std::string>(std::move(*text));
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as an existing journal
  // and gives the read error.
  const auto st = stdfs::symlink_status(file_, ec);
  if (ec || !stdfs::exists(st)) return std::optional<std::string>();
  return text.take_error();
}

Status JournalHold::write_journal(std::string_view text) {
  (void)history::snapshot(root_, file_, app_.clock().now_unix());
  auto target = fs::write_target(root_, file_);  // a linked journal stays a link
  if (!target) return target.take_error();
  QVX_TRY(fs::write_atomic(*target, text));
  (void)history::snapshot(root_, file_, app_.clock().now_unix());
  return {};
}

Status JournalHold::put_back(const std::optional<std::string>& before) {
  if (before) return write_journal(*before);
  std::error_code ec;
  // Removing a file that is already absent sets no error, so this still succeeds.
  stdfs::remove(file_, ec);
  if (ec) return err(errno_text(ec));
  return {};
}

}  // namespace qvx::memory
