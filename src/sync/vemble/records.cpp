/*
 * Turns sync records into JSON request bodies and portal answers back into records, holding no
 * state between calls. Bad content is handled at two levels. In a manifest answer, a `server`
 * entry with an unacceptable path, hash or transfer address is set aside with a reason and its
 * neighbours are kept. In confirmation and conflict answers a malformed hash throws inside the
 * decoder, so no record comes out of that body.
 */
#include "sync/vemble/records.h"

#include "sync/client/client.h"
#include "sync/vemble/paths.h"
#include "util/wire.h"

namespace qvx::sync::vemble {
namespace {

// One `server` entry as read, with the reason it is refused, if it is.
struct ServerEntry {
  ServerFile file;
  std::optional<std::string> refusal;
};

ServerEntry server_entry_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  ServerEntry e;
  ServerFile& f = e.file;
  f.rel_path = o.req_str("relPath");
  f.server_hash = o.opt_str("serverHash");
  f.deleted = o.def_bool("deleted", false);
  f.get_url = o.opt_str("getUrl");
  f.put_url = o.opt_str("putUrl");
  f.blob_key = o.opt_str("blobKey");
  // The first failing test gives the only reason, and the path goes first because the other two
  // reasons are reported against it. An absent hash or address passes. For example, "docs/plan.md"
  // with serverHash "abc" is refused as "invalid server hash", and its addresses are not looked
  // at.
  if (!vemble::walk_lists_path(f.rel_path))
    e.refusal = "unsafe path";
  else if (f.server_hash && !vemble::is_content_hash(*f.server_hash))
    e.refusal = "invalid server hash";
  else if ((f.get_url && !client::valid_presigned_url(*f.get_url)) ||
           (f.put_url && !client::valid_presigned_url(*f.put_url)))
    e.refusal = "refused transfer URL";
  return e;
}

// A hash the server answers for one path: a crafted value ("/../../x")
// would otherwise name a conflict copy outside the project.
const std::string& checked_hash(const std::string& h, const char* key) {
  if (!vemble::is_content_hash(h)) throw wire::Bad("invalid value for `" + std::string(key) + "`: not a content hash");
  return h;
}

// An absent `fileCount` reads as 0 and an absent `status` stays empty; own_unbound_project in
// share.cpp then counts such a project as empty and not "moved".
RemoteProject remote_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  RemoteProject p;
  p.id = o.req_i64("id");
  p.name = o.req_str("name");
  p.status = o.opt_str("status");
  p.file_count = o.def_i64("fileCount", 0);
  p.last_sync_at = o.opt_str("lastSyncAt");
  p.visibility = o.opt_str("visibility");
  p.owner_user_id = o.opt_i64("ownerUserId");
  return p;
}

}  // namespace

ordered_json to_json(const ManifestFile& f) {
  ordered_json j;
  j["relPath"] = f.rel_path;
  j["localHash"] = f.local_hash;
  j["size"] = f.size;
  j["mtime"] = f.mtime;
  return j;
}

ordered_json to_json(const ManifestReq& r) {
  ordered_json j;
  j["projectId"] = r.project_id;
  j["name"] = r.name;
  if (r.visibility) j["visibility"] = *r.visibility;
  j["files"] = jsonx::array_of(r.files);
  return j;
}

ordered_json to_json(const ConfirmReq& r) {
  ordered_json j;
  j["relPath"] = r.rel_path;
  j["contentHash"] = r.content_hash;
  j["baseHash"] = jsonx::or_null(r.base_hash);
  j["size"] = r.size;
  j["mtime"] = r.mtime;
  return j;
}

ordered_json to_json(const DeleteReq& r) {
  ordered_json j;
  j["relPath"] = r.rel_path;
  j["baseHash"] = jsonx::or_null(r.base_hash);
  return j;
}

// Uses the keys remote_at reads, but writes each one: a project that came without a status leaves
// as "status": null.
ordered_json to_json(const RemoteProject& p) {
  ordered_json j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["status"] = jsonx::or_null(p.status);
  j["fileCount"] = p.file_count;
  j["lastSyncAt"] = jsonx::or_null(p.last_sync_at);
  j["visibility"] = jsonx::or_null(p.visibility);
  j["ownerUserId"] = jsonx::or_null(p.owner_user_id);
  return j;
}

Result<ManifestResp> read_manifest_resp(std::string_view body) {
  return wire::decode_body<ManifestResp>(body, [](const json& j) {
    wire::Obj o(j, "");
    ManifestResp r;
    wire::Obj p(o.req_any("project"), "project");
    r.project.id = p.req_i64("id");
    r.project.status = p.opt_str("status");
    r.project.owner_user_id = p.opt_i64("ownerUserId");
    for (auto& e : o.def_list<ServerEntry>("server", server_entry_at)) {
      if (!e.refusal) {
        r.server.push_back(std::move(e.file));
        continue;
      }
      // The path is only text here; it never reaches the file system.
      r.errors.push_back(e.file.rel_path + ": " + *e.refusal);
      // The refusal text does not say which test failed, so the path is tested again: a bad hash
      // on "docs/plan.md" lands in both `errors` and `held`, an unlistable path in `errors` only.
      if (vemble::walk_lists_path(e.file.rel_path)) r.held.push_back(e.file.rel_path);
    }
    r.curation = o.opt_any("curation");
    return r;
  });
}

Result<ConfirmOkBody> read_confirm_ok(std::string_view body) {
  return wire::decode_body<ConfirmOkBody>(body, [](const json& j) {
    // checked_hash returns a reference to its argument, so the string must be copied into the
    // record within this same expression.
    return ConfirmOkBody{checked_hash(wire::Obj(j, "").req_str("newHash"), "newHash")};
  });
}

Result<ConflictBody> read_conflict(std::string_view body) {
  return wire::decode_body<ConflictBody>(body, [](const json& j) {
    auto h = wire::Obj(j, "").opt_str("serverHash");
    // Called only for its throw; a conflict that names no hash is a valid answer.
    if (h) checked_hash(*h, "serverHash");
    return ConflictBody{h};
  });
}

Result<CreateProjectBody> read_create_project(std::string_view body) {
  return wire::decode_body<CreateProjectBody>(body, [](const json& j) {
    wire::Obj p(wire::Obj(j, "").req_any("project"), "project");
    return CreateProjectBody{CreatedProject{p.req_i64("id"), p.req_str("name")}};
  });
}

Result<RemoteProjectsBody> read_remote_projects(std::string_view body) {
  return wire::decode_body<RemoteProjectsBody>(body, [](const json& j) {
    // remote_at has no per-entry refusal, so one malformed project fails the whole list.
    return RemoteProjectsBody{wire::Obj(j, "").req_list<RemoteProject>("projects", remote_at)};
  });
}

}  // namespace qvx::sync::vemble
