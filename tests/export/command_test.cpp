// export_document through the dispatcher: where the file goes and what it
// is called, the workspace confinement (symbolic links included), the read
// errors, "unknown_format" decided last, and a second export replacing the
// first whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"
#include "util/fs.h"
#include "util/process.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

// Every entry below `dir`, relative, sorted.
std::vector<std::string> tree(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : stdfs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class ExportDocument : public ::testing::Test {
 protected:
  ExportDocument() : ws_(h_.make_workspace()) {}
  json args(const stdfs::path& p, const std::string& format, const std::string& id = "serif-classic") {
    return {{"filePath", p.string()}, {"format", format}, {"templateId", id}};
  }
  Harness h_;
  stdfs::path ws_;
};

TEST_F(ExportDocument, OutputFolderAndName) {
  struct Case {
    const char* name;
    const char* doc;          // relative to the workspace
    const char* deliverables;  // "dir", "file" or ""
    const char* format;
    const char* out;
  };
  const Case cases[] = {
      {"beside the document", "p/notes.md", "", "docx", "p/notes.docx"},
      {"into deliverables/", "p/notes.md", "dir", "docx", "p/deliverables/notes.docx"},
      {"a file named deliverables does not count", "p/notes.md", "file", "docx", "p/notes.docx"},
      {"only the last extension goes", "p/v1.2.final.md", "", "docx", "p/v1.2.final.docx"},
      {"upper-case extension", "p/README.MD", "dir", "pdf", "p/deliverables/README.pdf"},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(ws_ / "p");
    Harness::write(ws_ / c.doc, "# Tytuł\n\nTreść.\n");
    if (std::string(c.deliverables) == "dir") stdfs::create_directories(ws_ / "p/deliverables");
    if (std::string(c.deliverables) == "file") Harness::write(ws_ / "p/deliverables", "not a folder");
    auto r = h_.call("export_document", args(ws_ / c.doc, c.format));
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.value, (ws_ / c.out).string()) << c.name;
    EXPECT_GT(stdfs::file_size(ws_ / c.out), 0u) << c.name;
  }
}

TEST_F(ExportDocument, RefusesPathsOutsideTheWorkspace) {
  const stdfs::path outside = h_.root() / "outside";
  Harness::write(outside / "doc.md", "secret\n");
  Harness::write(ws_ / "p/doc.md", "text\n");
  // A link inside the workspace to a folder outside it, for the read, and
  // a `deliverables` link that would take the write outside.
  stdfs::create_directory_symlink(outside, ws_ / "linked");
  stdfs::create_directory_symlink(outside, ws_ / "p/deliverables");
  for (const stdfs::path& p : {outside / "doc.md", ws_ / "p/../../outside/doc.md", ws_ / "linked/doc.md", ws_,
                               ws_ / "p/doc.md"})
    EXPECT_EQ(h_.fail("export_document", args(p, "pdf")), "outside_workspace") << p;
  EXPECT_EQ(tree(outside), std::vector<std::string>{"doc.md"});
}

TEST_F(ExportDocument, ReadErrorsAndUnknownFormatWriteNothing) {
  Harness::write(ws_ / "p/bad.md", std::string("caf\xe9\n"));
  EXPECT_EQ(h_.fail("export_document", args(ws_ / "p/bad.md", "pdf")), "stream did not contain valid UTF-8");
  EXPECT_EQ(h_.fail("export_document", args(ws_ / "p/missing.md", "docx")), "No such file or directory");
  Harness::write(ws_ / "p/doc.md", "text\n");
  // "PDF" is not "pdf": named ".docx", and refused after the read.
  for (const char* format : {"PDF", "odt", ""})
    EXPECT_EQ(h_.fail("export_document", args(ws_ / "p/doc.md", format)), "unknown_format") << format;
  EXPECT_EQ(h_.fail("export_document", args(ws_ / "p/missing.md", "PDF")), "No such file or directory");
  EXPECT_EQ(tree(ws_), (std::vector<std::string>{"p", "p/bad.md", "p/doc.md"}));
}

TEST_F(ExportDocument, ExportingAgainReplacesTheFileWhole) {
  Harness::write(ws_ / "p/doc.md", "# Raport\n\nZażółć gęślą jaźń.\n");
  const std::string out = h_.ok("export_document", args(ws_ / "p/doc.md", "pdf", "serif-classic")).get<std::string>();
  auto fonts = [&] {
    process::Spec s;
    s.argv = {"pdffonts", out};
    auto r = process::run(s);
    return r ? r->out : "";
  };
  EXPECT_NE(fonts().find("SourceSerif4"), std::string::npos);
  EXPECT_EQ(h_.ok("export_document", args(ws_ / "p/doc.md", "pdf", "modern-sans")), out);
  EXPECT_NE(fonts().find("Inter"), std::string::npos);
  EXPECT_EQ(fonts().find("SourceSerif4"), std::string::npos);
  // No temporary source, PDF or sibling is left behind.
  EXPECT_EQ(tree(ws_), (std::vector<std::string>{"p", "p/doc.md", "p/doc.pdf"}));
}

}  // namespace
}  // namespace qvx
