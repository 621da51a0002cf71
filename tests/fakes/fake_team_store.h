// The fake portal's team store: the shared-workspace routes of the portal
// kept as state, so two desktop clients can meet through one server.
//
//   POST   /api/v1/vemblespace/projects          create {name, visibility};
//                                                409 for a live name taken
//                                                in the team
//   GET    /api/v1/vemblespace/projects          the team's projects,
//                                                tombstones as "moved"
//   POST   /api/v1/vemblespace/projects/retire   {projectId}: 404 unknown or
//                                                retired already, 403 for
//                                                another team or a refused one
//   POST   /api/v1/vemblespace/sync/manifest     the project, a `server` entry
//                                                per stored path, a `putUrl`
//                                                per posted path, `curation`
//   POST   /api/v1/vemblespace/sync/projects/{id}/files   confirm the last PUT
//   DELETE /api/v1/vemblespace/sync/projects/{id}/files   delete
//   GET/PUT /presigned/{key}?sig=...             the transfers
//
// Every API route wants a bearer (401 without) and acts for the team in
// "X-Team-Id"; a project of another team is unknown to it (404). Presigned
// transfers carry their signature in the query and answer 403 to a request
// that brings Authorization or X-Team-Id (a client leaking its credentials
// to the blob store), 403 to a bad signature and 404 to an unknown key. The
// store hashes what it receives with BLAKE3; a confirmation answers that
// hash, whatever the client claimed.
//
// Answers that are not the store's state are scripted: a queue of manifest
// failures, faults on one path's downloads (wrong bytes, a cut-off body, a
// stall) or on the next downloads of any path, a hash every file answer
// names instead of the true one, raw entries planted in the manifest's
// `server` list, confirmations that are stored but whose answer is lost (an
// error status, a cut-off body, a stall), and uploads that fail (refused,
// or kept but answered with an error, or cut off).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "util/hash.h"
#include "util/json.h"

namespace qvx::testing {

struct TeamStoreRequest {
  std::string method, path, body;
  std::multimap<std::string, std::string> query;
  std::multimap<std::string, std::string> headers;  // names lower-cased
};

struct TeamStoreReply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  bool cut_body = false;  // declare the full length, send half
  int stall_ms = 0;       // send one byte, then go quiet this long
};

enum class BlobFault { none, wrong_bytes, cut_body, stall };

// How a presigned upload fails: refused with 500 and not kept, kept but
// answered 500, or kept and its answer cut off.
enum class PutFault { refused, kept_but_failed, kept_answer_cut };

class FakeTeamStore {
 public:
  explicit FakeTeamStore(std::string base) : base_(std::move(base)) {
    std::random_device rd;
    secret_ = std::to_string(rd()) + "-" + std::to_string(rd());
  }

