// The workspace's journal.md on disk, read and replaced under the history
// lock, for every writer of journal entries (the journal proposals and the
// digest's journal decisions).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "util/result.h"

namespace qvx::memory {

// journal.md of the workspace under the history lock, held for the life of
// the object.
class JournalHold {
 public:
  JournalHold(AppState& app, std::filesystem::path workspace);
  JournalHold(const JournalHold&) = delete;
  JournalHold& operator=(const JournalHold&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // The journal's text; none when there is no journal.md. Any other read
  // failure is the system's error text: a journal that exists but cannot
  // be read must never be replaced by a fresh one.
  Result<std::optional<std::string>> read() const;
  // Replaces journal.md through the atomic writer, with a history version
  // of the content before and after (a failed snapshot is ignored).
  Status write_journal(std::string_view text);
  // Puts back what `read` gave: that text, or no journal.md at all.
  Status put_back(const std::optional<std::string>& before);

 private:
  AppState& app_;
  std::filesystem::path root_, file_;
  std::unique_lock<std::mutex> held_;
};

}  // namespace qvx::memory
