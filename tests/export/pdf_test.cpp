// The PDF export with the real typst beside the test binary: text, fonts,
// page numbers and images seen through poppler's pdftotext and pdffonts;
// failures and the clean-up of every temporary file.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "export/pdf.h"
#include "support/env.h"
#include "support/harness.h"
#include "support/tree.h"
#include "util/fs.h"
#include "util/process.h"

namespace qvx::export_ {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// A 4×4 red PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x02\x00"
    "\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x47\x0c\xc4\x71\x00\xae"
    "\x93\x0f\xf1\xd0\x5f\x23\x9e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73);

// Holds one of each element the first test looks for. The title and author come from the front
// matter, the "//" would begin a comment in Typst if it went through unescaped, the fenced block
// brings in the monospaced font, and the image path is relative, so square.png has to lie in the
// document's folder.
const char* kPdfDocument =
    "---\ntitle: Sprawozdanie roczne\nauthor: Łucja Wójcik\n---\n"
    "# Zażółć gęślą jaźń\n\n"
    "Prose with a // double slash keeps its tail.\n\n"
    "| Miasto | Liczba |\n|---|---|\n| Łódź | 12 |\n| Kraków | 7 |\n\n"
    "- outer item\n  - inner item\n\n"
    "```python\nprint(\"cześć\")\n```\n\n"
    "![a red square](square.png)\n";

// Returns the command's standard output. A failure is recorded but does not stop the test: a
// command that ran and failed still hands back what it printed, one that could not be run gives
// "".
std::string tool(const std::vector<std::string>& argv) {
  process::Spec s;
  s.argv = argv;
  s.timeout_ms = 60'000;
  auto r = process::run(s);
  EXPECT_TRUE(r && r->success()) << argv[0] << ": " << (r ? r->err : r.error());
  return r ? r->out : "";
}

class PdfExport : public ::testing::Test {
 protected:
  // Compiles `markdown` in a folder of its own; returns pdftotext's and
  // pdffonts' output.
  struct Seen {
    std::string text, fonts;
  };
  // The export answers the PDF as bytes in memory, so they are written to a file for the two
  // poppler tools to read; the "-" makes pdftotext print to standard output instead of writing a
  // text file.
  Seen compile(const std::string& markdown, const std::string& template_id) {
    auto pdf = export_pdf(markdown, template_id, dir_.path());
    EXPECT_TRUE(pdf.ok()) << (pdf.ok() ? "" : pdf.error());
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty Seen goes back; the callers' searches then fail too instead of reading a
    // missing result.
    if (!pdf.ok()) return {};
    EXPECT_TRUE(pdf->starts_with("%PDF-"));
    // Goes to the second folder, so that names() still sees only what the export itself left in
    // the document's folder.
    const stdfs::path file = out_.path() / "out.pdf";
    EXPECT_TRUE(fs::write_atomic(file, *pdf));
    return {tool({"pdftotext", "-layout", file.string(), "-"}), tool({"pdffonts", file.string()})};
  }
  // Nothing but what the test put there: every temporary file is gone.
  std::vector<std::string> names() {
    std::vector<std::string> n;
    for (auto& e : fs::list_dir(dir_.path())) n.push_back(e.name());
    // The tests compare with a fixed list, which must not depend on the order the directory is
    // read in.
    std::sort(n.begin(), n.end());
    return n;
  }
  // dir_ is the document's folder, passed to the export and checked for leftovers; out_ takes
  // everything the test itself needs on the side.
  TempDir dir_, out_;
};

TEST_F(PdfExport, TextTableListsCodeAndImageInTheTemplatesFonts) {
  Harness::write(dir_.path() / "square.png", kPng);
  auto seen = compile(kPdfDocument, "serif-classic");
  for (const char* s : {"Sprawozdanie roczne", "Łucja Wójcik", "Zażółć gęślą jaźń", "a // double slash keeps its tail",
                        "Łódź", "Kraków", "outer item", "inner item", "print(\"cześć\")"})
    EXPECT_NE(seen.text.find(s), std::string::npos) << s << "\n" << seen.text;
  EXPECT_NE(seen.fonts.find("SourceSerif4"), std::string::npos) << seen.fonts;
  EXPECT_NE(seen.fonts.find("JetBrainsMono"), std::string::npos) << seen.fonts;
  // Together with the two searches above, this shows that the template's own fonts were embedded
  // and not those of a sans template.
  EXPECT_EQ(seen.fonts.find("Inter"), std::string::npos) << seen.fonts;
  EXPECT_EQ(names(), std::vector<std::string>{"square.png"});
}

TEST_F(PdfExport, TemplatesChooseFontsAndPageNumbers) {
  struct Case {
    const char* id;
    const char* font;
    bool numbered;
  };
  // An unknown template id is expected to act like serif-classic: same font, no page number.
  const Case cases[] = {
      {"serif-classic", "SourceSerif4", false}, {"no-such-template", "SourceSerif4", false},
      {"modern-sans", "Inter", false},          {"minimal", "Inter", false},
      {"academic", "SourceSerif4", true},       {"business-report", "Inter", true},
  };
  for (const auto& c : cases) {
    auto seen = compile("# Heading\n\nPlain words only.\n", c.id);
    EXPECT_NE(seen.fonts.find(c.font), std::string::npos) << c.id << "\n" << seen.fonts;
    // The page number is the only digit such a document can show.
    EXPECT_EQ(seen.text.find('1') != std::string::npos, c.numbered) << c.id << "\n" << seen.text;
  }
}

TEST_F(PdfExport, CompileErrorsAnswerTheDiagnosticsAndLeaveNothing) {
  // A missing image, and one outside the document's folder (typst's root).
  for (const char* md : {"![x](missing.png)\n", "![x](../square.png)\n"}) {
    Harness::write(out_.path() / "square.png", kPng);
    auto pdf = export_pdf(md, "serif-classic", dir_.path());
    ASSERT_FALSE(pdf.ok()) << md;
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(pdf.error().rfind("Typst compile: ", 0), 0u) << pdf.error();
    // The prefix "Typst compile: " is 15 characters long, so a longer message proves that a
    // diagnostic follows it.
    EXPECT_GT(pdf.error().size(), 15u);
    EXPECT_TRUE(names().empty()) << md;
  }
}

TEST_F(PdfExport, HungTypesetterIsKilledAndCleanedUp) {
  testing::ScopedEnv env;
  const stdfs::path pid_file = out_.path() / "pid";
  env.set("FAKE_PID_FILE", pid_file.string());
  // Keeps the real fonts and replaces only the program and the time limit, here 300 ms, the figure
  // the error message must repeat.
  TypstEngine hang{std::string(qvx::testing::source_dir()) + "/tests/fakes/fake_tool_hang.sh", default_engine().fonts, 300};
  auto pdf = export_pdf("text", "serif-classic", dir_.path(), hang);
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(), "Typst compile: timed out after 300 ms");
  EXPECT_TRUE(names().empty());
  auto pid = fs::read_file(pid_file);
  ASSERT_TRUE(pid.ok());
  // Signal 0 delivers nothing and only asks whether the process exists. A child that was killed
  // but not waited for would still answer 0, so this also needs the export to reap it.
  EXPECT_NE(::kill(std::stoi(*pid), 0), 0) << "the hung typst still runs";

