// The team-project pass against the fake portal's team store on loopback,
// on generated shared projects (1,000 and 10,000 small files in folders;
// --files N for others):
//   - a pass with nothing changed after a first full pass, beside `b3sum`
//     over the same files (the least any pass that hashes them costs);
//   - the first upload (empty base, empty portal project), beside a minimal
//     client that sends the same manifest, PUTs and confirmations over one
//     kept-alive connection (one reused libcurl handle) to the same store.
// Figures and ratios are printed; nothing is asserted. Needs a build with
// QVX_TEST_PORTAL (the only one that may talk to 127.0.0.1).
//
// The store is served by this program's own loopback server, which keeps
// connections alive and sends JSON uncompressed: FakePortal closes every
// connection after one request (the floor's one connection could not be
// kept) and compresses "application/json" answers with brotli for a client
// that accepts it (the pass's libcurl does). --fake-portal runs both sides
// against FakePortal as the tests configure it instead.
#include <curl/curl.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_portal.h"
#include "fakes/fake_team_store.h"
#include "gen_project.h"
#include "sync/vemble/portal.h"
#include "sync/vemble/records.h"
#include "sync/vemble/binding.h"
#include "sync/vemble/base.h"
#include "sync/vemble/pass.h"
#include "sync/vemble/paths.h"
#include "timing.h"
#include "util/fs.h"
#include "util/hash.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
namespace vemble = qvx::sync::vemble;
using qvx::testing::FakeTeamStore;
using Steady = std::chrono::steady_clock;

constexpr int64_t kTeam = 7;
const std::string kToken = "bench-token";
int projects = 0;  // portal projects made so far, for unique names

// The fake team store behind a loopback server set up for measuring: kept
// connections, JSON sent as it is, and the time spent inside the store's
// answers added up.
class StoreFront {
 public:
  StoreFront() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    server_.set_keep_alive_max_count(std::numeric_limits<size_t>::max());
    // On a kept connection Nagle's algorithm holds an answer's body behind
    // its headers until the client's delayed acknowledgement (40 ms).
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    store_ = std::make_unique<FakeTeamStore>(url());
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StoreFront() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  FakeTeamStore& store() { return *store_; }
  double store_ms() const { return static_cast<double>(store_ns_.load()) / 1e6; }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    const auto t0 = Steady::now();
    qvx::testing::TeamStoreRequest r{req.method, req.path, req.body, {}, {}};
    for (const auto& [k, v] : req.params) r.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace(lower, v);
    }
    auto reply = store_->answer(r);
    store_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - t0).count();
    if (!reply) {
      res.status = 404;
      return;
    }
    res.status = reply->status;
    // A charset parameter keeps the server from compressing the answer.
    const std::string type =
        reply->content_type == "application/json" ? "application/json; charset=utf-8" : reply->content_type;
    res.set_content(std::move(reply->body), type);
  }

  httplib::Server server_;
  int port_ = 0;
  std::unique_ptr<FakeTeamStore> store_;
  std::thread thread_;
  std::atomic<int64_t> store_ns_{0};
};

struct Portal {
  std::string url;
  FakeTeamStore* store = nullptr;
  const StoreFront* front = nullptr;  // none for FakePortal
  double store_ms() const { return front ? front->store_ms() : 0; }
};

struct File {
  std::string rel, bytes, hash;
  int64_t mtime = 0;
};

// The files the pass carries, by the walk's own naming rule, with their
// bytes and hashes for the floor client.
std::vector<File> project_files(const stdfs::path& project) {
  std::vector<File> out;
  for (auto it = stdfs::recursive_directory_iterator(project); it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      if (!vemble::walk_lists_folder(name)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !vemble::walk_lists_file(name)) continue;
    File f;
    f.rel = stdfs::relative(it->path(), project).generic_string();
    auto bytes = qvx::fs::read_file(it->path());
    if (!bytes.ok()) std::abort();
    f.bytes = std::move(*bytes);
    f.hash = qvx::hash::blake3_hex(f.bytes);
    struct stat st {};
    ::stat(it->path().c_str(), &st);
    f.mtime = st.st_mtim.tv_sec;
    out.push_back(std::move(f));
  }
  return out;
}

// Binds `project` to a new, empty project on the store, with no base and
// no markers left from an earlier binding.
void bind_fresh(const Portal& portal, const stdfs::path& project, int run) {
  const int64_t cloud = portal.store->create_project(kTeam, "Bench " + std::to_string(run));
  auto md = qvx::fs::read_file(project / "_project.md");
  if (!md.ok() || !qvx::fs::write_atomic(project / "_project.md",
                                          vemble::project_md_with_cloud_binding(*md, kTeam, cloud)).ok())
    std::abort();
  if (!vemble::reset_base(project).ok()) std::abort();
  stdfs::remove_all(project / ".quorvance");
}

