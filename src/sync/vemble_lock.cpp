#include "sync/vemble_lock.h"

#include <map>
#include <string>

namespace qvx::sync::vemble {

namespace stdfs = std::filesystem;

namespace {

stdfs::path lock_key(const stdfs::path& project) {
  std::error_code ec;
  stdfs::path c = stdfs::canonical(project, ec);
  if (!ec) return c;
  c = project.lexically_normal();
  // "a/b/" and "a/b" name the same folder.
  if (c.has_relative_path() && c.filename().empty()) c = c.parent_path();
  return c;
}

}  // namespace

std::shared_ptr<std::mutex> vemble_lock_for(const stdfs::path& project) {
  static std::mutex map_mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::string key = lock_key(project).native();
  std::lock_guard<std::mutex> guard(map_mu);
  auto& slot = locks[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace qvx::sync::vemble
