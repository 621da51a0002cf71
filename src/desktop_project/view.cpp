#include "desktop_project/view.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "sync/client/manager.h"
#include "sync/client/client.h"
#include "sync/vemble/records.h"
#include "util/fs.h"
#include "util/hash.h"
#include "util/http.h"

namespace qvx::desktop_project {
namespace {

namespace stdfs = std::filesystem;

bool same_hex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (low(a[i]) != low(b[i])) return false;
  return true;
}

std::optional<uint64_t> size_of(const json& d) {
  if (!d.is_object()) return std::nullopt;
  auto it = d.find("sizeBytes");
  if (it == d.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

std::optional<std::string> text_member(const json& d, const char* key) {
  if (!d.is_object()) return std::nullopt;
  auto it = d.find(key);
  if (it == d.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A private folder for one download, removed with everything in it when
// the holder goes.
class ScratchDir {
 public:
  ScratchDir() {
    if (auto made = fs::make_temp_dir("qvx-view-")) path_ = std::move(*made);
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) stdfs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

// The file's bytes, or none when it turned out larger than the preview
// limit (announced or while arriving). A presigned address is a credential
// of its own: it goes out exactly as given, with the portal client's user
// agent and limits but no bearer and no team header, and never into an
// error text.
Result<std::optional<std::string>> fetch_preview(AppState& app, const std::string& url) {
  ScratchDir scratch;
  if (scratch.path().empty()) return err("unknown");
  const stdfs::path target = scratch.path() / "file";
  bool too_large = false;
  http::DownloadCheck check;
  check.progress = [&](uint64_t received, uint64_t declared) {
    if (declared > kPreviewLimit || received > kPreviewLimit) {
      too_large = true;
      return false;
    }
    return true;
  };
  http::Client plain(sync::client::default_options(app));
  auto got = plain.download(http::Request::get(url), target, check);
  if (too_large) return std::optional<std::string>();
  if (auto* e = std::get_if<http::DownloadError>(&got)) {
    if (e->failure == http::Failure::connect || e->failure == http::Failure::build) return err("offline");
    if (e->failure != http::Failure::none) return err("unknown");
    if (e->status == 429) return err("RateLimited");
    if (e->status == 401) return err("Unauthorized");
    if (e->status != 0) return err("API error: " + std::to_string(e->status));
    return err("unknown");  // the body broke off or could not be kept
  }
  const auto& done = std::get<http::Downloaded>(got);
  if (done.bytes > kPreviewLimit) return std::optional<std::string>();
  auto bytes = fs::read_file(target);
  if (!bytes.ok()) return err("unknown");
  return std::optional<std::string>(std::move(*bytes));
}

ordered_json preview(const std::string& rel_path, std::optional<uint64_t> size, const std::string& kind,
                     std::optional<std::string> text) {
  ordered_json out;
  out["relPath"] = rel_path;
  out["sizeBytes"] = size ? ordered_json(*size) : ordered_json(nullptr);
  out["kind"] = kind;
  out["text"] = text ? ordered_json(std::move(*text)) : ordered_json(nullptr);
  return out;
}

}  // namespace

Result<ordered_json> cmd_project_view(AppState& app, const CommandArgs& args) {
  auto id = manager::id_segment(args.i64("cloudId"));
  if (!id.ok()) return id.take_error();
  http::Pairs query;
  if (auto cursor = args.opt_text("cursor")) query.emplace_back("cursor", *cursor);
  auto answer = sync::client::desktop_api(app, "GET", "projects/" + *id + "/view", query, std::nullopt);
  if (!answer.ok()) return answer.take_error();
  return ordered_json(*answer);
}

Result<ordered_json> cmd_project_view_file(AppState& app, const CommandArgs& args) {
  auto id = manager::id_segment(args.i64("cloudId"));
  if (!id.ok()) return id.take_error();
  auto path = manager::view_path(args.text("path"));
  if (!path) return err("invalid_path");
  auto client = sync::client::portal_client(app, std::nullopt);
  if (!client.ok()) return client.take_error();
  auto desc = client->desktop_json("GET", "projects/" + *id + "/view/file", {{"path", *path}}, std::nullopt);
  if (!desc.ok()) return desc.take_error();

  const auto size = size_of(*desc);
  if (!size) {
    // Without a size nothing is fetched: the page cannot tell the user how
    // much a preview would pull.
    const bool binary = manager::preview_kind(*path, 0) == "binary";
    return preview(*path, std::nullopt, binary ? "binary" : "too_large", std::nullopt);
  }
  const std::string kind = manager::preview_kind(*path, *size);
  if (kind != "text") return preview(*path, size, kind, std::nullopt);

  auto url = text_member(*desc, "url");
  // Only a transfer address is fetched; anything else the description might
  // name (a local file, another scheme) is treated as no file at all.
  if (!url || !sync::client::valid_presigned_url(*url)) return err("file_not_found");
  auto body = fetch_preview(app, *url);
  if (!body.ok()) return body.take_error();
  if (!*body) return preview(*path, size, "too_large", std::nullopt);

  auto want = text_member(*desc, "contentHash");
  if (want && !want->empty() && !same_hex(hash::blake3_hex(**body), *want)) return err("hash_mismatch");
  auto text = manager::decode_text(**body);
  if (!text) return preview(*path, size, "binary", std::nullopt);
  return preview(*path, size, "text", std::move(*text));
}

}  // namespace qvx::desktop_project
