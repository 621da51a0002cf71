// The margin's commands on the open document: where it stands (project,
// sharing, board), a sentence turned into a task on the project's board,
// and a sentence kept or shared as a fact card, each with its undo.
//
// Paths come from the page and from History's stored descriptors, which a
// forger can edit: every path is confined to the workspace (lexically and
// through the canonical form of its deepest existing ancestor), so a link
// inside the workspace never leads a read, write or delete outside it.
//
// Boards change only through tasks::edit_board. Undo follows the program's
// convention: an undo that cannot reverse what was done refuses, writes
// nothing and leaves the History entry pending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "command_args.h"
#include "util/result.h"

namespace qvx::margin {

struct WsFile {
  std::filesystem::path root;  // the settings' workspace root
  std::filesystem::path file;  // the document, as given
};

// The document checked against the settings' workspace root, or "Path
// outside workspace".
Result<WsFile> ws_file(AppState& app, std::string_view file);

// The folder of the project holding `file` (nearest _project.md, never
// above `root`), or none.
std::optional<std::filesystem::path> project_of(const std::filesystem::path& root, const std::filesystem::path& file);

struct ProjectRel {
  std::filesystem::path root;
  std::string project;         // the project folder relative to the root
  std::filesystem::path file;  // the document
  std::filesystem::path dir() const { return root / project; }
};

// ws_file, then project_of. Errors: "Path outside workspace",
// "file_outside_project", "outside_workspace" (the project folder is not
// inside the root, or a link leads it out).
Result<ProjectRel> project_rel(AppState& app, std::string_view file);

// The first 16 lower-case hexadecimal digits of the text's BLAKE3 digest.
std::string content_hash(std::string_view text);

// "knowledge/{name}" for "share", ".quorvance/knowledge/{name}" for any
// other decision; "bad_fact_file" unless the name is a plain ".md" file
// name (no "/" or "\", no leading ".", at least 3 bytes).
Result<std::string> fact_rel(std::string_view name, std::string_view decision);

struct AddedTask {
  uint64_t line = 0;  // 1-based, in the board after the write
  std::string column;
  std::string text;   // as stored, without "- [ ] "
  ordered_json to_json() const;
};

struct DocFact {
  std::string file;  // the card's file name
  std::string decision;
  std::string path;  // relative to the project folder (fact_rel)
  std::string hash;  // content_hash of the card as written
  ordered_json to_json() const;
};

// The 15-line card text of a document fact (the author and supersedes
// lines only when given and not blank once made one line).
std::string fact_card(std::string_view source_doc, uint32_t paragraph, std::string_view date,
                      const std::optional<std::string>& author, const std::optional<std::string>& supersedes,
                      std::string_view statement);

Result<ordered_json> cmd_margin_context(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_add_doc_task(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_undo_doc_task(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_save_doc_fact(AppState& app, const CommandArgs& args);
Result<ordered_json> cmd_undo_doc_fact(AppState& app, const CommandArgs& args);

}  // namespace qvx::margin