  // No file of this name exists, so the program cannot even start; that must be reported under the
  // same prefix as a compile error, and the temporary files must go as well.
  TypstEngine missing{dir_.path() / "no-typst", default_engine().fonts, 1000};
  auto none = export_pdf("text", "serif-classic", dir_.path(), missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("Typst compile: ", 0), 0u);
  EXPECT_TRUE(names().empty());
}

TEST_F(PdfExport, RunsTypstConfinedToTheDocumentFolderAndItsFonts) {
  // A typst that shows how it was run and writes no PDF.
  const stdfs::path fake = out_.path() / "typst";
  // The eighth argument is the input file: compile, --root, the folder, --font-path, /fonts,
  // --diagnostic-format and short come before it. Its mode has to be read here, while the script
  // runs, because the export deletes the file afterwards. The script ends with success, so the
  // export fails only because the output is no PDF.
  Harness::write(fake, "#!/bin/sh\necho \"args: $*\"\nstat -c 'mode %a' \"$8\"\necho \"config: $(cat \"$FONTCONFIG_FILE\" | tail -n 1)\"\n");
  stdfs::permissions(fake, stdfs::perms::owner_all);
  auto pdf = export_pdf("text", "serif-classic", dir_.path(), TypstEngine{fake, "/fonts", 10'000});
  ASSERT_FALSE(pdf.ok());
  const std::string& e = pdf.error();
  // The prefix is "Typst pdf: " here, not "Typst compile: ", and the program's output follows it.
  // The comparison stops after ".qvx-export." because the test does not fix the rest of the
  // temporary name.
  EXPECT_EQ(e.rfind("Typst pdf: args: compile --root " + dir_.path().string() +
                        " --font-path /fonts --diagnostic-format short " + (dir_.path() / ".qvx-export.").string(),
                    0),
            0u)
      << e;
  // Only the owner may read or write the temporary source.
  EXPECT_NE(e.find("mode 600\n"), std::string::npos) << e;
  // An empty configuration names no font folders, so fonts installed on the machine cannot slip
  // into the result.
  EXPECT_NE(e.find("config: <fontconfig></fontconfig>"), std::string::npos) << e;
  EXPECT_TRUE(names().empty());
}

TEST(TypstEngineLookup, BesideTheProgramNotOnPath) {
  testing::ScopedEnv env;
  // With no usable PATH, a lookup that relied on it could not find typst.
  env.set("PATH", "/nonexistent");
  const TypstEngine e = default_engine();
  EXPECT_EQ(e.binary, stdfs::path(qvx::testing::binary_dir()) / "typst");
  EXPECT_TRUE(fs::is_file(e.fonts / "SourceSerif4-Regular.ttf"));
  // A default-made directory_iterator is the end, so this counts the entries of the font folder;
  // adding or removing a font file means changing the 9.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(e.fonts), stdfs::directory_iterator()), 9);
}

}  // namespace
}  // namespace qvx::export_
