// export_document on a generated document of about 200 pages (Polish
// prose, headings, lists, tables, code blocks), each beside the bare
// converter doing the same work: `typst compile` alone on the very source
// the export generates, and `pandoc -f gfm` alone on the document. The
// overhead ratios' goal is at most 1.1x each. The built-in DOCX writer's
// time is printed beside pandoc's.
//
//   qvx_export_bench [--sections N] [--runs N]   (250 sections: about 200 pages)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "app_state.h"
#include "commands.h"
#include "config.h"
#include "export/command.h"
#include "export/docx.h"
#include "export/pdf.h"
#include "timing.h"
#include "util/fs.h"
#include "util/process.h"

namespace {

namespace stdfs = std::filesystem;

// The word index is taken modulo the length of this list, so adding or removing a word changes all
// the generated text and makes timings incomparable with earlier ones.
const char* const kWords[] = {"zażółć", "gęślą", "jaźń", "przedsiębiorstwo", "sprawozdanie", "kwartał", "wynik",
                              "łódź", "źródło", "współpraca", "rozwój", "ćwiczenie", "ogół", "miasto", "rzeka",
                              "przyszłość", "dział", "zespół", "pomiar", "wiedza", "podstawa", "księgowość"};

// Builds the same text for the same seed, so runs can be compared. The step 13 shares no factor
// with the 22 words, so a word repeats only after 22 positions: seed 0 takes indexes 0, 13, 4,
// giving "Zażółć miasto sprawozdanie".
std::string sentence(size_t seed, size_t words) {
  std::string s;
  for (size_t i = 0; i < words; ++i) {
    std::string w = kWords[(seed * 7 + i * 13) % std::size(kWords)];
    // toupper works on one byte and needs the unsigned cast, since a negative char is outside its
    // domain. In the default C locale only ASCII letters change: "miasto" gets a capital, while
    // "łódź" begins with a multi-byte letter and stays as it is.
    if (i == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    s += (i ? " " : "") + w;
  }
  return s + ". ";
}

// One section is about a page at the default template.
std::string document(size_t sections) {
  std::string d = "---\ntitle: Sprawozdanie roczne\nauthor: Zespół analiz\n---\n\n";
  for (size_t s = 0; s < sections; ++s) {
    d += "## Rozdział " + std::to_string(s + 1) + "\n\n";
    for (size_t p = 0; p < 3; ++p) {
      // Within a section the seeds span s * 31 to s * 31 + 19, fewer than the 22 words, so its 18
      // sentences all begin with different words. Lengths run 10, 11, 12, 13, 14, 10, about 70
      // words a paragraph.
      for (size_t k = 0; k < 6; ++k) d += sentence(s * 31 + p * 7 + k, 10 + k % 5);
      d += "\n\n";
    }
    // Odd items carry a nested item indented by two spaces, so each list has four outer and two
    // inner entries.
    for (size_t i = 0; i < 4; ++i) d += "- " + sentence(s + i, 6) + "\n" + (i % 2 ? "  - " + sentence(s + i + 1, 4) + "\n" : "");
    d += "\n| Dział | Wynik | Zmiana |\n|---|---|---|\n";
    for (size_t r = 0; r < 3; ++r)
      d += "| " + std::string(kWords[(s + r) % std::size(kWords)]) + " | " + std::to_string(100 + s * 3 + r) +
           " | +" + std::to_string(r) + "% |\n";
    // The block holds literal quotes and two backslashes, characters that a converter must carry
    // through unchanged, and the function's name and factor differ in each section.
    d += "\n```python\ndef wynik_" + std::to_string(s) + "(x):\n    return x * " + std::to_string(s + 2) +
         "  # \"cytat\" \\\\ ukośnik\n```\n\n";
  }
  return d;
}

void write(const stdfs::path& p, const std::string& s) {
  stdfs::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // another process opens it.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// Returns only on success: a failed start or a non-zero exit ends the whole benchmark, so a broken
// converter can't be timed as a fast one. Callers can therefore ignore the result.
bool run(const std::vector<std::string>& argv, const std::map<std::string, std::string>* env = nullptr,
         const std::string& cwd = "") {
  qvx::process::Spec s;
  s.argv = argv;
  if (env) s.env = *env;
  s.cwd = cwd;
  s.timeout_ms = 600'000;
  auto r = qvx::process::run(s);
  if (!r || !r->success()) {
    // Without a result the error text comes from r itself; with one, from what the child wrote to
    // stderr.
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r ? r->err.c_str() : r.error().c_str());
    std::exit(1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t sections = 250;  // about 200 pages
  int runs = 3;
  // Arguments are read as flag and value pairs. A last flag without a value is never reached, and
  // an unknown pair is skipped.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--sections") sections = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
  }

  char tmpl[] = "/tmp/qvx-export-bench-XXXXXX";
  // mkdtemp replaces the six X characters in place, so tmpl has to be a writable array, and base
  // may be built only afterwards.
  if (!::mkdtemp(tmpl)) return 1;
  const stdfs::path base = tmpl;
  const stdfs::path ws = base / "ws", doc = ws / "report" / "report.md";
  const std::string text = document(sections);
  write(doc, text);

  qvx::platform::Folders f;
  f.home = base / "home";
  f.config = base / "home" / "config";
  f.data = base / "home" / "data";
  stdfs::create_directories(f.config);
  qvx::AppState app(f);
  (void)qvx::config::update(app.settings_lock().mu, f, [&](qvx::AppConfig& c) { c.workspace_root = ws; });
  auto export_as = [&](const char* format) {
    qvx::json args = {{"filePath", doc.string()}, {"format", format}, {"templateId", "serif-classic"}};
    qvx::CommandArgs a(args);
    auto r = qvx::export_::export_document(app, a);
    if (!r) {
      std::fprintf(stderr, "export_document %s: %s\n", format, r.error().c_str());
      std::exit(1);
    }
  };

  // The bare typst run: the same source, fonts, root and empty font
  // configuration, writing the PDF straight to a file.
  const auto engine = qvx::export_::default_engine();
  const stdfs::path src = doc.parent_path() / ".bench.typ", bare_pdf = base / "bare.pdf";
  // The source is generated once, outside the timing. The bare run thus pays for compilation
  // alone, while export_document's time includes its own preparation.
  write(src, qvx::export_::typst_source(text, "serif-classic"));
  write(base / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  auto env = qvx::process::current_env();
  // Only this variable changes in a copy of the current environment, so the child keeps the rest,
  // such as PATH.
  env["FONTCONFIG_FILE"] = (base / "fonts.conf").string();
  const std::vector<std::string> typst = {engine.binary.string(), "compile", "--root", doc.parent_path().string(),
                                          "--font-path", engine.fonts.string(), "--diagnostic-format", "short",
                                          src.string(), bare_pdf.string()};
  const std::vector<std::string> pandoc = {"pandoc", "-f", "gfm", doc.string(), "-o", (base / "bare.docx").string()};

  export_as("pdf");  // warm the caches, as the floors' first runs do
  run(typst, &env);
  const double pdf_ms = qvx::bench::time_ms([&] { export_as("pdf"); }, runs);
  const double typst_ms = qvx::bench::time_ms([&] { run(typst, &env); }, runs);
  stdfs::remove(src);

  // Both DOCX paths also get one untimed run, so that neither pays alone for a cold start.
  export_as("docx");
  run(pandoc);
  const double docx_ms = qvx::bench::time_ms([&] { export_as("docx"); }, runs);
  const double pandoc_ms = qvx::bench::time_ms([&] { run(pandoc); }, runs);
  const auto preset = qvx::export_::docx::preset_for("serif-classic");
  const double builtin_ms = qvx::bench::time_ms(
      [&] {
        auto bytes = qvx::export_::docx::md_to_docx(text, preset);
        // Writing the file is part of the timed work, because pandoc's time also includes writing
        // its output.
        if (!bytes || !qvx::fs::write_atomic(base / "builtin.docx", *bytes)) std::exit(1);
      },
      runs);

  std::string pages = "?";
  qvx::process::Spec info;
  info.argv = {"pdfinfo", (ws / "report" / "report.pdf").string()};
  // This calls process::run directly because the local run would exit on failure. The page count
  // is only informative: if pdfinfo can't run, it stays "?".
  if (auto r = qvx::process::run(info); r && r->success()) {
    auto at = r->out.find("Pages:");
    // The 6 skips "Pages:" itself, and atoi then passes over the padding before the number.
    if (at != std::string::npos) pages = std::to_string(std::atoi(r->out.c_str() + at + 6));
  }
  std::printf("document: %zu KiB of Markdown, %s pages in the PDF\n", text.size() / 1024, pages.c_str());
  std::printf("pdf:  export_document %.0f ms, typst compile alone %.0f ms, ratio %.3f (goal <= 1.1)\n", pdf_ms,
              typst_ms, pdf_ms / typst_ms);
  std::printf("docx: export_document %.0f ms, pandoc -f gfm alone %.0f ms, ratio %.3f (goal <= 1.1)\n", docx_ms,
              pandoc_ms, docx_ms / pandoc_ms);
  std::printf("docx: built-in writer %.0f ms beside pandoc's %.0f ms (%.3f of it)\n", builtin_ms, pandoc_ms,
              builtin_ms / pandoc_ms);
  // With an error code, remove_all reports failure without throwing, so a leftover directory can't
  // spoil a finished benchmark.
  std::error_code ec;
  stdfs::remove_all(base, ec);
  return 0;
}
