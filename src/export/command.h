// The `export_document` command: a workspace Markdown document to PDF or
// DOCX, beside the document or in the `deliverables/` folder beside it,
// named after the document with the format's extension. Stateless: the
// settings are loaded at each call, and exporting again replaces the file.
#pragma once

#include <filesystem>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace qvx {
class AppState;
class CommandArgs;
}  // namespace qvx

namespace qvx::export_ {

// Where an export of `doc` goes: "{stem}.pdf" for exactly "pdf", else
// "{stem}.docx", in `deliverables/` when the document's folder holds such
// a directory, else in the document's folder.
std::filesystem::path output_path(const std::filesystem::path& doc, const std::filesystem::path& root,
                                  const std::string& format);

// {filePath, format, templateId} → the written path. Errors:
// "outside_workspace" (the document or the output, lexically or through a
// symbolic link), the read error ("stream did not contain valid UTF-8"
// for a non-UTF-8 document), "unknown_format" (decided after the read,
// nothing written), the writers' errors, a write failure's text.
Result<ordered_json> export_document(AppState& app, const CommandArgs& args);

}  // namespace qvx::export_
