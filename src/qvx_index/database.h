// The per-project knowledge index database, knowledge.db: where it lives,
// how it is opened, its schema and migration, the key/value meta table and
// the vector table. Writers (the ingest worker, qvx-index) and readers (the
// index commands, the search tools) all open it through here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/sqlite.h"
#include "util/result.h"

namespace qvx::qvx_index {

using Conn = std::unique_ptr<Db>;

// Where vec0.so is: $QVX_VEC0_PATH when set, else the program's own (see
// platform::ProgramFiles). register_vec0 takes this.
std::filesystem::path vec0_library();

// dbpath::project_db_dir(project) / "index" / "knowledge.db".
std::filesystem::path project_index_db(const std::filesystem::path& project);

// Opens (creating when missing) the database read-write with a 5 s busy
// time-out, WAL, the schema and the migration.
Result<Conn> open_db(const std::filesystem::path& db);

// open_db on the project's database, then ensure_identity.
Result<Conn> open_db_for(const std::filesystem::path& workspace, const std::filesystem::path& project);

// Read-only, never creating the file; a 2 s busy time-out. A missing file
// gives "index db not found: {path}".
Result<Conn> open_db_reader(const std::filesystem::path& db);

// Brings an older schema up to the current level; run by open_db.
Status migrate(Db& db);

// None when the key is missing, NULL, or the query fails.
std::optional<std::string> meta_get(Db& db, std::string_view key);
Status meta_set(Db& db, std::string_view key, std::string_view value);

// Writes workspace_id and project_id once; later calls keep them.
Status ensure_identity(Db& db, const std::filesystem::path& workspace,
                       const std::filesystem::path& project);

// Creates chunks_vec (float[dim], cosine) and its delete trigger when
// missing, then records embed_model_dim.
Status ensure_vec_table(Db& db, uint64_t dim);

// Records the model whose vectors chunks_vec holds: meta embed_model_id and,
// when given, embed_model_fingerprint (see model_fingerprint in embed.h). A
// different model than the recorded one drops chunks_vec (the caller
// recreates and refills it) and answers true: another id, or another
// fingerprint than a recorded one. An index recorded without a fingerprint
// holds the same model while its table has the fingerprint's vector length;
// one recorded as "{folder}@{fingerprint}" (as the desktop program once
// wrote the id) holds the model of that fingerprint.
Result<bool> ensure_embed_model(Db& db, std::string_view model_id, std::string_view fingerprint = {});

// Whether a table (or view) of that name exists.
bool has_table(Db& db, std::string_view name);

// BLAKE3 as 64 lower-case hex digits.
std::string blake3_hex(std::string_view bytes);

// Seconds since the Unix epoch; 0 before it.
int64_t now_secs();

// Registers vec0 for every later connection, once per process. Without the
// extension the index still works keyword-only, so a failure is logged once
// and not fatal.
void register_vec();

// Identity of a database file on disk, so a holder of an open connection
// can tell that the file was deleted or replaced under it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::filesystem::path& p);

}  // namespace qvx::qvx_index
