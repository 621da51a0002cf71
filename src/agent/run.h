// What a one-shot agent run of a background job needs before it starts: the
// agent program and a folder to work in (the session digest, the journal
// distillation and the friction report each run one).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvx {
class AppState;
}

namespace qvx::agent {

// The folder a one-shot agent run works in: `name` in the app's data folder
// (one per job, e.g. "curation-digest"), made when missing; the system's
// temporary folder when it cannot be.
std::filesystem::path agent_working_folder(AppState& app, std::string_view name);

// The agent program of the one-shot runs: the pinned runtime when it is
// installed (never downloaded here), else "claude" as the user's shell
// finds it; none when neither is there.
std::optional<std::string> agent_program(AppState& app);

}  // namespace qvx::agent
