/*
 * Supplies the claude program: a copy pinned by version and digest in the app's data folder, or
 * else the one find_bin reports. Only ensure_runtime downloads; the status and resolve calls use
 * what is there. Pinned copies found on disk pass through checked_pinned, which hashes the file
 * and remembers the result in agent::Shared, and `install_mu` lets one install run at a time. The
 * session-end listeners at the end share that state object but have their own mutex.
 */
#include "agent/runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <future>
#include <map>
#include <system_error>

#include "agent/agent.h"
#include "agent/shared.h"
#include "app_state.h"
#include "command_args.h"
#include "event_names.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/http.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

#ifndef QVX_CLAUDE_RELEASE_BASE
#define QVX_CLAUDE_RELEASE_BASE ""
#endif
#ifndef QVX_CLAUDE_SHA256_LINUX_X64
#define QVX_CLAUDE_SHA256_LINUX_X64 ""
#endif
#ifndef QVX_CLAUDE_SHA256_LINUX_ARM64
#define QVX_CLAUDE_SHA256_LINUX_ARM64 ""
#endif

namespace qvx::agent {

namespace stdfs = std::filesystem;

namespace {

// 8 MiB between progress events, so a large download does not flood the page.
constexpr uint64_t kProgressStep = 8ull << 20;
// Far above any release of the CLI; a server sending more is not trusted.
constexpr uint64_t kMaxDownload = 1ull << 30;

std::string normalized_hex(std::string_view s) {
  std::string out(text::trim(s));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names the platform both in the manifest's "platforms" object and in the download URL, so the two
// must use the same spelling.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x64";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  return "";
#endif
}

std::string compiled_sha256() {
#if defined(__x86_64__)
  return QVX_CLAUDE_SHA256_LINUX_X64;
#elif defined(__aarch64__)
  return QVX_CLAUDE_SHA256_LINUX_ARM64;
#else
  return "";
#endif
}

// Tells whether a file is still the one that was hashed, without reading it again. The digest is
// compared too, so an entry made for another pinned digest does not count.
bool same_file(const VerifiedCopy& v, const struct stat& st, const std::string& digest) {
  return v.dev == st.st_dev && v.ino == st.st_ino && v.size == st.st_size && v.mtime.tv_sec == st.st_mtim.tv_sec &&
         v.mtime.tv_nsec == st.st_mtim.tv_nsec && v.digest == digest;
}

// Call it only after the file at `p` has been matched with `digest`; nothing is checked here. If
// lstat fails nothing is remembered, and the next check simply hashes the file.
void remember_verified(AppState& app, const stdfs::path& p, const std::string& digest) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return;
  Shared& shared = app.state<agent::Shared>();
  std::lock_guard lock(shared.verified_mu);
  shared.verified[p.string()] = VerifiedCopy{st.st_dev, st.st_ino, st.st_size, st.st_mtim, digest};
}

// The installed copy at `p`, accepted only as a regular executable file
// with the pinned digest. A copy with another digest is damaged or was
// replaced behind our back: it is removed so the next start installs anew.
std::optional<stdfs::path> checked_pinned(AppState& app, const stdfs::path& p, const std::string& digest) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link at this path fails the regular-file test
  // below.
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) return std::nullopt;
  if (digest.empty()) return std::nullopt;
  {
    // The lock ends with this block: hashing a large file should not hold up other threads, and
    // remember_verified takes the same mutex again.
    Shared& shared = app.state<agent::Shared>();
    std::lock_guard lock(shared.verified_mu);
    auto it = shared.verified.find(p.string());
    if (it != shared.verified.end() && same_file(it->second, st, digest)) return p;
  }
  auto actual = hash::sha256_file_hex(p);
  // A file that cannot be read is reported as absent but left in place; only a proven mismatch
  // removes it.
  if (!actual.ok()) return std::nullopt;
  if (*actual != digest) {
    log::line("claude_runtime", "pinned copy " + fs::lossy(p) + " has checksum " + *actual + ", expected " + digest +
                                    "; removed");
    ::unlink(p.c_str());
    return std::nullopt;
  }
  remember_verified(app, p, digest);
  return p;
}

// Puts a failed request into words in three steps: no answer at all, an answer with an error
// status, or a good status whose body could not be taken.
std::string http_error(const http::Reply& r, const std::string& url) {
  if (!r.answered()) return r.failure_message;
  if (!r.success())
    return "HTTP status " + std::to_string(r.status) + " " + http::reason_phrase(r.status) + " for url (" + url + ")";
  return r.body_error.value_or("");
}

