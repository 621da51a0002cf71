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

// Loads vec0.so (beside the executable, or $QVX_VEC0_PATH) once and
// registers it as an automatic extension, so every connection opened
// afterwards has vec0. Must run before the first connection.
Status register_vec0();

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, std::vector<uint8_t>>;

class Stmt;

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
  int64_t last_insert_rowid() const;
  sqlite3* raw() { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

class Stmt {
 public:
  Stmt(Stmt&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  ~Stmt();

  // Parameters are 1-based, as in SQL.
  Stmt& bind(int i, const SqlValue& v);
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

}  // namespace qvx::qvx_index
