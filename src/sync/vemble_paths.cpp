#include "sync/vemble_paths.h"

namespace qvx::sync::vemble {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Rules shared by files and folders.
bool walk_lists_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

bool walk_lists_folder(std::string_view name) { return walk_lists_name(name) && name != "node_modules"; }

bool walk_lists_file(std::string_view name) {
  return walk_lists_name(name) && !ends_with(name, "~") && !ends_with(name, ".tmp") && !ends_with(name, ".swp");
}

bool walk_lists_path(std::string_view rel_path) {
  for (;;) {
    const size_t slash = rel_path.find('/');
    if (slash == std::string_view::npos) return walk_lists_file(rel_path);
    if (!walk_lists_folder(rel_path.substr(0, slash))) return false;
    rel_path.remove_prefix(slash + 1);
  }
}

bool is_content_hash(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qvx::sync::vemble