vemble::SyncReport pass(const qvx::sync::vemble::TeamPortal& client, const stdfs::path& project) {
  auto report = vemble::sync_project(client, project, kTeam);
  if (!report.ok()) {
    std::fprintf(stderr, "sync_project: %s\n", report.error().c_str());
    std::exit(1);
  }
  if (!report->errors.empty()) {
    std::fprintf(stderr, "sync_project: %zu errors, first: %s\n", report->errors.size(), report->errors[0].c_str());
    std::exit(1);
  }
  return *report;
}

// A client with one libcurl handle for every request, so one connection
// carries them all while the server keeps it.
class OneConnection {
 public:
  OneConnection() : c_(curl_easy_init()) {
    curl_easy_setopt(c_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c_, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, &OneConnection::on_body);
    curl_easy_setopt(c_, CURLOPT_WRITEDATA, &body_);
  }
  ~OneConnection() { curl_easy_cleanup(c_); }
  OneConnection(const OneConnection&) = delete;
  OneConnection& operator=(const OneConnection&) = delete;

  // The status, 0 for no answer; the answer's body in body().
  long send(const char* method, const std::string& url, const std::string& body, curl_slist* headers) {
    body_.clear();
    curl_easy_setopt(c_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c_, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(c_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c_, CURLOPT_HTTPHEADER, headers);
    if (curl_easy_perform(c_) != CURLE_OK) return 0;
    long status = 0, connects = 0;
    curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(c_, CURLINFO_NUM_CONNECTS, &connects);
    connections_ += connects;
    return status;
  }
  const std::string& body() const { return body_; }
  long connections() const { return connections_; }

 private:
  static size_t on_body(char* d, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(d, size * n);
    return size * n;
  }
  CURL* c_;
  std::string body_;
  long connections_ = 0;
};

// The floor of the first upload: the manifest of every file, then each
// file's PUT to its address and its confirmation, one request at a time
// over one connection. Answers the number of connections it opened.
long upload_floor(const Portal& portal, int64_t cloud, const std::vector<File>& files) {
  OneConnection http;
  curl_slist* api = nullptr;
  api = curl_slist_append(api, ("Authorization: Bearer " + kToken).c_str());
  api = curl_slist_append(api, ("X-Team-Id: " + std::to_string(kTeam)).c_str());
  api = curl_slist_append(api, "Content-Type: application/json");
  api = curl_slist_append(api, "Expect:");
  curl_slist* blob = nullptr;
  blob = curl_slist_append(blob, "Content-Type: application/octet-stream");
  blob = curl_slist_append(blob, "Expect:");

  qvx::sync::vemble::ManifestReq req{cloud, "Bench", "team", {}};
  for (const auto& f : files) req.files.push_back({f.rel, f.hash, f.bytes.size(), f.mtime});
  if (http.send("POST", portal.url + "/api/v1/vemblespace/sync/manifest", to_json(req).dump(), api) != 200)
    std::abort();
  std::map<std::string, std::string> put_urls;
  const qvx::json manifest = qvx::json::parse(http.body());
  for (const auto& e : manifest.at("server"))
    if (e.contains("putUrl")) put_urls[e.at("relPath").get<std::string>()] = e.at("putUrl").get<std::string>();

  const std::string confirm = portal.url + "/api/v1/vemblespace/sync/projects/" + std::to_string(cloud) + "/files";
  for (const auto& f : files) {
    if (http.send("PUT", put_urls.at(f.rel), f.bytes, blob) != 200) std::abort();
    qvx::sync::vemble::ConfirmReq c{f.rel, f.hash, std::nullopt, f.bytes.size(), f.mtime};
    if (http.send("POST", confirm, to_json(c).dump(), api) != 200) std::abort();
  }
  curl_slist_free_all(api);
  curl_slist_free_all(blob);
  return http.connections();
}

double b3sum_ms(const stdfs::path& project, const std::vector<File>& files) {
  std::vector<std::string> args{"b3sum"};
  for (const auto& f : files) args.push_back((project / f.rel).string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Steady::now();
  pid_t pid = 0;
  int st = -1;
  if (posix_spawnp(&pid, "b3sum", &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &st, 0);
  const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  if (st != 0) {
    std::fprintf(stderr, "b3sum failed (is it installed? scripts/setup)\n");
    std::exit(1);
  }
  return ms;
}

void run(const Portal& portal, const stdfs::path& base, size_t docs) {
  const stdfs::path project = base / ("shared-" + std::to_string(docs));
  stdfs::remove_all(project);
  qvx::bench::generate_project(project, docs);
  const std::vector<File> files = project_files(project);
  size_t bytes = 0;
  for (const auto& f : files) bytes += f.bytes.size();
  auto client = qvx::sync::vemble::TeamPortal::create(portal.url, kToken, kTeam);
  if (!client.ok()) std::abort();

  // The first upload, each time into a new portal project from an empty
  // base, in turns with the floor so a change in the machine's load falls
  // on both.
  constexpr int kUploads = 3, kUnchanged = 7;
  std::vector<double> upload_runs, floor_runs;
  double upload_store = 0, floor_store = 0;
  long connections = 0;
  for (int i = 0; i < kUploads; ++i) {
    bind_fresh(portal, project, ++projects);
    double store0 = portal.store_ms();
    upload_runs.push_back(qvx::bench::time_ms(
        [&] {
          const auto report = pass(*client, project);
          if (report.uploaded != files.size()) {
            std::fprintf(stderr, "first pass uploaded %llu of %zu files\n",
                         static_cast<unsigned long long>(report.uploaded), files.size());
            std::exit(1);
          }
        },
        1));
    upload_store += portal.store_ms() - store0;
    const int64_t floor_project = portal.store->create_project(kTeam, "Floor " + std::to_string(++projects));
    store0 = portal.store_ms();
    floor_runs.push_back(qvx::bench::time_ms([&] { connections = upload_floor(portal, floor_project, files); }, 1));
    floor_store += portal.store_ms() - store0;
  }
  const double upload = qvx::bench::median(upload_runs), floor = qvx::bench::median(floor_runs);

  // Nothing changed since the last of those passes; b3sum in turns with it,
  // after one run that warms the page cache the same way for both.
  b3sum_ms(project, files);
  std::vector<double> unchanged_runs, b3_runs;
  double unchanged_store = 0;
  for (int i = 0; i < kUnchanged; ++i) {
    const double store0 = portal.store_ms();
    unchanged_runs.push_back(qvx::bench::time_ms(
        [&] {
          const auto report = pass(*client, project);
          if (report.uploaded + report.downloaded + report.deleted + report.conflicts != 0) {
            std::fprintf(stderr, "a pass with nothing changed moved files\n");
            std::exit(1);
          }
        },
        1));
    unchanged_store += portal.store_ms() - store0;
    b3_runs.push_back(b3sum_ms(project, files));
  }
  const double unchanged = qvx::bench::median(unchanged_runs), b3 = qvx::bench::median(b3_runs);

  std::printf("%zu files, %.1f MB (nproc %u):\n", files.size(), bytes / 1e6, std::thread::hardware_concurrency());
  std::printf("  pass, nothing changed  %9.1f ms   b3sum                 %8.1f ms   ratio %.2f\n", unchanged, b3,
              unchanged / b3);
  std::printf("  first upload           %9.1f ms   one-connection client %8.1f ms   ratio %.2f\n", upload, floor,
              upload / floor);
  if (portal.front) {
    // The store's own answers (above all the manifest's) are the fake's
    // work, not the client's.
    const double own = unchanged_store / kUnchanged;
    std::printf("  the fake store's own answers, on average: %.1f ms of a pass with nothing changed (ratio %.2f "
                "without), %.1f ms of a first upload, %.1f ms of the floor\n",
                own, (unchanged - own) / b3, upload_store / kUploads, floor_store / kUploads);
  }
  std::printf("  the floor opened %ld connection%s\n", connections, connections == 1 ? "" : "s");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes{1000, 10000};
  bool fake_portal = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) sizes = {std::stoul(argv[++i])};
    if (std::strcmp(argv[i], "--fake-portal") == 0) fake_portal = true;
  }
  const stdfs::path base = stdfs::temp_directory_path() / "qvx-bench" / "vemble-sync";
  stdfs::remove_all(base);
  const stdfs::path home = base / "home";
  stdfs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("QVX_DB_ROOT", (base / "db").c_str(), 1);

  std::unique_ptr<StoreFront> front;
  Portal portal;
  if (fake_portal) {
    auto& fake = qvx::testing::FakePortal::shared();
    portal = {fake.url(), &fake.team_store(), nullptr};
  } else {
    front = std::make_unique<StoreFront>();
    portal = {front->url(), &front->store(), front.get()};
  }
  std::printf("portal: %s\n", fake_portal ? "FakePortal as the tests configure it"
                                          : "the fake team store, kept connections, JSON uncompressed");
  for (size_t n : sizes) run(portal, base, n);
  stdfs::remove_all(base);
  return 0;
}
