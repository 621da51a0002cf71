#include "util/sqlite.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "util/fs.h"
#include "util/fs_read.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

Status register_vec0(const stdfs::path& so) {
  static std::once_flag once;
  static std::string error;
  std::call_once(once, [&so] {
    void* h = ::dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      error = std::string("vec0 not loaded: ") + ::dlerror();
      return;
    }
    void* init = ::dlsym(h, "sqlite3_vec_init");
    if (!init) {
      error = "vec0 not loaded: sqlite3_vec_init missing in " + so.string();
      return;
    }
    // The extension receives our API routines from the automatic-extension
    // call, so it works against this statically linked SQLite.
    if (sqlite3_auto_extension(reinterpret_cast<void (*)()>(init)) != SQLITE_OK) error = "vec0 not registered";
  });
  if (!error.empty()) return err(error);
  return {};
}

Result<std::unique_ptr<Db>> Db::open(const stdfs::path& p, Options opts) {
  sqlite3* db = nullptr;
  int flags = opts.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  flags |= SQLITE_OPEN_NOMUTEX;
  // SQLite opens the file blocking: a FIFO in its place would hold the
  // program for ever, so what is there is checked first (a new database is
  // created by SQLite itself).
  if (const std::string& name = p.native(); !name.empty() && name != ":memory:" && !name.starts_with("file:")) {
    struct stat st {};
    if (opts.read_only || ::stat(p.c_str(), &st) == 0)
      if (auto ok = fs::check_regular(p); !ok) return err(fs::lossy(p) + ": " + ok.error());
  }
  int rc = sqlite3_open_v2(p.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string m = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return err(m);
  }
  std::unique_ptr<Db> out(new Db(db));
  sqlite3_busy_timeout(db, opts.busy_timeout_ms);
  if (opts.wal && !opts.read_only) QVX_TRY(out->exec("PRAGMA journal_mode=WAL;"));
  return out;
}

struct Db::Cache {
  struct Entry {
    Stmt stmt;
    bool busy = false;
  };
  std::unordered_map<std::string, std::unique_ptr<Entry>> by_sql;
};

Db::Db(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

Db::~Db() {
  cache_.reset();  // statements first, so the close is not deferred
  sqlite3_close_v2(db_);
}

Result<CachedStmt> Db::cached(std::string_view sql) {
  auto it = cache_->by_sql.find(std::string(sql));
  if (it == cache_->by_sql.end()) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK)
      return err(sqlite3_errmsg(db_));
    it = cache_->by_sql.emplace(std::string(sql), std::make_unique<Cache::Entry>(Cache::Entry{Stmt(s)})).first;
  }
  Cache::Entry& e = *it->second;
  if (e.busy) {
    auto fresh = prepare(sql);
    if (!fresh) return fresh.take_error();
    return CachedStmt(std::move(*fresh));
  }
  e.busy = true;
  return CachedStmt(&e.stmt, &e.busy);
}

CachedStmt::CachedStmt(CachedStmt&& o) noexcept : own_(std::move(o.own_)), s_(own_ ? &*own_ : o.s_), busy_(o.busy_) {
  o.s_ = nullptr;
  o.busy_ = nullptr;
}

CachedStmt::~CachedStmt() {
  if (!busy_) return;  // moved from, or a fresh statement that finalizes itself
  s_->reset();
  *busy_ = false;
}

Status Db::exec(std::string_view sql) {
  char* msg = nullptr;
  std::string s(sql);
  if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return err(m);
  }
  return {};
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    return err(sqlite3_errmsg(db_));
  return Stmt(s);
}

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(s_);
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() { sqlite3_finalize(s_); }

Stmt& Stmt::bind(int i, const SqlValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) sqlite3_bind_null(s_, i);
        else if constexpr (std::is_same_v<T, int64_t>) sqlite3_bind_int64(s_, i, x);
        else if constexpr (std::is_same_v<T, double>) sqlite3_bind_double(s_, i, x);
        else if constexpr (std::is_same_v<T, std::string>)
          sqlite3_bind_text(s_, i, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
        else sqlite3_bind_blob(s_, i, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
      },
      v);
  return *this;
}

Stmt& Stmt::bind_blob_in_place(int i, const void* data, size_t n) {
  sqlite3_bind_blob64(s_, i, data, static_cast<sqlite3_uint64>(n), SQLITE_STATIC);
  return *this;
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(sqlite3_errmsg(sqlite3_db_handle(s_)));
}

Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return r.take_error();
    if (!*r) return {};
  }
}

Status Stmt::each(const std::function<void()>& row) {
  for (;;) {
    auto r = step();
    if (!r) return r.take_error();
    if (!*r) return {};
    row();
  }
}

void Stmt::reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

int64_t Stmt::int64(int col) const { return sqlite3_column_int64(s_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(s_, col); }
std::string Stmt::text(int col) const {
  const unsigned char* t = sqlite3_column_text(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}
bool Stmt::is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

}  // namespace qvx::qvx_index
