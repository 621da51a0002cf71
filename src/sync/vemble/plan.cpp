#include "sync/vemble/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

#include "util/hash.h"
#include "sync/vemble/paths.h"
#include "sync/vemble/place.h"
#include "util/fs.h"

namespace qvx::sync::vemble {

namespace stdfs = std::filesystem;

namespace {

std::string rel_text(const stdfs::path& rel) { return fs::lossy(rel); }

// The content of one regular file, read through one descriptor so the
// metadata and the bytes belong to the same file. O_NONBLOCK keeps a file
// swapped for a pipe after the walk looked from blocking the pass.
Result<LocalFile> read_local(const stdfs::path& path, std::string rel) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return err(errno_text(e));
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  LocalFile f;
  f.rel_path = std::move(rel);
  f.hash = hash::blake3_hex(bytes);
  f.size = static_cast<uint64_t>(st.st_size);
  f.mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<int64_t>(st.st_mtim.tv_sec);
  return f;
}

bool is_held(const std::string& path, const std::vector<std::string>& held) {
  for (const auto& h : held) {
    if (path == h) return true;
    if (h.empty() || (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/'))
      return true;
  }
  return false;
}

Action plan_one(const std::string& path, const std::optional<std::string>& L,
                const std::optional<std::optional<std::string>>& S, const std::optional<std::string>& B) {
  Action a;
  a.rel_path = path;
  // `S` absent: no entry; `*S` absent: a deletion mark.
  const std::optional<std::string> s_hash = S ? *S : std::nullopt;
  const bool tombstone = S && !*S;
  auto make = [&](ActionKind k) {
    a.kind = k;
    return a;
  };
  if (L) {
    if (s_hash) {
      a.server_hash = *s_hash;
      if (*s_hash == *L) {
        if (B != s_hash) return make(ActionKind::Agree);
        a.server_hash.clear();
        return make(ActionKind::Noop);
      }
      if (B == L) return make(ActionKind::Download);
      if (B == s_hash) {
        a.base_hash = *s_hash;
        a.server_hash.clear();
        return make(ActionKind::Upload);
      }
      return make(ActionKind::Conflict);
    }
    a.server_hash.clear();
    if (!B) return make(ActionKind::Upload);
    if (*B == *L) return make(tombstone ? ActionKind::DeleteLocal : ActionKind::Upload);
    a.counts_as_conflict = true;  // edited here while the portal deleted or lost it
    return make(ActionKind::Upload);
  }
  if (s_hash) {
    a.server_hash = *s_hash;
    if (!B) return make(ActionKind::Download);
    return make(*B == *s_hash ? ActionKind::DeleteRemote : ActionKind::ConflictDelete);
  }
  return make(B ? ActionKind::DeleteLocal : ActionKind::Noop);
}

}  // namespace

Result<WalkResult> walk_project(const stdfs::path& project) {
  // A folder that is not there must not read as a folder emptied.
  auto listing = fs::read_dir(project);
  if (!listing) return listing.take_error();
  WalkResult out;
  const stdfs::path root = fs::canonical(project);
  std::optional<std::string> root_error;
  // The real folders first, each under its own name, so a link met earlier
  // can never stand in for the folder it leads to.
  struct FolderLink {
    std::string rel, target;
  };
  std::vector<FolderLink> links;
  fs::WalkOptions opts;
  opts.follow_symlinks = false;
  opts.on_unwalked = [&](const stdfs::path& rel, const std::string& why) {
    if (rel.empty()) root_error = why;
    else out.held.push_back({rel_text(rel), why});
  };
  auto list = [&](const stdfs::path& path, const std::string& rel) {
    auto f = read_local(path, rel);
    if (f) out.files.push_back(std::move(*f));
    else out.held.push_back({rel, f.error()});
  };
  fs::walk(project, opts, [&](const fs::WalkEntry& e) {
    const std::string name = e.path.filename().native();
    const std::string rel = rel_text(e.rel);
    if (!e.is_symlink) {
      if (!e.is_dir && transfer_temporary_owner(name)) out.temporaries.push_back(rel);
      if (e.is_dir ? !walk_lists_folder(name) : !walk_lists_file(name)) return fs::WalkAction::Skip;
      if (e.is_dir) return fs::WalkAction::Visit;
      if (S_ISREG(e.own.st_mode)) list(e.path, rel);
      return fs::WalkAction::Skip;
    }
    // A link is taken for what it leads to, and held (left alone by the
    // plan, so no pass writes, deletes or conflicts there) unless that is a
    // file or folder of this project the team shares: a link to ~/.ssh
    // would hand its files to every member of the team, one into .git or
    // node_modules would carry what the walk never carries.
    struct stat st {};
    if (::stat(e.path.c_str(), &st) != 0) {
      if (walk_lists_file(name)) out.held.push_back({rel, "link leading nowhere"});
      return fs::WalkAction::Skip;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (folder ? !walk_lists_folder(name) : !walk_lists_file(name)) return fs::WalkAction::Skip;
    const stdfs::path real = fs::canonical(e.path);
    if (real == root || (folder && fs::path_within(real, root / e.rel))) {
      out.held.push_back({rel, "folder already walked"});  // a loop back to a folder holding the link
      return fs::WalkAction::Skip;
    }
    if (!fs::path_within(root, real)) {
      out.held.push_back({rel, "link outside the project"});
      return fs::WalkAction::Skip;
    }
    const auto target = (folder || S_ISREG(st.st_mode)) ? shared_link_target(root, real, folder) : std::nullopt;
    if (!target) out.held.push_back({rel, "link to nothing the team shares"});
    else if (folder) links.push_back({rel, *target});
    else list(e.path, rel);
    return fs::WalkAction::Skip;
  });
  if (root_error) return err(*root_error);

  // Then each link to a folder lists that folder again under the link's
  // name, links inside it included, as far as no folder repeats on the way.
  const std::vector<LocalFile> real_files = out.files;
  const std::vector<HeldPath> real_held = out.held;
  auto below = [](const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
  };
  std::vector<std::string> on_the_way;
  std::function<void(const std::string&, const std::string&)> mirror = [&](const std::string& target,
                                                                           const std::string& as) {
    auto moved = [&](const std::string& path) { return as + path.substr(target.size()); };
    for (const auto& f : real_files)
      if (below(f.rel_path, target)) {
        LocalFile copy = f;
        copy.rel_path = moved(f.rel_path);
        out.files.push_back(std::move(copy));
      }
    for (const auto& h : real_held)
      if (below(h.rel_path, target)) out.held.push_back({moved(h.rel_path), h.reason});
    for (const auto& l : links) {
      if (!below(l.rel, target)) continue;
      if (std::find(on_the_way.begin(), on_the_way.end(), l.target) != on_the_way.end()) {
        out.held.push_back({moved(l.rel), "folder already walked"});
        continue;
      }
      on_the_way.push_back(l.target);
      mirror(l.target, moved(l.rel));
      on_the_way.pop_back();
    }
  };
  for (const auto& l : links) {
    on_the_way = {l.target};
    mirror(l.target, l.rel);
  }
  std::sort(out.files.begin(), out.files.end(),
            [](const LocalFile& a, const LocalFile& b) { return a.rel_path < b.rel_path; });
  return out;
}

ServerHashes server_hashes(const std::vector<ServerFile>& server) {
  ServerHashes out;
  for (const auto& f : server) {
    if (f.deleted) out[f.rel_path] = std::nullopt;
    else if (f.server_hash) out[f.rel_path] = *f.server_hash;
  }
  return out;
}

std::vector<Action> plan_actions(const std::map<std::string, std::string>& local, const ServerHashes& server,
                                 const std::map<std::string, std::string>& base, const std::vector<std::string>& held) {
  std::set<std::string> paths;
  for (const auto& [p, _] : local) paths.insert(p);
  for (const auto& [p, _] : server) paths.insert(p);
  for (const auto& [p, _] : base) paths.insert(p);
  std::vector<Action> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    if (!walk_lists_path(p) || is_held(p, held)) continue;
    auto find = [&p](const auto& m) -> std::optional<typename std::decay_t<decltype(m)>::mapped_type> {
      auto it = m.find(p);
      if (it == m.end()) return std::nullopt;
      return it->second;
    };
    out.push_back(plan_one(p, find(local), find(server), find(base)));
  }
  return out;
}

ExecOutcome agree_outcome(const Action& agree) {
  ExecOutcome o;
  o.upsert = std::make_pair(agree.rel_path, agree.server_hash);
  return o;
}

stdfs::path conflict_path(const stdfs::path& project, const std::string& rel_path, const std::string& server_hash) {
  const std::string prefix = server_hash.substr(0, 8);
  const size_t slash = rel_path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : rel_path.substr(0, slash);
  const std::string name = slash == std::string::npos ? rel_path : rel_path.substr(slash + 1);
  std::string copy;
  const size_t dot = name.rfind('.');
  if (name.empty()) copy = ".conflict-" + prefix;
  else if (dot == std::string::npos || dot == 0) copy = name + ".conflict-" + prefix;
  else copy = name.substr(0, dot) + ".conflict-" + prefix + "." + name.substr(dot + 1);
  return parent.empty() ? project / copy : project / parent / copy;
}

}  // namespace qvx::sync::vemble
