// The project_detail command: everything the Project screen shows about one
// project folder, gathered in one read-only call (front matter and team
// facts, board, status sections, health, orphaned deliverables, files).
#pragma once

#include <filesystem>

#include "app_state.h"
#include "command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::project_detail {

// The detail of a project folder that has already passed confinement, its
// texts for a person (the health labels) in `lang` ("en" or Polish).
// Whatever cannot be read degrades to an empty value; never fails.
ordered_json describe(const std::filesystem::path& project, std::string_view lang = "pl");

// `path` is the project folder or its _project.md. Error: "outside_workspace".
Result<ordered_json> project_detail(AppState& app, const CommandArgs& args);

}  // namespace qvx::project_detail
