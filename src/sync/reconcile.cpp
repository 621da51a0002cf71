#include "sync/reconcile.h"

#include <cerrno>
#include <unistd.h>

#include "util/fs.h"

namespace qvx::sync::reconcile {
namespace {

bool is_card_file(const fs::DirEntry& e) { return e.is_file() && is_card_file_name(fs::lossy(e.path.filename())); }

}  // namespace

bool is_card_file_name(std::string_view name) {
  return name.size() >= 3 && name.front() != '.' && name != "_index.md" && name.ends_with(".md");
}

size_t count_card_files(const std::filesystem::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::list_dir(dir))
    if (is_card_file(e)) ++n;
  return n;
}

Result<std::vector<std::string>> reconcile_directory(const std::filesystem::path& dir,
                                                     const std::set<std::string>& expected) {
  auto entries = fs::read_dir(dir);
  if (!entries) return entries.take_error();
  std::vector<std::string> removed;
  for (const auto& e : *entries) {
    if (!is_card_file(e)) continue;
    const std::string name = e.name();
    if (expected.count(name.substr(0, name.size() - 3))) continue;
    if (::unlink(e.path.c_str()) != 0) return err(errno_text(errno));
    removed.push_back(name);
  }
  return removed;
}

}  // namespace qvx::sync::reconcile
