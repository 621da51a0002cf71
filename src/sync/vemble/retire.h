// Deletion's portal: the stored token, sent only to the server that issued
// it, and the retirement of a project's team copy; and the delete_project
// command, which deletes through it.
#pragma once

#include <memory>

#include "workspace/deletion.h"

namespace qvx::deletion {

// The portal the command uses: the stored token when the configured
// server issued it (else nobody counts as signed in), and
// sync::vemble::retire_cloud_copy.
std::unique_ptr<Portal> default_portal(AppState& app);

// The delete_project command with default_portal.
Result<ordered_json> delete_project(AppState& app, const CommandArgs& args);

}  // namespace qvx::deletion
