// A thin SQLite layer shared by the index and the shared-project base
// database: opening (WAL, read-only with a busy time-out for the search
// tools), statements with bound parameters, and the vector extension.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace qvx::qvx_index {

// Loads the vec0 library at `so` once and registers it as an automatic
// extension, so every connection opened afterwards has vec0. Must run before
// the first connection; later calls return the first one's outcome whatever
// path they name.
Status register_vec0(const std::filesystem::path& so);

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, std::vector<uint8_t>>;

class Stmt;
class CachedStmt;

class Db {
 public:
  struct Options {
    bool read_only = false;
    bool wal = true;
    int busy_timeout_ms = 5000;
  };
  static Result<std::unique_ptr<Db>> open(const std::filesystem::path& p, Options opts);
  static Result<std::unique_ptr<Db>> open(const std::filesystem::path& p) { return open(p, Options{}); }
  ~Db();

  Status exec(std::string_view sql);  // one or more statements, no parameters
  Result<Stmt> prepare(std::string_view sql);
  // A statement prepared once per connection and reused: the hot paths run
  // the same few statements per file and per chunk, and preparing them
  // anew each time costs more than running them. The handle resets the
  // statement when it goes, so it never keeps a read open; asking for a
  // statement whose handle is still alive gives a fresh one of its own.
  Result<CachedStmt> cached(std::string_view sql);
  int64_t last_insert_rowid() const;
  sqlite3* raw() { return db_; }

 private:
  struct Cache;
  explicit Db(sqlite3* db);
  sqlite3* db_;
  std::unique_ptr<Cache> cache_;
};

class Stmt {
 public:
  Stmt(Stmt&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  ~Stmt();

  // Parameters are 1-based, as in SQL.
  Stmt& bind(int i, const SqlValue& v);
  // Bytes bound in place, not copied: they must stay as they are until the
  // statement is reset or bound again.
  Stmt& bind_blob_in_place(int i, const void* data, size_t n);
  // true: a row is ready; false: done. Errors come back as Result.
  Result<bool> step();
  Status run();  // steps to completion
  // Calls `row` once per result row (read the columns from this statement).
  Status each(const std::function<void()>& row);
  void reset();

  int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  bool is_null(int col) const;

 private:
  friend class Db;
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  sqlite3_stmt* s_;
};

class CachedStmt {
 public:
  CachedStmt(CachedStmt&& o) noexcept;
  CachedStmt& operator=(CachedStmt&&) = delete;
  ~CachedStmt();
  Stmt* operator->() { return s_; }
  Stmt& operator*() { return *s_; }

 private:
  friend class Db;
  CachedStmt(Stmt* s, bool* busy) : s_(s), busy_(busy) {}
  explicit CachedStmt(Stmt own) : own_(std::move(own)), s_(&*own_) {}
  std::optional<Stmt> own_;  // set when the cached one was in use
  Stmt* s_;
  bool* busy_ = nullptr;
};

}  // namespace qvx::qvx_index
