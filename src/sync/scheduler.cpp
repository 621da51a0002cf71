#include "sync/scheduler.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "auth/backend.h"
#include "auth/keychain.h"
#include "event_names.h"
#include "knowledge_pages/pages.h"
#include "sync/client/client.h"
#include "sync/collection.h"
#include "sync/portal.h"
#include "sync/knowledge_tree.h"
#include "util/fs.h"
#include "util/log.h"

namespace qvx::sync::scheduler {

namespace stdfs = std::filesystem;

namespace {

void say(const std::string& text) { log::line("sync", text); }

std::string id_list(const std::vector<uint32_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

bool enabled(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Ends a pass that began: the flag goes off and `error` (when given)
// becomes `lastError` under the lock; the event follows once the lock is
// released, so a listener that asks for the status cannot wait on us.
void finish(SyncState& state, std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(state.mu);
  state.is_syncing = false;
  if (error) state.last_error = std::move(error);
}

// One collection with its one retry; the log lines and the event of its
// outcome.
void sync_one(AppState& app, const client::QuorvanceClient& client, const CollectionInfo& col,
              const stdfs::path& team_folder) {
  say("Syncing collection '" + col.name + "' (id=" + std::to_string(col.id) + ", " +
      std::to_string(col.card_count) + " cards)...");
  auto r = sync_collection(client, col, team_folder);
  if (!r.ok()) {
    say("First attempt failed for '" + col.name + "': " + r.error() + ", retrying in 30s...");
    // A clock stopped by shutdown ends the wait early: the first failure
    // then stands, rather than a download racing the exit.
    if (app.clock().sleep_ms(kRetryWaitMs)) r = sync_collection(client, col, team_folder);
  }
  if (r.ok()) {
    say("Collection '" + col.name + "': " + std::to_string(r->cards_synced) + " cards synced, " +
        std::to_string(r->cards_deleted) + " deleted");
    app.events().emit(event_names::kSyncCollectionDone,
                      json{{"name", col.name}, {"cardsSynced", r->cards_synced}, {"cardsDeleted", r->cards_deleted}});
  } else {
    say("Collection '" + col.name + "' failed: " + r.error());
    app.events().emit(event_names::kSyncError, json(col.name + ": " + r.error()));
  }
}

// The stored token, or the text that ends the caller: "not_signed_in"
// without one.
Result<std::string> signed_in_token() {
  auto token = auth::get_token();
  if (!token.ok()) return token.take_error();
  if (!token->has_value()) return err("not_signed_in");
  return std::move(**token);
}

}  // namespace

bool team_has_enabled_collections(const TeamWithCollections& team, const std::vector<uint32_t>& ids) {
  return std::any_of(team.collections.begin(), team.collections.end(),
                     [&](const CollectionInfo& c) { return enabled(ids, c.id); });
}

void sync_pages(AppState& app, const AppConfig& settings, const std::string& token, uint32_t collection_id,
                int64_t team_id) {
  if (settings.backend_profile != std::optional<std::string>("portal")) return;
  knowledge_pages::refresh_pages(app, settings, token, collection_id, team_id);
}

void run_sync(AppState& app, SyncState& state) {
  say("Starting sync...");
  auto stored = auth::get_token();
  if (!stored.ok()) {
    say("Error reading keychain: " + stored.error());
    return;
  }
  if (!stored->has_value()) {
    say("No token in keychain, skipping");
    return;
  }
  const std::string token = **stored;
  say("Token found in keychain");

  const AppConfig c = AppConfig::load(app.folders());
  if (!c.setup_complete) {
    say("Setup not complete, skipping");
    return;
  }
  say("Enabled collections: " + id_list(c.enabled_collection_ids));

  {
    std::lock_guard<std::mutex> lock(state.mu);
    if (state.is_syncing) {
      say("Already syncing, skipping");
      return;
    }
    state.is_syncing = true;
    state.last_error.reset();
  }
  app.events().emit(event_names::kSyncStarted);

  auto client = client::QuorvanceClient::create(c.dashboard_url, token, std::nullopt, client::default_options(app));
  if (!client.ok()) {
    say("Error creating API client: " + client.error());
    finish(state, client.error());
    app.events().emit(event_names::kSyncError, json(client.error()));
    return;
  }

  say("Fetching manifest from " + c.dashboard_url + "...");
  // A token issued by another server is never sent here; to the user that
  // is a sign-in that no longer holds, as a refused one would be.
  auto manifest = auth::token_issued_by(app.folders(), c.dashboard_url)
                      ? get_manifest(*client)
                      : Result<ManifestResponse>(err("Unauthorized"));
  if (!manifest.ok()) {
    if (manifest.error() == "Unauthorized") {
      say("Unauthorized — token expired");
      finish(state, "Token expired");
      app.events().emit(event_names::kAuthExpired);
    } else {
      say("Manifest error: " + manifest.error());
      finish(state, manifest.error());
      app.events().emit(event_names::kSyncError, json(manifest.error()));
    }
    return;
  }

  say("Manifest: " + std::to_string(manifest->teams.size()) + " teams");
  for (const auto& team : manifest->teams)
    say("  Team '" + team.name + "': " + std::to_string(team.collections.size()) + " collections");

  // Without a workspace the knowledge folder would be a relative path in
  // whatever folder the program runs in: nothing is written then.
  const bool have_workspace = !c.workspace_root.empty();
  if (!have_workspace) say("No workspace folder set, nothing downloaded");
  const stdfs::path knowledge = c.knowledge_dir();

  for (const auto& team : manifest->teams) {
    if (!have_workspace || !team_has_enabled_collections(team, c.enabled_collection_ids)) continue;
    auto folder = team_dir(knowledge, team);
    if (!folder.ok()) {
      // Only a name the folder rule cannot place: its collections cannot be
      // stored, and say so as each collection's failure.
      for (const auto& col : team.collections) {
        if (!enabled(c.enabled_collection_ids, col.id)) continue;
        say("Collection '" + col.name + "' failed: " + folder.error());
        app.events().emit(event_names::kSyncError, json(col.name + ": " + folder.error()));
      }
      continue;
    }
    say("Team dir: " + fs::lossy(*folder));
    std::error_code ec;
    stdfs::create_directories(*folder, ec);  // a failure surfaces in the download
    (void)write_team_config(*folder, team, c.dashboard_url);

    for (const auto& col : team.collections) {
      if (!enabled(c.enabled_collection_ids, col.id)) {
        say("Skipping collection '" + col.name + "' (id=" + std::to_string(col.id) + ", not enabled)");
        continue;
      }
      sync_one(app, *client, col, *folder);
      sync_pages(app, c, token, col.id, team.id);
    }
  }

  const std::string at = rfc3339_utc(std::chrono::system_clock::now());
  {
    std::lock_guard<std::mutex> lock(state.mu);
    state.is_syncing = false;
    state.last_sync = at;
  }
  say("Sync complete at " + at);
  app.events().emit(event_names::kSyncComplete, json(at));
}

void start_in_background(AppState& app) {
  // On the blocking pool, so shutting down waits for the pass (its retry
  // wait ends with the clock) instead of leaving it with a dead AppState.
  app.blocking_pool().submit([&app] { run_sync(app, app.state<SyncState>()); });
}

Result<ordered_json> cmd_trigger_sync(AppState& app, const CommandArgs&) {
  return on_blocking_pool(app, "trigger_sync", [&app]() -> Result<ordered_json> {
    run_sync(app, app.state<SyncState>());
    return ordered_json(nullptr);
  });
}

Result<ordered_json> cmd_get_sync_status(AppState& app, const CommandArgs&) {
  // The lock may be held across a team project's whole portal exchange: it
  // is waited for on the blocking pool.
  return on_blocking_pool(app, "get_sync_status", [&app]() -> Result<ordered_json> {
    SyncState& s = app.state<SyncState>();
    std::lock_guard<std::mutex> lock(s.mu);
    ordered_json out = ordered_json::object();
    out["isSyncing"] = s.is_syncing;
    out["lastSync"] = s.last_sync ? ordered_json(*s.last_sync) : ordered_json(nullptr);
    out["lastError"] = s.last_error ? ordered_json(*s.last_error) : ordered_json(nullptr);
    return out;
  });
}

Result<ordered_json> cmd_fetch_manifest(AppState& app, const CommandArgs&) {
  auto token = signed_in_token();
  if (!token.ok()) return token.take_error();
  const AppConfig c = AppConfig::load(app.folders());
  auto client = client::QuorvanceClient::create(c.dashboard_url, *token, std::nullopt, client::default_options(app));
  if (!client.ok()) return client.take_error();
  if (!auth::token_issued_by(app.folders(), c.dashboard_url)) return err("Unauthorized");
  auto manifest = get_manifest(*client);
  if (!manifest.ok()) return manifest.take_error();
  return sync::to_json(*manifest);
}

}  // namespace qvx::sync::scheduler