// A file name the manifest gives becomes part of a URL and nothing else,
// but it must still be one plain name.
bool plain_name(const std::string& s) {
  // Refusing a leading dot rules out "." and "..", and the characters allowed below include no
  // slash, so the name stays one path segment.
  if (s.empty() || s.size() > 255 || s[0] == '.') return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// Deletes the temporary file on whichever return leaves the download early. It is disarmed once
// the file has been renamed to its final place.
struct TempGuard {
  stdfs::path path;
  bool armed = true;
  ~TempGuard() {
    if (!armed) return;
    // The error_code form keeps the destructor from throwing; a file that was never created is no
    // problem.
    std::error_code ec;
    stdfs::remove(path, ec);
  }
};

void emit_progress(AppState& app, bool done, uint64_t downloaded, uint64_t total) {
  ordered_json p;
  p["done"] = done;
  p["downloaded"] = downloaded;
  p["total"] = total;
  // The round trip through text turns the ordered object into the plain json type.
  app.events().emit(event_names::kClaudeRuntimeProgress, json::parse(p.dump()));
}

ordered_json status_value(const std::string& path, bool pinned, const std::optional<std::string>& version) {
  ordered_json s;
  s["path"] = path;
  s["pinned"] = pinned;
  s["version"] = jsonx::or_null(version);
  return s;
}

}  // namespace

Source release_source() {
  // The digest is normalised here because the later comparisons are exact string matches on
  // lowercase hex.
  Source s{QVX_CLAUDE_RELEASE_BASE, platform_key(), normalized_hex(compiled_sha256())};
#ifdef QVX_TEST_PORTAL
  if (const char* url = std::getenv("QVX_CLAUDE_RELEASE_URL")) s.base_url = url;
  if (const char* sha = std::getenv("QVX_CLAUDE_SHA256")) s.pinned_sha256 = normalized_hex(sha);
#endif
  // Applied after the test overrides, so an address from the environment gets the same treatment
  // as the built-in one.
  s.base_url = http::server_base(s.base_url);
  return s;
}

// The version is part of the path, so a build with another pinned version looks in a folder of its
// own and installs beside the old copy.
stdfs::path pinned_bin_path(const stdfs::path& data_dir) {
  return data_dir / "claude-runtime" / kPinnedVersion / "claude";
}

std::optional<stdfs::path> pinned_bin_if_present(AppState& app) {
  const stdfs::path& data = app.folders().data;
  // A relative data folder would make the program found depend on the current directory.
  if (data.empty() || !data.is_absolute()) return std::nullopt;
  return checked_pinned(app, pinned_bin_path(data), release_source().pinned_sha256);
}

// Runs the program for up to 30 seconds and takes the first word it prints: "1.2.3 (Claude Code)"
// gives "1.2.3". A failed run or blank output gives none.
std::optional<std::string> actual_version(const std::string& path) {
  process::Spec spec;
  spec.argv = {path, "--version"};
  spec.timeout_ms = 30000;
  auto out = process::run(spec);
  if (!out.ok() || !out->success()) return std::nullopt;
  std::u32string cps = text::decode(text::repair_utf8(out->out));
  size_t i = 0;
  while (i < cps.size() && text::is_space(cps[i])) ++i;
  size_t j = i;
  while (j < cps.size() && !text::is_space(cps[j])) ++j;
  if (i == j) return std::nullopt;
  return text::encode(cps.substr(i, j - i));
}

// Returns the checksum first and the binary name second; both are strings, so a caller that swaps
// them gets no compile error.
Result<std::pair<std::string, std::string>> parse_manifest(std::string_view body, const std::string& platform) {
  json doc;
  try {
    doc = json::parse(body);
  } catch (const std::exception& e) {
    return err(std::string("Invalid manifest JSON: ") + e.what());
  }
  // Points into `doc`, so the strings are copied out before returning.
  const json* entry = nullptr;
  if (doc.is_object()) {
    auto plats = doc.find("platforms");
    if (plats != doc.end() && plats->is_object()) {
      auto it = plats->find(platform);
      if (it != plats->end()) entry = &*it;
    }
  }
  if (!entry) return err("Platform '" + platform + "' not in manifest");
  if (!entry->is_object() || !entry->contains("checksum") || !(*entry)["checksum"].is_string())
    return err("No checksum for '" + platform + "' in manifest");
  if (!entry->contains("binary") || !(*entry)["binary"].is_string())
    return err("No binary name for '" + platform + "' in manifest");
  return std::make_pair((*entry)["checksum"].get<std::string>(), (*entry)["binary"].get<std::string>());
}

