// PDF export: a Markdown document becomes a Typst source (a style preset
// chosen by template id, a title block from the front matter, the body
// converted event by event) and the pinned typst binary beside the program
// compiles it, with exactly the program's nine font faces, into PDF bytes.
//
// typst wants its main file inside its root, and the root must be the
// document's folder so that relative image paths resolve beside the
// document (and nothing outside it can be read). So the source goes to a
// dot-named temporary file there (O_EXCL, 0600), the PDF to a private
// temporary folder, and both are removed whatever happens. FONTCONFIG_FILE
// names an empty configuration so no system font is seen; typst keeps its
// own built-in fonts as fallbacks, which it cannot be told to drop.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace qvx::export_ {

// Markup characters (# $ * < > @ [ \ ] _ ` ~ and /) preceded by "\"; all
// else copied. "/" too: "//" in prose would start a Typst comment.
std::string esc(std::string_view text);

// For Typst string literals: "\" doubled, then '"' as '\"'.
std::string escape_string(std::string_view text);

// The text after a leading "---" front-matter block (a slice of `text`);
// `text` itself when there is no closed block.
std::string_view strip_frontmatter(std::string_view text);

// Typst markup for a Markdown body; ends with exactly one newline.
std::string md_to_typst(std::string_view markdown);

// The style preamble of a template id; unknown ids get "serif-classic".
// Its last line is the marker "// {{TITLE_BLOCK}}".
std::string_view preset(std::string_view template_id);

// The title block from the document's front matter (`title`, `author`);
// empty without a title.
std::string title_block(std::string_view text);

// The whole source typst compiles for a document.
std::string typst_source(std::string_view text, std::string_view template_id);

// Where the typesetter and its fonts are, and how long it may run.
struct TypstEngine {
  std::filesystem::path binary;
  std::filesystem::path fonts;
  // A 200-page justified document takes typst tens of seconds of CPU time;
  // the bound is for a typesetter that never finishes.
  int timeout_ms = 300'000;
};

// The program's own typst binary and fonts folder (platform::ProgramFiles:
// beside it in a build tree, in lib/ and share/ when installed); never a
// typst found on PATH.
TypstEngine default_engine();

// PDF bytes of a Markdown document. Errors: "Typst compile: …" (the
// diagnostics, also a time-out or a typst that cannot start) and
// "Typst pdf: …" (an exit 0 without a PDF), and the text of a temporary
// file that cannot be made.
Result<std::string> export_pdf(std::string_view text, std::string_view template_id,
                               const std::filesystem::path& doc_folder);
Result<std::string> export_pdf(std::string_view text, std::string_view template_id,
                               const std::filesystem::path& doc_folder, const TypstEngine& engine);

}  // namespace qvx::export_
