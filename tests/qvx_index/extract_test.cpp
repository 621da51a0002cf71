/*
 * Checks how text is taken from files of each kind, which failures count as a skip and which as an
 * error, and how the external tools are run. Most tests use the real programs found on the
 * machine, on documents made on the spot with Typst or pandoc; a tool finder passed to the
 * extractor can hide a program or swap it for a fake script. The OCR tests also watch the
 * temporary work folder: its access mode, its removal and the sweep of folders left by ended
 * processes. They change environment variables of the whole process, so these are set only around
 * the call that needs them.
 */
#include "qvx_index/extract.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/harness.h"
#include "support/tree.h"
#include "util/process.h"

namespace qvx {

namespace stdfs = std::filesystem;
using qvx_index::ExtractOutcome;
using qvx_index::FullExtractor;
using testing::Harness;
using testing::TempDir;

namespace {

// Ends with a slash, so a script's name can be appended directly.
const std::string kFakes = std::string(qvx::testing::source_dir()) + "/tests/fakes/";
const std::string kTypst = std::string(qvx::testing::source_dir()) + "/third_party/typst/.typst/bin/typst";

// Real tools by name from PATH, with some names taken away or replaced.
qvx_index::ToolFinder tools(std::map<std::string, std::optional<std::string>> over = {}) {
  // `over` is captured by value because the returned function outlives the argument.
  return [over](const std::string& name) -> std::optional<std::string> {
    // An entry holding nullopt means the tool is missing, while a name without an entry is
    // searched for in the folders below.
    if (auto it = over.find(name); it != over.end()) return it->second;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      std::string p = std::string(dir) + "/" + name;
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
  };
}

// Compiles Typst markup to `out` (a .pdf or .png).
void typst(const stdfs::path& dir, const std::string& markup, const stdfs::path& out) {
  // The source takes its name from the output, so short.pdf is compiled from short.typ in the same
  // folder. A relative image path in the markup is therefore resolved there as well.
  stdfs::path src = dir / (out.stem().string() + ".typ");
  Harness::write(src, markup);
  process::Spec s;
  s.argv = {kTypst, "compile", src.string(), out.string()};
  s.cwd = dir.string();
  auto r = process::run(s);
  // A failure leaves only this helper; the calling test continues without the document.
  ASSERT_TRUE(r.ok() && r->success()) << (r.ok() ? r->err : r.error());
}

const char* kPage = "#set page(width: 12cm, height: 5cm, margin: 1cm)\n#set text(size: 20pt)\n";

}  // namespace

TEST(Extract, IndexableNamesAndWalk) {
  struct Case {
    const char* name;
    bool indexable;
  } cases[] = {{"README", false}, {"Notes.MD", true}, {"scan.TIFF", true}, {"photo.gif", false},
               {"a.markdown", true}, {"page.htm", true}, {"deck.pptx", true}, {"x.rtf", true}};
  // The extension decides, whatever its case, and a name without one is not indexable.
  for (const auto& c : cases) EXPECT_EQ(qvx_index::is_indexable(c.name), c.indexable) << c.name;

  TempDir t;
  const stdfs::path p = t.path() / "proj";
  // Names starting with a dot and the exact name node_modules are passed over. Node_Modules in
  // another case is walked, and c.bin drops out by its extension.
  for (const char* f : {"a.md", ".hidden.md", ".git/x.md", "node_modules/y.md", "Node_Modules/z.md",
                        "sub/deep/b.pdf", "sub/c.bin"})
    Harness::write(p / f, "x");
  // The link leads back to its own ancestor, so following it would find b.pdf again and again at
  // ever deeper paths.
  stdfs::create_directory_symlink(p / "sub", p / "sub" / "deep" / "loop");  // a cycle must end
  std::vector<std::string> got;
  qvx_index::walk_indexable(p, p, got);
  // Directories are listed in no fixed order. After sorting, capital N comes before the small
  // letters.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Node_Modules/z.md", "a.md", "sub/deep/b.pdf"}));
}

TEST(Extract, TextHtmlAndSkipReasons) {
  TempDir t;
  FullExtractor x(tools());
  Harness::write(t.path() / "n.md", "# Tytuł\nzażółć\n");
  Harness::write(t.path() / "p.html", "a<b>c</b>d &lt; e");
  Harness::write(t.path() / "open.html", "keep<never closed");
  Harness::write(t.path() / "README", "x");
  Harness::write(t.path() / "photo.GIF", "x");
  // The explicit length covers "ok " and two bytes that cannot occur in UTF-8. The file is an
  // error, not text with replaced characters.
  Harness::write(t.path() / "bad.txt", std::string("ok \xff\xfe", 5));
  EXPECT_EQ(x.extract(t.path() / "n.md"), ExtractOutcome::text("# Tytuł\nzażółć\n"));
  // Tags vanish without leaving a space, so "a", "c" and "d" join up, and entities are not
  // decoded.
  EXPECT_EQ(x.extract(t.path() / "p.html"), ExtractOutcome::text("acd &lt; e"));
  // A tag that is not closed swallows everything up to the end of the file.
  EXPECT_EQ(x.extract(t.path() / "open.html"), ExtractOutcome::text("keep"));
  EXPECT_EQ(x.extract(t.path() / "README"), ExtractOutcome::skip("brak rozszerzenia"));
  EXPECT_EQ(x.extract(t.path() / "photo.GIF"), ExtractOutcome::skip("nieobsługiwany typ: gif"));
  EXPECT_EQ(x.extract(t.path() / "bad.txt").kind, ExtractOutcome::Kind::Error);
  EXPECT_EQ(x.extract(t.path() / "missing.md").kind, ExtractOutcome::Kind::Error);

  // A missing tool is a skip that names it, unlike a file that cannot be read, which is an error.
  FullExtractor bare(tools({{"pandoc", std::nullopt}, {"tesseract", std::nullopt}}));
  Harness::write(t.path() / "d.docx", "x");
  Harness::write(t.path() / "i.png", "x");
  EXPECT_EQ(bare.extract(t.path() / "d.docx"), ExtractOutcome::skip("brak pandoc (DOCX/PPTX/ODT/RTF)"));
  EXPECT_EQ(bare.extract(t.path() / "i.png"), ExtractOutcome::skip("brak tesseract (OCR obrazu)"));
}

TEST(Extract, PdfTextLayerThresholdAndOcrFallback) {
  TempDir t;
  // 19 and 20 characters of text layer; pdftoppm missing shows which way each went.
  typst(t.path(), std::string(kPage) + "abcdefghij abcdefgh", t.path() / "short.pdf");
  typst(t.path(), std::string(kPage) + "abcdefghij abcdefghi", t.path() / "enough.pdf");
  FullExtractor no_render(tools({{"pdftoppm", std::nullopt}}));
  // 19 characters are too few to count as a text layer, so the file is treated as a scan, which
  // needs the missing pdftoppm. One character more and the text layer is used.
  EXPECT_EQ(no_render.extract(t.path() / "short.pdf"), ExtractOutcome::skip("skan bez OCR (brak pdftoppm/tesseract)"));
  auto enough = no_render.extract(t.path() / "enough.pdf");
  ASSERT_EQ(enough.kind, ExtractOutcome::Kind::Text) << enough.value;
  // Searched for rather than compared, since the extracted text may carry extra white space around
  // the line.
  EXPECT_NE(enough.value.find("abcdefghij abcdefghi"), std::string::npos);

  // A scan: a picture of text and no text layer goes through real OCR.
  typst(t.path(), std::string(kPage) + "Zebra quantum harbor", t.path() / "pic.png");
  // Needs pic.png from the step before, because the page contains nothing but that picture.
  typst(t.path(), "#set page(width: 12cm, height: 5cm, margin: 0cm)\n#image(\"pic.png\", width: 100%)",
        t.path() / "scan.pdf");
  auto scan = FullExtractor(tools()).extract(t.path() / "scan.pdf");
  ASSERT_EQ(scan.kind, ExtractOutcome::Kind::Text) << scan.value;
  // One word is enough, as recognition need not get the whole line right.
  EXPECT_NE(scan.value.find("quantum"), std::string::npos) << scan.value;

  // Image OCR straight from the picture.
  auto img = FullExtractor(tools()).extract(t.path() / "pic.png");
  ASSERT_EQ(img.kind, ExtractOutcome::Kind::Text) << img.value;
  EXPECT_NE(img.value.find("harbor"), std::string::npos) << img.value;
}

// TMPDIR pointed elsewhere for one scope.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const stdfs::path& dir) {
    // Copied into a string of its own, since the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  // If TMPDIR was not set before, it is removed again rather than left empty.
  ~ScopedTmpdir() {
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  // Empty when TMPDIR was not set, which differs from being set to an empty string.
  std::optional<std::string> saved_;
};

TEST(Extract, OcrReadsPagesInOrderInAPrivateFolderItRemoves) {
  TempDir t;
  Harness::write(t.path() / "blank.pdf", "%PDF-1.4 no text layer");
  const stdfs::path mode_file = t.path() / "mode";
  ::setenv("FAKE_MODE_FILE", mode_file.c_str(), 1);
  // A temporary folder of the test's own: other tests running at the same
  // time make their own work folders in the shared one.
  const stdfs::path tmp = t.path() / "tmp";
  stdfs::create_directories(tmp);
  // Declared outside the block so that the result outlives the changed TMPDIR.
  std::optional<ExtractOutcome> out;
  {
    ScopedTmpdir in(tmp);
    out = qvx_index::ocr_pdf(t.path() / "blank.pdf", tools({{"pdftoppm", kFakes + "fake_pdftoppm_pages.sh"},
                                                         {"tesseract", kFakes + "fake_tesseract_echo.sh"}}));
  }
  ::unsetenv("FAKE_MODE_FILE");
  std::string want;
  // The expected text is "page 01" to "page 12", each followed by an empty line. Twelve pages
  // reach two digits, where a wrong order would show, for example page 10 before page 02.
  for (int n = 1; n <= 12; ++n) want += "page " + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\n\n";
  EXPECT_EQ(*out, ExtractOutcome::text(want));
  // Mode 700 gives access to the owner alone.
  EXPECT_EQ(Harness::read(mode_file), "700\n");
  EXPECT_TRUE(stdfs::is_empty(tmp)) << "the OCR work folder is left behind";

  // A work folder that cannot be made is reported, not ignored.
  Harness::write(t.path() / "not-a-dir", "x");
  // TMPDIR now names a regular file, so no folder can be made inside it.
  ScopedTmpdir broken(t.path() / "not-a-dir");
  auto failed = qvx_index::ocr_pdf(t.path() / "blank.pdf", tools());
  EXPECT_EQ(failed.kind, ExtractOutcome::Kind::Error);
  EXPECT_NE(failed.value.find("OCR"), std::string::npos);
}

// A run killed during OCR leaves its work folder with the page pictures.
// The next OCR removes such folders of ended processes, and nothing else.
TEST(Extract, OcrRemovesWorkFoldersOfEndedRuns) {
  TempDir t;
  Harness::write(t.path() / "blank.pdf", "%PDF-1.4 no text layer");
  const stdfs::path tmp = t.path() / "tmp";
  // A process id no process has: a child that has ended and been reaped.
  const pid_t dead = ::fork();
  // _exit ends the child at once, without running exit handlers or writing out buffers inherited
  // from the test process.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  // Until it is reaped, an ended child still holds its process id and would pass for a live
  // process.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead);
  const std::string me = std::to_string(::getpid());
  Harness::write(t.path() / "elsewhere" / "keep.png", "x");

  // One item placed in the temporary folder, and whether the sweep should remove it.
  struct Entry {
    std::string name;
    enum { Folder, File, Link } kind;
    bool removed;
  };
  // A folder goes only if its name is exact and its process has ended. The near misses are a
  // suffix of five characters, a leading zero, no process id, and a number too large for one.
  // Process 1 usually belongs to another user, so being refused permission to signal it must count
  // as alive.
  const std::vector<Entry> entries = {
      {"qvx-ocr-" + d + "-Ab12Cd", Entry::Folder, true},
      {"qvx-ocr-" + me + "-Ab12Cd", Entry::Folder, false},  // this process may be reading it
      {"qvx-ocr-1-Ab12Cd", Entry::Folder, false},           // a live process
      {"qvx-ocr-" + d + "-Ab12C", Entry::Folder, false},    // not the work folder's name
      {"qvx-ocr-0" + d + "-Ab12Cd", Entry::Folder, false},
      {"qvx-ocr--Ab12Cd", Entry::Folder, false},
      {"qvx-ocr-99999999999-Ab12Cd", Entry::Folder, false},
      {"other-" + d + "-Ab12Cd", Entry::Folder, false},
      {"qvx-ocr-" + d + "-Xy34Ef", Entry::File, false},
      {"qvx-ocr-" + d + "-Lk56Gh", Entry::Link, false},     // leads elsewhere
  };
  for (const auto& e : entries) {
    // Each folder has a page inside, so removing it takes a recursive delete.
    if (e.kind == Entry::Folder) Harness::write(tmp / e.name / "p-1.png", "page");
    if (e.kind == Entry::File) Harness::write(tmp / e.name, "x");
    if (e.kind == Entry::Link) stdfs::create_directory_symlink(t.path() / "elsewhere", tmp / e.name);
  }
  {
    ScopedTmpdir in(tmp);
    auto out = qvx_index::ocr_pdf(t.path() / "blank.pdf", tools({{"pdftoppm", kFakes + "fake_pdftoppm_pages.sh"},
                                                              {"tesseract", kFakes + "fake_tesseract_echo.sh"}}));
    EXPECT_EQ(out.kind, ExtractOutcome::Kind::Text) << out.value;
  }
  // symlink_status looks at the link itself. Plain exists() would follow it and report on the
  // target.
  for (const auto& e : entries) EXPECT_EQ(stdfs::exists(stdfs::symlink_status(tmp / e.name)), !e.removed) << e.name;
  EXPECT_TRUE(stdfs::exists(t.path() / "elsewhere" / "keep.png"));
  // Ten entries less the one removed leave nine. A tenth would be the folder this run made for
  // itself.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(tmp), stdfs::directory_iterator()),
            static_cast<std::ptrdiff_t>(entries.size() - 1))
      << "this run's own work folder is left behind";
}

