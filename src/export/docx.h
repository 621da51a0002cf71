// DOCX export: pandoc converts the document file when it is installed and
// succeeds; otherwise the built-in builder walks the Markdown events and
// writes the WordprocessingML parts itself, in the template's fonts and
// sizes, packed with libzip in memory.
//
// Either way the output appears whole or not at all: pandoc writes a
// dot-named temporary sibling (ending in ".docx", which is how pandoc picks
// its writer) and the builder goes through fs::write_atomic, and only a
// rename puts the file in place. pandoc runs with a time-out; a hung or
// failing pandoc falls back to the builder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace qvx::export_ {

namespace docx {

// Sizes in half-points, as the document stores them.
struct Preset {
  std::string body_font;
  std::string heading_font;
  int body_size;
  int h1_size;  // level-1 headings and the title
  int h2_size;
  int minor_size() const { return body_size + 2; }  // levels 3 to 6, the author line
};

// The preset of a template id; unknown ids get "serif-classic"'s.
Preset preset_for(std::string_view template_id);

// The bytes of a DOCX file for a Markdown document (front matter
// included). Errors: "docx pack: …".
Result<std::string> md_to_docx(std::string_view text, const Preset& preset);

}  // namespace docx

struct DocxOptions {
  int pandoc_timeout_ms = 120'000;
};

// Writes the DOCX of the document at `doc_path` (whose content is `text`)
// to `out_path`. Errors: the builder's, or a write failure's text.
Status export_docx_to(const std::filesystem::path& doc_path, std::string_view text, std::string_view template_id,
                      const std::filesystem::path& out_path, const DocxOptions& opts = {});

}  // namespace qvx::export_
