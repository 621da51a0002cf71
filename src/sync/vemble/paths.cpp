/*
 * Judges entry names, relative paths and hash texts by their characters alone, without touching
 * the disk. A path is cut at each slash, its folders held to the folder rule and its last part to
 * the file rule, both built on one shared name check. The temporary-name parser eats a view from
 * the front, so the order of its calls is the grammar.
 */
#include "sync/vemble/paths.h"

#include <charconv>

namespace qvx::sync::vemble {

namespace {

// Rules shared by files and folders.
bool walk_lists_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Takes a run of decimal digits off the front of `s`.
std::optional<uint64_t> take_number(std::string_view& s) {
  // For an unsigned type from_chars accepts no sign and reports overflow as an error, so "-5" or a
  // number past 64 bits gives none and leaves `s` untouched.
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return n;
}

bool take(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string transfer_temporary_name(int pid, uint64_t n) {
  return ".vemble-" + std::to_string(pid) + "-" + std::to_string(n) + ".part";
}

std::optional<int> transfer_temporary_owner(std::string_view name) {
  const bool download = take(name, "..vemble-");
  if (!download && !take(name, ".vemble-")) return std::nullopt;
  const auto pid = take_number(name);
  // The upper bound keeps the cast to int below from overflowing; ".vemble-12-3.part" yields 12.
  if (!pid || *pid == 0 || *pid > 0x7fffffff || !take(name, "-") || !take_number(name) || !take(name, ".part"))
    return std::nullopt;
  if (download && !(take(name, ".") && take_number(name) && take(name, ".") && take_number(name) &&
                    take(name, ".download")))
    return std::nullopt;
  if (!name.empty()) return std::nullopt;
  return static_cast<int>(*pid);
}

bool walk_lists_folder(std::string_view name) { return walk_lists_name(name) && name != "node_modules"; }

bool walk_lists_file(std::string_view name) {
  return walk_lists_name(name) && !name.ends_with("~") && !name.ends_with(".tmp") && !name.ends_with(".swp");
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
