// The records of the shared-workspace API that mirrors a team project file
// by file on the portal. Request bodies are written member by member in a
// fixed order; answers are read by the rules of util/wire.h. Paths, content
// hashes and presigned URLs the server hands out are checked on reading, so
// a hostile answer cannot point a write outside the project (or into a
// hidden folder), name a conflict copy by a crafted hash, or aim a transfer
// at plain http.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx::sync::vemble {

struct ManifestFile {
  std::string rel_path;
  std::string local_hash;
  uint64_t size = 0;
  int64_t mtime = 0;
};

struct ManifestReq {
  int64_t project_id = 0;
  std::string name;
  std::optional<std::string> visibility;
  std::vector<ManifestFile> files;
};

struct ConfirmReq {
  std::string rel_path;
  std::string content_hash;
  std::optional<std::string> base_hash;
  uint64_t size = 0;
  int64_t mtime = 0;
};

struct DeleteReq {
  std::string rel_path;
  std::optional<std::string> base_hash;
};

struct ManifestProject {
  int64_t id = 0;
  std::optional<std::string> status;
  std::optional<int64_t> owner_user_id;
};

struct ServerFile {
  std::string rel_path;
  std::optional<std::string> server_hash;
  bool deleted = false;
  std::optional<std::string> get_url;
  std::optional<std::string> put_url;
  std::optional<std::string> blob_key;
};

struct ManifestResp {
  ManifestProject project;
  std::vector<ServerFile> server;
  // The curation return record, kept as sent; its own reader interprets it.
  std::optional<json> curation;
  // Entries refused one by one, left out of `server` while the rest of the
  // answer stands: a path the walk would never list, a `serverHash` that is
  // not 64 lower-case hex digits, a transfer address that is not allowed.
  // Each is named as "{relPath}: {reason}" (never with its address).
  std::vector<std::string> errors;
  // The refused paths that the walk does list: the plan must leave them
  // alone this pass rather than take the missing entry for a deletion.
  std::vector<std::string> held;
};

// `newHash` must be a content hash (64 lower-case hex digits).
struct ConfirmOkBody {
  std::string new_hash;
};

// The 409 answers to a confirmation and to a deletion share this shape; a
// `serverHash` that is present must be a content hash.
struct ConflictBody {
  std::optional<std::string> server_hash;
};
using ConfirmConflictBody = ConflictBody;
using DeleteConflictBody = ConflictBody;

struct CreatedProject {
  int64_t id = 0;
  std::string name;
};

struct CreateProjectBody {
  CreatedProject project;
};

struct RemoteProject {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> status;
  int64_t file_count = 0;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> visibility;
  std::optional<int64_t> owner_user_id;
};

struct RemoteProjectsBody {
  std::vector<RemoteProject> projects;
};

ordered_json to_json(const ManifestFile& f);
ordered_json to_json(const ManifestReq& r);  // no "visibility" member when absent
ordered_json to_json(const ConfirmReq& r);   // "baseHash" always, null when absent
ordered_json to_json(const DeleteReq& r);    // likewise
ordered_json to_json(const RemoteProject& p);

Result<ManifestResp> read_manifest_resp(std::string_view body);
Result<ConfirmOkBody> read_confirm_ok(std::string_view body);
Result<ConflictBody> read_conflict(std::string_view body);
Result<CreateProjectBody> read_create_project(std::string_view body);
Result<RemoteProjectsBody> read_remote_projects(std::string_view body);

}  // namespace qvx::sync::vemble