// The process id and a counter keep names apart between processes and between calls, for example
// ".claude.4711.0.download". The file sits in the target's own folder because a rename cannot
// cross file systems.
stdfs::path unique_tmp_path(const stdfs::path& target) {
  static std::atomic<uint64_t> seq{0};
  return target.parent_path() / ("." + fs::lossy(target.filename()) + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(seq++) + ".download");
}

std::string hex_lower(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(hex[c >> 4]);
    // The high four bits come first, so byte 0xAF gives "af".
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Fetches the manifest, compares its checksum with the pinned one, downloads to a temporary file,
// checks that file's digest and only then renames it into place. The target's folder must already
// exist; ensure_runtime creates it and holds `install_mu` during the call.
Status download_and_verify(AppState& app, const stdfs::path& target, const Source& src) {
  // A code: the page tells the user, in their language, that this build has
  // nothing to install and they need a claude of their own.
  if (src.pinned_sha256.empty() || src.platform_key.empty())
    return err(src.platform_key.empty() ? std::string("no_pinned_runtime") : "no_pinned_runtime: " + src.platform_key);
  http::Options o;
  o.user_agent = "Quorvance-Desktop";
  o.connect_timeout = std::chrono::seconds(15);
  o.total_timeout = std::chrono::milliseconds(0);
  o.low_speed_bytes = 1;
  o.low_speed_time = std::chrono::seconds(60);
  // 4 MiB is ample for a manifest; the program's own limit is `kMaxDownload`, given with the
  // download below.
  o.max_body_bytes = 4u << 20;
  http::Client client(o);

  const std::string base = src.base_url + "/" + kPinnedVersion;
  const std::string manifest_url = base + "/manifest.json";
  http::Reply m = client.send(http::Request::get(manifest_url));
  if (!m.success() || m.body_error) return err(http_error(m, manifest_url));
  auto parsed = parse_manifest(m.body, src.platform_key);
  if (!parsed.ok()) return parsed.take_error();
  // These names refer into `parsed`, which has to outlive them.
  const auto& [checksum, binary] = *parsed;
  if (!plain_name(binary)) return err("Invalid binary name for '" + src.platform_key + "' in manifest");
  // The manifest comes from the same server as the file; only the digest
  // this build carries makes the download trustworthy.
  if (normalized_hex(checksum) != src.pinned_sha256)
    return err("runtime_verify_failed: manifest checksum " + checksum + " is not the pinned " + src.pinned_sha256);

  TempGuard tmp{unique_tmp_path(target)};
  bool started = false;
  uint64_t last = 0, total = 0;
  http::DownloadCheck check;
  check.max_bytes = kMaxDownload;
  // The first call announces the start with zero bytes, later ones report after each full step: at
  // 5, 9, 12 and 18 MiB received, events go out for 9 and 18.
  check.progress = [&](uint64_t received, uint64_t declared) {
    total = declared;
    if (!started) {
      started = true;
      emit_progress(app, false, 0, total);
    }
    if (received - last >= kProgressStep) {
      last = received;
      emit_progress(app, false, received, total);
    }
    return true;
  };
  const std::string exe_url = base + "/" + src.platform_key + "/" + binary;
  auto got = client.download(http::Request::get(exe_url), tmp.path, check);
  if (auto* e = std::get_if<http::DownloadError>(&got)) return err(e->message);
  const auto& done = std::get<http::Downloaded>(got);
  // If the progress callback never ran, the page still gets a start event before the final one.
  if (!started) emit_progress(app, false, 0, total);
  // The manifest's checksum was matched with the pinned digest above, so this ties the received
  // bytes to the pinned digest too.
  if (done.sha256 != normalized_hex(checksum))
    return err(std::string("Niezgodność sumy kontrolnej claude ") + kPinnedVersion + ": oczekiwano " + checksum +
               ", otrzymano " + done.sha256);

  std::error_code ec;
  // Set before the rename, so the program is already executable when it appears under its final
  // name; checked_pinned refuses a file without the owner's execute bit.
  stdfs::permissions(tmp.path, static_cast<stdfs::perms>(0755), stdfs::perm_options::replace, ec);
  if (ec) return err(errno_text(ec));
  stdfs::rename(tmp.path, target, ec);
  if (ec) return err(errno_text(ec));
  tmp.armed = false;
  // The digest has just been compared, so the next checked_pinned can skip hashing. This must
  // follow the rename because entries are kept by the final path.
  remember_verified(app, target, src.pinned_sha256);
  emit_progress(app, true, total, total);
  return {};
}

Result<Runtime> ensure_runtime(AppState& app) {
  const stdfs::path& data = app.folders().data;
  if (data.empty() || !data.is_absolute())
    return err("Brak katalogu danych aplikacji: no per-user data folder");
  const Source src = release_source();
  const stdfs::path target = pinned_bin_path(data);
  // The common case returns here without waiting for `install_mu`.
  if (auto p = checked_pinned(app, target, src.pinned_sha256)) return Runtime{fs::lossy(*p), true};

  std::string failure;
  std::error_code ec;
  stdfs::create_directories(target.parent_path(), ec);
  if (ec) {
    failure = errno_text(ec);
  } else {
    std::lock_guard lock(app.state<agent::Shared>().install_mu);
    // Another thread may have finished the install while this one waited for the lock; without a
    // second look it would download everything again.
    if (auto p = checked_pinned(app, target, src.pinned_sha256)) return Runtime{fs::lossy(*p), true};
    Status st = err("runtime_install_failed");
    try {
      st = download_and_verify(app, target, src);
    } catch (...) {
      // An exception becomes an ordinary failure, so the fallback below still gets its turn.
      st = err("runtime_install_failed");
    }
    if (st.ok()) return Runtime{fs::lossy(target), true};
    failure = st.error();
  }

  // The failure is not remembered, so the next call tries the install again.
  log::line("claude_runtime", "pinned install failed: " + failure + " — falling back to PATH claude");
  if (auto bin = find_bin("claude")) return Runtime{*bin, false};
  // A code with the reason as its detail, so the page says it in the user's
  // language (the reason may be a code of its own).
  return err("claude_unavailable: " + failure);
}

ordered_json claude_runtime_status(AppState& app) {
  // A pinned copy matched its digest, so its version is known without starting it; another program
  // has to be run and asked.
  if (auto p = pinned_bin_if_present(app)) return status_value(fs::lossy(*p), true, std::string(kPinnedVersion));
  if (auto bin = find_bin("claude")) return status_value(*bin, false, actual_version(*bin));
  return status_value("", false, std::nullopt);
}

Result<ordered_json> cmd_ensure_claude_runtime(AppState& app, const CommandArgs&) {
  // The packaged task carries an exception over to `fut.get()`. Capturing `app` by reference works
  // because this function waits for the result before it returns.
  auto task = std::make_shared<std::packaged_task<Result<Runtime>()>>([&app] { return ensure_runtime(app); });
  auto fut = task->get_future();
  app.blocking_pool().submit([task] { (*task)(); });
  Result<Runtime> r = err("");
  try {
    r = fut.get();
  } catch (const std::exception& e) {
    return err(std::string("thread_failed: ") + e.what());
  }
  if (!r.ok()) return r.take_error();
  if (r->pinned) return status_value(r->path, true, std::string(kPinnedVersion));
  return status_value(r->path, false, actual_version(r->path));
}

Result<ordered_json> cmd_claude_runtime_status(AppState& app, const CommandArgs&) {
  return claude_runtime_status(app);
}

}  // namespace qvx::agent

namespace qvx::agent {

// Looks in the same order as ensure_runtime but never downloads, so a caller is not held up by an
// install.
Result<std::string> resolve_claude_bin(AppState& app) {
  if (auto p = pinned_bin_if_present(app)) return fs::lossy(*p);
  if (auto bin = find_bin("claude")) return *bin;
  return err("claude_not_found");
}

void add_session_end_listener(AppState& app, SessionEndListener listener) {
  Shared& shared = app.state<agent::Shared>();
  std::lock_guard<std::mutex> lock(shared.session_end_mu);
  shared.session_end.push_back(std::move(listener));
}

// Calls the listeners in the order they were added, on the caller's thread. They are copied under
// the lock and called after it is released, so a listener may add another one without deadlock;
// the new one is first told of the next session end.
void tell_session_end(AppState& app, const SessionEnd& end) {
  Shared& shared = app.state<agent::Shared>();
  std::vector<SessionEndListener> listeners;
  {
    std::lock_guard<std::mutex> lock(shared.session_end_mu);
    listeners = shared.session_end;
  }
  for (const auto& listener : listeners) listener(app, end);
}

}  // namespace qvx::agent
