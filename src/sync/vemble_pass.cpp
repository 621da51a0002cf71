#include "sync/vemble_pass.h"

namespace qvx::sync::vemble {

Result<SyncReport> sync_project(const client::VembleClient&, const std::filesystem::path&, std::optional<int64_t>) {
  return err("not_implemented: vemble_sync");
}

Result<SyncReport> bootstrap_project(const client::VembleClient&, const std::filesystem::path&, int64_t) {
  return err("not_implemented: vemble_adopt");
}

Result<ordered_json> cmd_vemble_sync(AppState&, const CommandArgs&) { return err("not_implemented: vemble_sync"); }

}  // namespace qvx::sync::vemble
