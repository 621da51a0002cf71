// Turning one project file into plain text for the knowledge index: which
// files are indexable at all, the walk that collects them, and the readers
// per kind (text as is, HTML without tags, PDF text layer with an OCR
// fall-back, office documents through pandoc, images through tesseract).
// Skip reasons are shown to the user and stored, so their Polish wording
// is fixed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace qvx::qvx_index {

// md, markdown, txt, text, csv, htm, html, pdf, docx, pptx, odt, rtf, png,
// jpg, jpeg, tiff: the text after the last "." (the whole name without
// one), lower-cased.
bool is_indexable(std::string_view name);

// Appends to `out` the '/'-separated paths, relative to `root`, of every
// indexable file below `folder`. Hidden entries and "node_modules" folders
// are passed over; links to folders are followed, never round a cycle.
void walk_indexable(const std::filesystem::path& folder, const std::filesystem::path& root,
                    std::vector<std::string>& out);

struct ExtractOutcome {
  enum class Kind { Text, Skip, Error };
  Kind kind = Kind::Error;
  std::string value;  // the text, the skip reason, or the error message

  static ExtractOutcome text(std::string t) { return {Kind::Text, std::move(t)}; }
  static ExtractOutcome skip(std::string r) { return {Kind::Skip, std::move(r)}; }
  static ExtractOutcome error(std::string m) { return {Kind::Error, std::move(m)}; }
  bool operator==(const ExtractOutcome&) const = default;
};

class Extractor {
 public:
  virtual ~Extractor() = default;
  virtual ExtractOutcome extract(const std::filesystem::path& file) const = 0;
};

// Finds an outside tool by name: an absolute path, or none when the user
// does not have it.
using ToolFinder = std::function<std::optional<std::string>(const std::string& name)>;

// Tools are looked up on every extraction, so installing one takes effect
// without a restart.
class FullExtractor : public Extractor {
 public:
  FullExtractor();  // tools as the user's login shell finds them
  explicit FullExtractor(ToolFinder find) : find_(std::move(find)) {}
  ExtractOutcome extract(const std::filesystem::path& file) const override;

 private:
  ToolFinder find_;
};

// Files above this size are not extracted (nor read whole): they are
// skipped with kTooLargeReason.
inline constexpr uint64_t kMaxExtractBytes = 128ull << 20;
inline constexpr std::string_view kTooLargeReason = "plik za duży do indeksowania (ponad 128 MiB)";

// Drops everything between '<' and '>' (both included); nothing else.
std::string strip_html(std::string_view html);

// Runs a tool (stdout kept, stderr dropped) and answers its output, or
// "timeout ekstrakcji" (killed at the limit), "proces zakończył się błędem"
// (non-zero exit or a signal), or the start failure. `extra_env` is added
// to this process's environment for the tool.
Result<std::string> run_with_timeout(const std::vector<std::string>& argv, int limit_secs,
                                     const std::map<std::string, std::string>& extra_env = {});

// OCR of every page of a PDF (pdftoppm at 150 dpi, then tesseract pol+eng)
// in a private work folder it removes on every way out. Work folders that
// runs killed half-way left in the temporary folder, of processes that no
// longer exist, are removed first.
ExtractOutcome ocr_pdf(const std::filesystem::path& pdf, const ToolFinder& find);

// Fewer than 20 characters once trimmed: an empty text layer.
bool nearly_empty(std::string_view text);

}  // namespace qvx::qvx_index