TEST(Extract, OfficeDocumentsThroughPandocAndToolFailures) {
  TempDir t;
  Harness::write(t.path() / "src.md", "# Raport\n\nTreść dokumentu kwartalnego.\n");
  process::Spec s;
  // Pandoc makes a real .docx here, so the extractor has an actual document to convert back.
  s.argv = {"pandoc", (t.path() / "src.md").string(), "-o", (t.path() / "r.docx").string()};
  auto made = process::run(s);
  ASSERT_TRUE(made.ok() && made->success());
  auto docx = FullExtractor(tools()).extract(t.path() / "r.docx");
  ASSERT_EQ(docx.kind, ExtractOutcome::Kind::Text) << docx.value;
  EXPECT_NE(docx.value.find("Treść dokumentu kwartalnego."), std::string::npos);

  Harness::write(t.path() / "i.png", "x");
  FullExtractor failing(tools({{"pandoc", kFakes + "fake_tool_fail.sh"}, {"tesseract", kFakes + "fake_tool_fail.sh"}}));
  // The same failing script gives an error for a document but only a skip for a picture.
  EXPECT_EQ(failing.extract(t.path() / "r.docx"), ExtractOutcome::error("proces zakończył się błędem"));
  EXPECT_EQ(failing.extract(t.path() / "i.png"), ExtractOutcome::skip("OCR obrazu nie powiódł się"));
}

TEST(Extract, HangingToolIsKilledAtTheLimit) {
  TempDir t;
  const stdfs::path pid_file = t.path() / "pid";
  ::setenv("FAKE_PID_FILE", pid_file.c_str(), 1);
  // The limit is one second, and the script does not end by itself.
  auto r = qvx_index::run_with_timeout({kFakes + "fake_tool_hang.sh"}, 1);
  ::unsetenv("FAKE_PID_FILE");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "timeout ekstrakcji");
  pid_t pid = std::stoi(Harness::read(pid_file));
  // Signal 0 sends nothing and only asks whether the process exists. It must be gone and reaped by
  // the time the call returns.
  EXPECT_NE(::kill(pid, 0), 0) << "the tool is still running";
  // A program that cannot be started is reported as an error as well.
  EXPECT_EQ(qvx_index::run_with_timeout({"/nonexistent/tool"}, 1).ok(), false);
}

}  // namespace qvx
