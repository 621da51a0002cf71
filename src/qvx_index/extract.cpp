#include "qvx_index/extract.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/shell_env.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace qvx::qvx_index {

namespace stdfs = std::filesystem;

namespace {

constexpr int kOfficeSecs = 60;
constexpr int kImageSecs = 300;
constexpr int kPdfStepSecs = 120;

// OCR runs in the background beside the user's work. tesseract's OpenMP
// threads spin on a busy machine and make one page several times slower, so
// it gets one thread.
const std::map<std::string, std::string> kTesseractEnv = {{"OMP_THREAD_LIMIT", "1"}};

bool one_of(std::string_view ext, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), ext) != set.end();
}

// The extension of a file name for extraction: none for "README" and for
// ".hidden" (the leading dot only), empty when not valid UTF-8.
std::optional<std::string> extension_of(const stdfs::path& file) {
  std::string name = file.filename().native();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::string();
  return text::to_lower(ext);
}

ExtractOutcome read_text(const stdfs::path& file, bool html) {
  auto bytes = fs::read_file(file);
  if (!bytes) return ExtractOutcome::error(bytes.error());
  if (!text::is_valid_utf8(*bytes)) return ExtractOutcome::error("stream did not contain valid UTF-8");
  return ExtractOutcome::text(html ? strip_html(*bytes) : std::move(*bytes));
}

ExtractOutcome extract_pdf(const stdfs::path& file, const ToolFinder& find) {
  std::string layer;
  if (auto tool = find("pdftotext")) {
    auto out = run_with_timeout({*tool, "-enc", "UTF-8", "-q", file.string(), "-"}, kPdfStepSecs);
    if (out) layer = std::move(*out);  // a failure reads as an empty layer
  }
  if (nearly_empty(layer)) return ocr_pdf(file, find);
  return ExtractOutcome::text(std::move(layer));
}

ExtractOutcome extract_office(const stdfs::path& file, const ToolFinder& find) {
  auto pandoc = find("pandoc");
  if (!pandoc) return ExtractOutcome::skip("brak pandoc (DOCX/PPTX/ODT/RTF)");
  auto out = run_with_timeout({*pandoc, "-t", "plain", file.string()}, kOfficeSecs);
  if (!out) return ExtractOutcome::error(out.error());
  return ExtractOutcome::text(std::move(*out));
}

ExtractOutcome extract_image(const stdfs::path& file, const ToolFinder& find) {
  auto tesseract = find("tesseract");
  if (!tesseract) return ExtractOutcome::skip("brak tesseract (OCR obrazu)");
  auto out = run_with_timeout({*tesseract, file.string(), "stdout", "-l", "pol+eng"}, kImageSecs, kTesseractEnv);
  if (!out) return ExtractOutcome::skip("OCR obrazu nie powiódł się");
  return ExtractOutcome::text(std::move(*out));
}

constexpr std::string_view kWorkPrefix = "qvx-ocr-";

// The process id in a work folder's name "qvx-ocr-{pid}-XXXXXX"; none for
// any other name.
std::optional<pid_t> work_folder_owner(std::string_view n) {
  if (!n.starts_with(kWorkPrefix)) return std::nullopt;
  n.remove_prefix(kWorkPrefix.size());
  const size_t dash = n.find('-');
  if (dash == std::string_view::npos || n.size() - dash - 1 != 6) return std::nullopt;
  const std::string_view pid = n.substr(0, dash);
  if (pid.empty() || pid.size() > 10 || pid.front() == '0') return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), v);
  if (ec != std::errc() || end != pid.data() + pid.size() || v > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(v);
}

// When each temporary folder was last looked through by this process.
std::mutex g_work_swept_mu;
std::map<std::string, std::chrono::steady_clock::time_point> g_work_swept;

// A run killed during OCR (qvx-index stopped from its terminal, the program
// ended mid-page) leaves its work folder, with pictures of the user's
// pages, in the temporary folder. The next OCR removes those: folders of
// this user with the work folder's name, of a process that no longer
// exists (a live one may still be reading its pages, and one we may not
// signal is taken for live). Each temporary folder is looked through at the
// first OCR and again an hour later at the earliest.
void sweep_stale_work_folders(const stdfs::path& tmp) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(g_work_swept_mu);
    auto [it, fresh] = g_work_swept.try_emplace(tmp.native(), now);
    if (!fresh) {
      if (now - it->second < std::chrono::hours(1)) return;
      it->second = now;
    }
  }
  const pid_t self = ::getpid();
  for (const fs::DirEntry& e : fs::list_dir(tmp)) {
    if (e.type != fs::EntryType::folder) continue;
    const auto owner = work_folder_owner(e.name());
    if (!owner || *owner == self) continue;
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::kill(*owner, 0) == 0 || errno == EPERM) continue;
    std::error_code ec;
    stdfs::remove_all(e.path, ec);
    if (!ec) log::line("index", "removed an OCR work folder left by an ended run: " + fs::lossy(e.path));
  }
}