  // ---- seeding and inspection (tests) ----
  int64_t create_project(int64_t team, const std::string& name, std::optional<int64_t> owner = 1) {
    std::lock_guard lock(mu_);
    return add_project(team, name, "team", owner);
  }
  // Stores a file as if a client had uploaded and confirmed it.
  std::string put_file(int64_t project, const std::string& rel, const std::string& bytes) {
    std::lock_guard lock(mu_);
    return store_file(projects_.at(project), rel, bytes);
  }
  void delete_file(int64_t project, const std::string& rel) {
    std::lock_guard lock(mu_);
    projects_.at(project).files.at(rel).deleted = true;
  }
  // The stored hash of a live file, none when absent or deleted.
  std::optional<std::string> file_hash(int64_t project, const std::string& rel) {
    std::lock_guard lock(mu_);
    auto f = live(projects_.at(project), rel);
    return f ? std::optional<std::string>(f->hash) : std::nullopt;
  }
  std::optional<std::string> file_bytes(int64_t project, const std::string& rel) {
    std::lock_guard lock(mu_);
    auto f = live(projects_.at(project), rel);
    return f ? std::optional<std::string>(blobs_.at(f->blob_key).bytes) : std::nullopt;
  }
  bool file_deleted(int64_t project, const std::string& rel) {
    std::lock_guard lock(mu_);
    const auto& files = projects_.at(project).files;
    auto it = files.find(rel);
    return it != files.end() && it->second.deleted;
  }
  std::optional<std::string> project_status(int64_t project) {
    std::lock_guard lock(mu_);
    return projects_.at(project).status;
  }
  void set_curation(int64_t project, json curation) {
    std::lock_guard lock(mu_);
    projects_.at(project).curation = std::move(curation);
  }
  // The next manifest answers are these statuses, in turn.
  void fail_manifest(std::vector<int> statuses) {
    std::lock_guard lock(mu_);
    for (int s : statuses) manifest_failures_.push_back(s);
  }
  void refuse_retire(int64_t project) {
    std::lock_guard lock(mu_);
    refused_retire_.insert(project);
  }
  void fault_on_get(int64_t project, const std::string& rel, BlobFault fault, int stall_ms = 3000) {
    std::lock_guard lock(mu_);
    faults_[{project, rel}] = {fault, stall_ms};
  }
  // The next confirmations take effect as usual, but are answered by these
  // replies instead, in turn (the answer the client never gets); an empty
  // list drops the replies not used yet.
  void lose_confirm_answers(std::vector<TeamStoreReply> replies) {
    std::lock_guard lock(mu_);
    lost_confirms_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
  }
  // The next downloads of any path get `fault`, one each, in turn. Only a
  // download whose address was handed out since the last `clear_faults`
  // meets one: under load a request the client gave up on in an earlier
  // pass can reach the server late, and must not use up this pass's faults.
  void fault_next_gets(size_t count, BlobFault fault, int stall_ms = 3000) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < count; ++i) next_get_faults_.push_back({fault, stall_ms});
  }
  // How many of those scripted download faults no download has met yet.
  size_t next_get_faults_left() {
    std::lock_guard lock(mu_);
    return next_get_faults_.size();
  }
  // The next uploads fail so, in turn.
  void fail_puts(std::vector<PutFault> faults) {
    std::lock_guard lock(mu_);
    put_faults_.assign(faults.begin(), faults.end());
  }
  // Drops every scripted fault not used yet.
  void clear_faults() {
    std::lock_guard lock(mu_);
    manifest_failures_.clear();
    lost_confirms_.clear();
    next_get_faults_.clear();
    put_faults_.clear();
    ++round_;
  }
  // Whether `rel` of `project` ever held content of this hash, deleted or
  // replaced since or not.
  bool ever_held(int64_t project, const std::string& rel, const std::string& hash) {
    std::lock_guard lock(mu_);
    return held_.count({project, rel, hash}) > 0;
  }
  // Confirmations and file conflicts name this hash instead of the true one.
  void force_answer_hash(std::optional<std::string> hash) {
    std::lock_guard lock(mu_);
    forced_hash_ = std::move(hash);
  }
  // Appended to the manifest's `server` list as it is (hostile entries).
  void plant_entry(int64_t project, json entry) {
    std::lock_guard lock(mu_);
    projects_.at(project).planted.push_back(std::move(entry));
  }
  // A correctly signed address for any key, known or not.
  std::string presign(const std::string& method, const std::string& key) const {
    return base_ + "/presigned/" + key + "?expires=3600&sig=" + signature(method, key) +
           "&round=" + std::to_string(round_.load());
  }
  std::string get_url(int64_t project, const std::string& rel) {
    std::lock_guard lock(mu_);
    auto f = live(projects_.at(project), rel);
    return f ? presign("GET", f->blob_key) : std::string();
  }
  std::string put_url(int64_t project, const std::string& rel) {
    std::lock_guard lock(mu_);
    return presign("PUT", upload_key(project, rel));
  }

  // ---- the routes (called by FakePortal for what no script answers) ----
  std::optional<TeamStoreReply> answer(const TeamStoreRequest& r) {
    std::lock_guard lock(mu_);
    if (r.path.starts_with("/presigned/")) return transfer(r);
    const std::string api = "/api/v1/vemblespace/";
    if (!r.path.starts_with(api)) return std::nullopt;
    if (header(r, "authorization").rfind("Bearer ", 0) != 0) return reply(401, R"({"error":"unauthorized"})");
    auto team = team_of(r);
    const std::string route = r.method + " " + r.path.substr(api.size());
    json body = json::object();
    if (!r.body.empty()) {
      try {
        body = json::parse(r.body);
      } catch (const std::exception&) {
        return reply(400, R"({"error":"bad_json"})");
      }
    }
    try {
      if (route == "POST projects") return create(team, body);
      if (route == "GET projects") return list(team);
      if (route == "POST projects/retire") return retire(team, body);
      if (route == "POST sync/manifest") return manifest(team, body);
      const std::string files = "sync/projects/";
      if (route.find(files) != std::string::npos && r.path.ends_with("/files")) {
        std::string id = r.path.substr(api.size() + files.size());
        id = id.substr(0, id.size() - std::string("/files").size());
        Project* p = visible(team, std::stoll(id));
        if (!p) return reply(404, R"({"error":"project_not_found"})");
        if (r.method == "POST") {
          TeamStoreReply done = confirm(*p, body);
          if (done.status != 200 || lost_confirms_.empty()) return done;
          TeamStoreReply lost = std::move(lost_confirms_.front());
          lost_confirms_.pop_front();
          if (lost.body.empty()) lost.body = done.body;
          return lost;
        }
        if (r.method == "DELETE") return remove(*p, body);
      }
    } catch (const std::exception&) {
      return reply(400, R"({"error":"bad_request"})");
    }
    return std::nullopt;
  }

 private:
  struct Blob {
    int64_t project = 0;
    std::string rel, bytes;
  };
  struct File {
    std::string hash, blob_key;
    bool deleted = false;
  };
  struct Project {
    int64_t id = 0, team = 0;
    std::string name, visibility, status = "active";
    std::optional<int64_t> owner;
    std::map<std::string, File> files;
    std::map<std::string, std::string> staged;  // rel -> bytes of the last PUT
    json curation = nullptr;
    std::vector<json> planted;
  };
  struct Fault {
    BlobFault kind = BlobFault::none;
    int stall_ms = 0;
  };

  static std::string header(const TeamStoreRequest& r, const std::string& lower) {
    auto it = r.headers.find(lower);
    return it == r.headers.end() ? std::string() : it->second;
  }
  static std::optional<int64_t> team_of(const TeamStoreRequest& r) {
    std::string t = header(r, "x-team-id");
    if (t.empty()) return std::nullopt;
    try {
      return std::stoll(t);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  static TeamStoreReply reply(int status, const char* body) { return TeamStoreReply{status, body}; }
  static TeamStoreReply reply(int status, const json& body) { return TeamStoreReply{status, body.dump()}; }

  std::string signature(const std::string& method, const std::string& key) const {
    return hash::blake3_hex(secret_ + "\n" + method + "\n" + key).substr(0, 32);
  }

  int64_t add_project(int64_t team, const std::string& name, const std::string& visibility,
                      std::optional<int64_t> owner) {
    Project p;
    p.id = next_project_++;
    p.team = team;
    p.name = name;
    p.visibility = visibility;
    p.owner = owner;
    projects_[p.id] = std::move(p);
    return next_project_ - 1;
  }
  std::string store_file(Project& p, const std::string& rel, const std::string& bytes) {
    std::string key = "b" + std::to_string(next_key_++);
    blobs_[key] = Blob{p.id, rel, bytes};
    File f{hash::blake3_hex(bytes), key, false};
    p.files[rel] = f;
    held_.insert({p.id, rel, f.hash});
    return f.hash;
  }
  static const File* live(const Project& p, const std::string& rel) {
    auto it = p.files.find(rel);
    return it == p.files.end() || it->second.deleted ? nullptr : &it->second;
  }
  std::string upload_key(int64_t project, const std::string& rel) {
    std::string key = "u" + std::to_string(next_key_++);
    uploads_[key] = Blob{project, rel, ""};
    return key;
  }
  // A project the team may see: retired ones stay visible as tombstones.
  Project* visible(const std::optional<int64_t>& team, int64_t id) {
    auto it = projects_.find(id);
    if (it == projects_.end() || !team || it->second.team != *team) return nullptr;
    return &it->second;
  }
  static json remote(const Project& p) {
    size_t files = 0;
    for (const auto& [rel, f] : p.files) files += !f.deleted;
    return json{{"id", p.id},        {"name", p.name},         {"status", p.status},
                {"fileCount", files}, {"lastSyncAt", nullptr}, {"visibility", p.visibility},
                {"ownerUserId", p.owner ? json(*p.owner) : json(nullptr)}};
  }

  TeamStoreReply create(const std::optional<int64_t>& team, const json& body) {
    if (!team) return reply(403, R"({"error":"no_team"})");
    const std::string name = body.at("name").get<std::string>();
    for (const auto& [id, p] : projects_)
      if (p.team == *team && p.name == name && p.status != "moved") return reply(409, R"({"error":"name_taken"})");
    std::string visibility = body.value("visibility", std::string("team"));
    int64_t id = add_project(*team, name, visibility, 1);
    return reply(201, json{{"project", remote(projects_.at(id))}});
  }

  TeamStoreReply list(const std::optional<int64_t>& team) {
    json out = json::array();
    for (const auto& [id, p] : projects_)
      if (team && p.team == *team) out.push_back(remote(p));
    return reply(200, json{{"projects", out}});
  }

  TeamStoreReply retire(const std::optional<int64_t>& team, const json& body) {
    auto it = projects_.find(body.at("projectId").get<int64_t>());
    if (it == projects_.end() || it->second.status == "moved") return reply(404, R"({"error":"project_not_found"})");
    if (!team || it->second.team != *team || refused_retire_.count(it->first))
      return reply(403, R"({"error":"forbidden"})");
    it->second.status = "moved";
    return reply(200, json{{"ok", true}});
  }

  TeamStoreReply manifest(const std::optional<int64_t>& team, const json& body) {
    if (!manifest_failures_.empty()) {
      int status = manifest_failures_.front();
      manifest_failures_.pop_front();
      return reply(status, json{{"error", "scripted"}});
    }
    Project* p = visible(team, body.at("projectId").get<int64_t>());
    if (!p) return reply(404, R"({"error":"project_not_found"})");
    std::map<std::string, json> server;
    if (p->status != "moved") {
      for (const auto& [rel, f] : p->files) {
        json e{{"relPath", rel}, {"deleted", f.deleted}, {"blobKey", f.blob_key}};
        e["serverHash"] = f.deleted ? json(nullptr) : json(f.hash);
        if (!f.deleted) e["getUrl"] = presign("GET", f.blob_key);
        server[rel] = std::move(e);
      }
      for (const auto& file : body.value("files", json::array())) {
        const std::string rel = file.at("relPath").get<std::string>();
        json& e = server[rel];
        if (e.is_null()) e = json{{"relPath", rel}};
        e["putUrl"] = presign("PUT", upload_key(p->id, rel));
      }
    }
    json list = json::array();
    for (auto& [rel, e] : server) list.push_back(std::move(e));
    for (const auto& e : p->planted) list.push_back(e);
    json project{{"id", p->id}, {"status", p->status}};
    if (p->owner) project["ownerUserId"] = *p->owner;
    return reply(200, json{{"project", project}, {"server", list}, {"curation", p->curation}});
  }

  // 409 naming the current hash, or {} when the path has none.
  TeamStoreReply conflict(const std::optional<std::string>& current) {
    std::optional<std::string> named = forced_hash_ ? forced_hash_ : current;
    return reply(409, named ? json{{"serverHash", *named}} : json::object());
  }

  static std::optional<std::string> base_of(const json& body) {
    auto it = body.find("baseHash");
    if (it == body.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
  }

  TeamStoreReply confirm(Project& p, const json& body) {
    const std::string rel = body.at("relPath").get<std::string>();
    const File* f = live(p, rel);
    std::optional<std::string> current = f ? std::optional<std::string>(f->hash) : std::nullopt;
    if (base_of(body) != current) return conflict(current);
    auto staged = p.staged.find(rel);
    if (staged == p.staged.end()) return reply(400, R"({"error":"nothing_uploaded"})");
    std::string hash = store_file(p, rel, staged->second);
    p.staged.erase(staged);
    return reply(200, json{{"newHash", forced_hash_ ? *forced_hash_ : hash}});
  }

  TeamStoreReply remove(Project& p, const json& body) {
    const std::string rel = body.at("relPath").get<std::string>();
    const File* f = live(p, rel);
    std::optional<std::string> current = f ? std::optional<std::string>(f->hash) : std::nullopt;
    if (base_of(body) != current) return conflict(current);
    if (f) p.files[rel].deleted = true;
    return reply(200, json::object());
  }

  TeamStoreReply transfer(const TeamStoreRequest& r) {
    // Credentials never belong on a presigned request.
    if (r.headers.count("authorization") || r.headers.count("x-team-id"))
      return reply(403, "<Error><Code>AccessDenied</Code></Error>");
    const std::string key = r.path.substr(std::string("/presigned/").size());
    auto sig = r.query.find("sig");
    if (sig == r.query.end() || sig->second != signature(r.method, key))
      return reply(403, "<Error><Code>SignatureDoesNotMatch</Code></Error>");
    if (r.method == "PUT") {
      auto up = uploads_.find(key);
      if (up == uploads_.end()) return reply(404, "<Error><Code>NoSuchKey</Code></Error>");
      std::optional<PutFault> fault;
      if (!put_faults_.empty()) {
        fault = put_faults_.front();
        put_faults_.pop_front();
      }
      if (fault == PutFault::refused) return reply(500, "<Error><Code>InternalError</Code></Error>");
      projects_.at(up->second.project).staged[up->second.rel] = r.body;
      if (fault == PutFault::kept_but_failed) return reply(500, "<Error><Code>InternalError</Code></Error>");
      if (fault == PutFault::kept_answer_cut) {
        TeamStoreReply cut{200, "<Ok>stored, answer cut</Ok>", "application/xml"};
        cut.cut_body = true;
        return cut;
      }
      return reply(200, "");
    }
    auto blob = blobs_.find(key);
    if (r.method != "GET" || blob == blobs_.end()) return reply(404, "<Error><Code>NoSuchKey</Code></Error>");
    TeamStoreReply out{200, blob->second.bytes, "application/octet-stream"};
    auto fault = faults_.find({blob->second.project, blob->second.rel});
    std::optional<Fault> next;
    auto round = r.query.find("round");
    const bool this_round = round != r.query.end() && round->second == std::to_string(round_.load());
    if (this_round && !next_get_faults_.empty()) {
      next = next_get_faults_.front();
      next_get_faults_.pop_front();
    }
    const Fault* applies = next ? &*next : fault != faults_.end() ? &fault->second : nullptr;
    if (applies) {
      switch (applies->kind) {
        case BlobFault::wrong_bytes: out.body += "tampered"; break;
        case BlobFault::cut_body: out.cut_body = true; break;
        case BlobFault::stall: out.stall_ms = applies->stall_ms; break;
        case BlobFault::none: break;
      }
    }
    return out;
  }

  const std::string base_;
  std::string secret_;
  std::atomic<uint64_t> round_{0};
  std::mutex mu_;
  int64_t next_project_ = 101;
  uint64_t next_key_ = 1;
  std::map<int64_t, Project> projects_;
  std::map<std::string, Blob> blobs_;    // stored versions, by GET key
  std::map<std::string, Blob> uploads_;  // upload slots, by PUT key
  std::map<std::pair<int64_t, std::string>, Fault> faults_;
  std::deque<int> manifest_failures_;
  std::deque<TeamStoreReply> lost_confirms_;
  std::deque<Fault> next_get_faults_;
  std::deque<PutFault> put_faults_;
  std::set<std::tuple<int64_t, std::string, std::string>> held_;  // (project, rel, hash)
  std::set<int64_t> refused_retire_;
  std::optional<std::string> forced_hash_;
};

}  // namespace qvx::testing
