// qvx-vemble-pass PROJECT PORTAL_URL TEAM STEP N
//
// One pass of the team-project sync over PROJECT against the (fake) portal
// at PORTAL_URL for team TEAM, killed with SIGKILL the N-th time (from 0)
// it reaches STEP: "staged", "sent" or "trash" (ExecContext::at_step),
// "done" (an action done, its base row not written yet), "any" of them, or
// "base": the N-th write, truncation or sync of a file of the base database
// (its main file or its log), an even N before that call and an odd one
// half-way through a write (half the bytes on disk). A pass that never gets
// there ends by itself: exit 0 when it reported no error, 1 otherwise. The
// settings and base folders come from the environment (HOME,
// XDG_CONFIG_HOME), as in the program. A real kill leaves what an
// in-process stop cannot: an unclosed base with its log, a half-written
// page of it, and transfer files of a process that is gone.
#include <signal.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sync/vemble/portal.h"
#include "sync/vemble/pass.h"

namespace {

// ---- a file layer over SQLite's own that kills at the chosen base call ----

int g_base_left = -1;  // base calls still allowed; -1: none is counted
bool g_half = false;   // the kill comes half-way through a write
sqlite3_vfs* g_real_vfs = nullptr;
sqlite3_vfs g_vfs;

struct KillFile {
  sqlite3_file base;
  sqlite3_file* real;  // the real layer's file, right after this struct
  bool watched;        // a file of the base database
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<KillFile*>(f)->real; }

// Counts a call on a watched file; true when it is the one to die at.
bool reached(sqlite3_file* f) {
  if (!reinterpret_cast<KillFile*>(f)->watched || g_base_left < 0) return false;
  return g_base_left-- == 0;
}

int k_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int k_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return real_of(f)->pMethods->xRead(real_of(f), buf, n, off);
}
int k_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (reached(f)) {
    if (g_half && n > 1) real_of(f)->pMethods->xWrite(real_of(f), buf, n / 2, off);
    ::raise(SIGKILL);
  }
  return real_of(f)->pMethods->xWrite(real_of(f), buf, n, off);
}
int k_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (reached(f)) ::raise(SIGKILL);
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int k_sync(sqlite3_file* f, int flags) {
  if (reached(f)) ::raise(SIGKILL);
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int k_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int k_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int k_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int k_check(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int k_control(sqlite3_file* f, int op, void* arg) { return real_of(f)->pMethods->xFileControl(real_of(f), op, arg); }
int k_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int k_caps(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int k_shm_map(sqlite3_file* f, int pg, int sz, int extend, void volatile** out) {
  const sqlite3_io_methods* m = real_of(f)->pMethods;
  return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(real_of(f), pg, sz, extend, out) : SQLITE_IOERR;
}
int k_shm_lock(sqlite3_file* f, int off, int n, int flags) {
  const sqlite3_io_methods* m = real_of(f)->pMethods;
  return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(real_of(f), off, n, flags) : SQLITE_IOERR;
}
void k_shm_barrier(sqlite3_file* f) {
  const sqlite3_io_methods* m = real_of(f)->pMethods;
  if (m->iVersion >= 2 && m->xShmBarrier) m->xShmBarrier(real_of(f));
}
int k_shm_unmap(sqlite3_file* f, int del) {
  const sqlite3_io_methods* m = real_of(f)->pMethods;
  return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(real_of(f), del) : SQLITE_OK;
}
int k_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  const sqlite3_io_methods* m = real_of(f)->pMethods;
  if (m->iVersion >= 3 && m->xFetch) return m->xFetch(real_of(f), off, n, out);
  *out = nullptr;
  return SQLITE_OK;
}
int k_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  const sqlite3_io_methods* m = real_of(f)->pMethods;
  return m->iVersion >= 3 && m->xUnfetch ? m->xUnfetch(real_of(f), off, p) : SQLITE_OK;
}

const sqlite3_io_methods kKillMethods = {
    3,        k_close,     k_read,         k_write,     k_truncate, k_sync,   k_size,   k_lock, k_unlock, k_check,
    k_control, k_sector,   k_caps,         k_shm_map,   k_shm_lock, k_shm_barrier, k_shm_unmap, k_fetch, k_unfetch,
};

int k_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* k = reinterpret_cast<KillFile*>(f);
  k->real = reinterpret_cast<sqlite3_file*>(k + 1);
  k->watched = name && std::strstr(name, "vemble.db") != nullptr;
  k->base.pMethods = nullptr;
  const int rc = g_real_vfs->xOpen(g_real_vfs, name, k->real, flags, out_flags);
  if (k->real->pMethods) k->base.pMethods = &kKillMethods;
  return rc;
}

// Every other call goes straight to the real layer.
void install_base_kill(int at) {
  g_real_vfs = sqlite3_vfs_find(nullptr);
  g_vfs = *g_real_vfs;
  g_vfs.zName = "qvx-kill";
  g_vfs.szOsFile = static_cast<int>(sizeof(KillFile)) + g_real_vfs->szOsFile;
  g_vfs.xOpen = k_open;
  g_vfs.pAppData = nullptr;
  g_vfs.pNext = nullptr;
  g_vfs.xDelete = [](sqlite3_vfs*, const char* n, int sync) { return g_real_vfs->xDelete(g_real_vfs, n, sync); };
  g_vfs.xAccess = [](sqlite3_vfs*, const char* n, int f, int* out) { return g_real_vfs->xAccess(g_real_vfs, n, f, out); };
  g_vfs.xFullPathname = [](sqlite3_vfs*, const char* n, int len, char* out) {
    return g_real_vfs->xFullPathname(g_real_vfs, n, len, out);
  };
  g_base_left = at;
  g_half = at % 2 == 1;
  sqlite3_vfs_register(&g_vfs, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: qvx-vemble-pass PROJECT PORTAL_URL TEAM STEP N\n");
    return 2;
  }
  const std::string step = argv[4];
  int left = std::atoi(argv[5]);
  if (step == "base") install_base_kill(left);
  auto reach = [&](std::string_view at) {
    if ((at == step || step == "any") && left-- == 0) ::raise(SIGKILL);
  };
  qvx::http::Options quick = qvx::sync::client::default_options();
  quick.total_timeout = std::chrono::milliseconds(3000);
  quick.connect_timeout = std::chrono::milliseconds(1000);
  auto client = qvx::sync::vemble::TeamPortal::create(argv[2], "tok", std::atoll(argv[3]), quick);
  if (!client.ok()) return 2;
  qvx::sync::vemble::PassOptions o;
  o.at_step = [&](std::string_view at, const std::string&) -> qvx::Status {
    reach(at);
    return {};
  };
  o.before_base_write = [&](const std::string&) -> qvx::Status {
    reach("done");
    return {};
  };
  auto report = qvx::sync::vemble::sync_project(*client, argv[1], std::atoll(argv[3]), o);
  if (!report.ok()) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  for (const auto& e : report->errors) std::fprintf(stderr, "%s\n", e.c_str());
  return report->errors.empty() ? 0 : 1;
}