// A private work folder for page images: unpredictable name, mode 0700.
Result<stdfs::path> make_work_folder() {
  std::error_code ec;
  const stdfs::path tmp = stdfs::temp_directory_path(ec);
  if (!ec) sweep_stale_work_folders(tmp);
  return fs::make_temp_dir(std::string(kWorkPrefix) + std::to_string(::getpid()) + "-");
}

}  // namespace

bool is_indexable(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string ext = text::to_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  return one_of(ext, {"md", "markdown", "txt", "text", "csv", "htm", "html", "pdf", "docx", "pptx", "odt", "rtf",
                      "png", "jpg", "jpeg", "tiff"});
}

void walk_indexable(const stdfs::path& folder, const stdfs::path& root, std::vector<std::string>& out) {
  stdfs::path base = folder.lexically_relative(root);
  if (base.empty()) return;  // the folder is not under the root
  if (base == ".") base.clear();
  if (!base.empty() && *base.begin() == "..") return;
  fs::WalkOptions names_only;
  names_only.metadata = false;
  fs::walk(folder, names_only, [&](const fs::WalkEntry& e) {
    std::string name = fs::lossy(e.path.filename());
    if (!name.empty() && name[0] == '.') return fs::WalkAction::Skip;
    if (e.is_dir) return name == "node_modules" ? fs::WalkAction::Skip : fs::WalkAction::Visit;
    if (is_indexable(name) && fs::is_regular(e)) {
      std::string rel = fs::lossy(base.empty() ? e.rel : base / e.rel);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      out.push_back(std::move(rel));
    }
    return fs::WalkAction::Visit;
  });
}

FullExtractor::FullExtractor() : find_([](const std::string& name) { return platform::find_program(name); }) {}

ExtractOutcome FullExtractor::extract(const stdfs::path& file) const {
  auto ext = extension_of(file);
  if (!ext || ext->empty()) return ExtractOutcome::skip("brak rozszerzenia");
  // The outside tools open the path themselves, blocking: what is not a
  // regular file never reaches them.
  if (auto regular = fs::check_regular(file); !regular) return ExtractOutcome::error(regular.error());
  const std::string& e = *ext;
  if (one_of(e, {"md", "markdown", "txt", "text", "csv"})) return read_text(file, false);
  if (one_of(e, {"htm", "html"})) return read_text(file, true);
  if (e == "pdf") return extract_pdf(file, find_);
  if (one_of(e, {"docx", "pptx", "odt", "rtf"})) return extract_office(file, find_);
  if (one_of(e, {"png", "jpg", "jpeg", "tiff"})) return extract_image(file, find_);
  return ExtractOutcome::skip("nieobsługiwany typ: " + e);
}

std::string strip_html(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out.push_back(c);
  }
  return out;
}

Result<std::string> run_with_timeout(const std::vector<std::string>& argv, int limit_secs,
                                     const std::map<std::string, std::string>& extra_env) {
  process::Spec spec;
  spec.argv = argv;
  if (!extra_env.empty()) {
    spec.env = process::current_env();
    for (const auto& [k, v] : extra_env) (*spec.env)[k] = v;
  }
  spec.timeout_ms = limit_secs * 1000;
  auto r = process::run(spec);
  if (!r) return r.take_error();
  if (r->timed_out) return err("timeout ekstrakcji");
  if (!r->success()) return err("proces zakończył się błędem");
  // Tools print UTF-8; a stray invalid byte is replaced rather than losing
  // the whole document's text.
  return text::repair_utf8(r->out);
}

bool nearly_empty(std::string_view t) { return text::char_count(text::trim(t)) < 20; }

ExtractOutcome ocr_pdf(const stdfs::path& pdf, const ToolFinder& find) {
  auto pdftoppm = find("pdftoppm");
  auto tesseract = find("tesseract");
  if (!pdftoppm || !tesseract) return ExtractOutcome::skip("skan bez OCR (brak pdftoppm/tesseract)");
  auto work = make_work_folder();
  if (!work) {
    log::line("index", "OCR work folder: " + work.error());
    return ExtractOutcome::error("OCR: nie można utworzyć folderu roboczego: " + work.error());
  }
  struct Cleanup {
    stdfs::path dir;
    ~Cleanup() {
      std::error_code ec;
      stdfs::remove_all(dir, ec);
    }
  } cleanup{*work};

  auto rendered = run_with_timeout({*pdftoppm, "-png", "-r", "150", pdf.string(), (*work / "p").string()}, kPdfStepSecs);
  if (!rendered) return ExtractOutcome::skip("render PDF do OCR nie powiódł się");

  std::vector<stdfs::path> pages;
  for (const auto& e : fs::list_dir(*work))
    if (e.path.extension() == ".png") pages.push_back(e.path);
  std::sort(pages.begin(), pages.end());

  std::string text;
  for (const auto& page : pages) {
    auto out = run_with_timeout({*tesseract, page.string(), "stdout", "-l", "pol+eng"}, kPdfStepSecs, kTesseractEnv);
    if (!out) continue;  // an unreadable page contributes nothing
    text += *out;
    text += '\n';
  }
  if (nearly_empty(text)) return ExtractOutcome::skip("OCR nie wydobył tekstu");
  return ExtractOutcome::text(std::move(text));
}

}  // namespace qvx::qvx_index
