// DOCX export read back by unzipping: pandoc's conversion when pandoc is
// there, the built-in writer's parts when it is hidden (a login-shell
// profile and a PATH without it), and the fall-back when pandoc fails or
// hangs.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "export/docx.h"
#include "support/env.h"
#include "support/harness.h"
#include "util/fs.h"
#include "util/process.h"

namespace qvx::export_ {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> parts;
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  zip_error_fini(&ze);
  if (!za) {
    if (src) zip_source_free(src);
    ADD_FAILURE() << "not a ZIP archive";
    return parts;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    parts[st.name] = std::move(data);
  }
  zip_close(za);
  return parts;
}

// The paragraphs of a document.xml the built-in writer made, in order.
std::vector<std::string> paragraphs(const std::string& xml) {
  std::vector<std::string> out;
  for (size_t at = 0;;) {
    const size_t open = xml.find("<w:p", at);
    if (open == std::string::npos) break;
    const char next = xml[open + 4];
    if (next == '/') {
      out.push_back("<w:p/>");
      at = open + 6;
    } else if (next == '>') {
      const size_t close = xml.find("</w:p>", open);
      out.push_back(xml.substr(open, close + 6 - open));
      at = close + 6;
    } else {
      at = open + 4;  // <w:pPr>, <w:pgSz> and the like
    }
  }
  return out;
}

std::string with_text(const std::vector<std::string>& ps, const std::string& text) {
  for (const auto& p : ps)
    if (p.find(">" + text + "<") != std::string::npos) return p;
  ADD_FAILURE() << "no paragraph holds " << text;
  return "";
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

const char* kDocument =
    "---\ntitle: Raport kwartalny\nauthor: Anna Nowak\n---\n"
    "# Wstęp\n\n"
    "Body **bold** and *slanted* and [the link](https://example.com/secret-address) and `x = 1`.\n\n"
    "- outer\n  - inner\n\n"
    "1. first\n2. second\n\n"
    "between\n\n"
    "5. fifth\n6. sixth\n\n"
    "| Head A | Head B |\n|---|---|\n| a1 | b1 |\n| a2 |\n\n"
    "```\nline one\nline two\r\nline three\n```\n\n"
    "```\n```\n\n"
    "---\n\n"
    "> quoted words\n";

class DocxExport : public ::testing::Test {
 protected:
  DocxExport() { dir_ = h_.root() / "doc"; stdfs::create_directories(dir_); }

  // Neither the login shell nor our PATH finds pandoc.
  void hide_pandoc() {
    for (const char* f : {".profile", ".bash_profile", ".zprofile"})
      Harness::write(h_.home() / f, "export PATH=/nonexistent\n");
    env_.set("PATH", (h_.root() / "empty-bin").string());
    ASSERT_EQ(agent::find_bin("pandoc"), std::nullopt);
  }
  // A pandoc of our own, found through the login shell's PATH.
  void fake_pandoc(const std::string& script) {
    const stdfs::path bin = h_.root() / "fake-bin";
    Harness::write(bin / "pandoc", "#!/bin/sh\n" + script);
    stdfs::permissions(bin / "pandoc", stdfs::perms::owner_all);
    for (const char* f : {".profile", ".bash_profile", ".zprofile"})
      Harness::write(h_.home() / f, "export PATH=" + bin.string() + "\n");
    env_.set("PATH", bin.string());
  }
  std::map<std::string, std::string> run(const std::string& md, const std::string& template_id,
                                         const DocxOptions& opts = {}) {
    Harness::write(dir_ / "doc.md", md);
    auto r = export_docx_to(dir_ / "doc.md", md, template_id, dir_ / "doc.docx", opts);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return unzip(Harness::read(dir_ / "doc.docx"));
  }
  std::vector<std::string> names() {
    std::vector<std::string> n;
    for (auto& e : fs::list_dir(dir_)) n.push_back(e.name());
    std::sort(n.begin(), n.end());
    return n;
  }

  Harness h_;
  testing::ScopedEnv env_;
  stdfs::path dir_;
};

TEST_F(DocxExport, PandocConvertsAndIgnoresTheTemplate) {
  ASSERT_TRUE(agent::find_bin("pandoc")) << "pandoc is installed by scripts/setup";
  const std::string academic = run(kDocument, "academic")["word/document.xml"];
  const std::string minimal = run(kDocument, "minimal")["word/document.xml"];
  EXPECT_TRUE(has(academic, "Wstęp")) << academic.substr(0, 2000);
  EXPECT_TRUE(has(academic, "quoted words"));
  EXPECT_EQ(academic, minimal);
  EXPECT_FALSE(has(academic, "Times New Roman"));
  EXPECT_EQ(names(), (std::vector<std::string>{"doc.docx", "doc.md"}));
}

TEST_F(DocxExport, BuiltInWriterWithoutPandoc) {
  hide_pandoc();
  auto parts = run(kDocument, "academic");
  for (const char* p : {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/numbering.xml",
                        "word/_rels/document.xml.rels"})
    EXPECT_TRUE(parts.count(p)) << p;
  const std::string& doc = parts["word/document.xml"];
  const std::string& num = parts["word/numbering.xml"];
  const auto ps = paragraphs(doc);
  const std::string tnr = "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\"/>";

  // Title block: centred title (heading font, level-1 size, bold), author
  // at body + 2, then one empty paragraph.
  ASSERT_GE(ps.size(), 3u);
  EXPECT_TRUE(has(ps[0], "<w:jc w:val=\"center\"/>") && has(ps[0], "<w:b/>") && has(ps[0], "w:val=\"36\"") &&
              has(ps[0], ">Raport kwartalny<") && has(ps[0], tnr))
      << ps[0];
  EXPECT_TRUE(has(ps[1], "<w:jc w:val=\"center\"/>") && !has(ps[1], "<w:b/>") && has(ps[1], "w:val=\"26\"") &&
              has(ps[1], ">Anna Nowak<"))
      << ps[1];
  EXPECT_EQ(ps[2], "<w:p/>");

  const std::string heading = with_text(ps, "Wstęp");
  EXPECT_TRUE(has(heading, "<w:b/>") && has(heading, "<w:sz w:val=\"36\"/>")) << heading;
  const std::string body = with_text(ps, "Body ");
  EXPECT_TRUE(has(body, tnr) && has(body, "<w:sz w:val=\"24\"/>")) << body;
  EXPECT_TRUE(has(body, "<w:b/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">bold<")) << body;
  EXPECT_TRUE(has(body, "<w:i/><w:iCs/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">slanted<"));
  EXPECT_TRUE(has(body, "<w:color w:val=\"0000EE\"/><w:sz w:val=\"24\"/><w:u w:val=\"single\"/></w:rPr>"
                        "<w:t xml:space=\"preserve\">the link<"));
  EXPECT_FALSE(has(doc, "example.com"));
  EXPECT_TRUE(has(body, "w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/><w:sz w:val=\"24\"/></w:rPr>"
                        "<w:t xml:space=\"preserve\">x = 1<"));

  // Bullets on instance 1 at levels 0 and 1; each ordered list its own instance.
  EXPECT_TRUE(has(with_text(ps, "outer"), "<w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/>"));
  EXPECT_TRUE(has(with_text(ps, "inner"), "<w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/>"));
  EXPECT_TRUE(has(with_text(ps, "second"), "<w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/>"));
  EXPECT_TRUE(has(with_text(ps, "fifth"), "<w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/>"));
  EXPECT_FALSE(has(with_text(ps, "between"), "<w:numPr>"));
  for (const char* n : {"<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>",
                        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"2\"/></w:num>",
                        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num>",
                        "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"◦\"/>"
                        "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"1440\" w:hanging=\"360\"/></w:pPr></w:lvl>",
                        "<w:lvl w:ilvl=\"5\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%6.\"/>"})
    EXPECT_TRUE(has(num, n)) << n;
  EXPECT_FALSE(has(num, "w:numId=\"4\""));

  // Three rows, the header's bold, the short row padded to two cells.
  const size_t tbl = doc.find("<w:tbl>");
  ASSERT_NE(tbl, std::string::npos);
  const std::string table = doc.substr(tbl, doc.find("</w:tbl>") - tbl);
  EXPECT_TRUE(has(table, "<w:tblW w:w=\"9000\" w:type=\"dxa\"/>"));
  auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(table, "<w:tr>"), 3u);
  EXPECT_EQ(count(table, "<w:tc>"), 6u);
  EXPECT_EQ(count(table, "<w:b/>"), 2u);
  EXPECT_TRUE(has(with_text(ps, "Head B"), "<w:b/>"));
  EXPECT_FALSE(has(with_text(ps, "a2"), "<w:b/>"));
  EXPECT_TRUE(has(table, "<w:t xml:space=\"preserve\"></w:t>"));

  // Code lines as Consolas paragraphs ("\r" dropped, the empty block none),
  // the rule, the quote in italics.
  for (const char* line : {"line one", "line two", "line three"})
    EXPECT_TRUE(has(with_text(ps, line), "w:ascii=\"Consolas\"")) << line;
  EXPECT_EQ(count(doc, "w:ascii=\"Consolas\""), 4u);  // three lines and the inline code
  EXPECT_TRUE(has(with_text(ps, "———"), "<w:jc w:val=\"center\"/>"));
  EXPECT_TRUE(has(with_text(ps, "quoted words"), "<w:i/><w:iCs/>"));

  // A reader of the format takes the file as it is.
  process::Spec read_back;
  read_back.argv = {"/usr/bin/pandoc", "-f", "docx", "-t", "plain", (dir_ / "doc.docx").string()};
  auto text = process::run(read_back);
  ASSERT_TRUE(text && text->success()) << (text ? text->err : text.error());
  for (const char* s : {"Raport kwartalny", "Head A", "a2", "line three", "quoted words", "the link"})
    EXPECT_TRUE(has(text->out, s)) << s << "\n" << text->out;
}

TEST_F(DocxExport, BuiltInPresetsAndAuthorAlone) {
  hide_pandoc();
  struct Case {
    const char* id;
    const char* body_font;
    const char* heading_font;
    int body, h1, h2, minor;
  };
  const Case cases[] = {
      {"business-report", "Calibri", "Calibri Light", 22, 44, 32, 24},
      {"modern-sans", "Calibri", "Calibri", 22, 40, 30, 24},
      {"minimal", "Helvetica", "Helvetica", 21, 34, 28, 23},
      {"academic", "Times New Roman", "Times New Roman", 24, 36, 30, 26},
      {"serif-classic", "Georgia", "Georgia", 22, 40, 30, 24},
      {"Modern-Sans", "Georgia", "Georgia", 22, 40, 30, 24},
  };
  for (const auto& c : cases) {
    const auto ps = paragraphs(run("# One\n\n## Two\n\n#### Four\n\nplain\n", c.id)["word/document.xml"]);
    auto run_of = [](const std::string& font, int size) {
      return "<w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font + "\"/><w:b/><w:sz w:val=\"" +
             std::to_string(size) + "\"/>";
    };
    EXPECT_TRUE(has(with_text(ps, "One"), run_of(c.heading_font, c.h1))) << c.id;
    EXPECT_TRUE(has(with_text(ps, "Two"), run_of(c.heading_font, c.h2))) << c.id;
    EXPECT_TRUE(has(with_text(ps, "Four"), run_of(c.heading_font, c.minor))) << c.id;
    EXPECT_TRUE(has(with_text(ps, "plain"), std::string("w:ascii=\"") + c.body_font + "\" w:hAnsi=\"" + c.body_font +
                                                "\"/><w:sz w:val=\"" + std::to_string(c.body) + "\"/>"))
        << c.id;
  }
  // An author alone is still shown; no ordered list, no decimal numbering.
  auto parts = run("---\nauthor: Anna\n---\ntext\n", "serif-classic");
  const auto ps = paragraphs(parts["word/document.xml"]);
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_TRUE(has(ps[0], ">Anna<") && has(ps[0], "center") && !has(ps[0], "<w:b/>"));
  EXPECT_EQ(ps[1], "<w:p/>");
  EXPECT_FALSE(has(parts["word/numbering.xml"], "abstractNumId=\"2\""));
}

TEST_F(DocxExport, FailingOrHungPandocFallsBackWithoutTearingTheFile) {
  struct Case {
    const char* name;
    const char* script;
  };
  // Both write a partial file where they were told to.
  const Case cases[] = {
      {"fails", "echo \"$@\" > \"$ARGS_FILE\"; printf partial > \"$5\"; exit 1\n"},
      {"hangs", "echo \"$@\" > \"$ARGS_FILE\"; printf partial > \"$5\"; exec /bin/sleep 600\n"},
  };
  for (const auto& c : cases) {
    fake_pandoc(c.script);
    const stdfs::path args_file = h_.root() / "args";
    env_.set("ARGS_FILE", args_file.string());
    Harness::write(dir_ / "doc.docx", "earlier export");
    auto parts = run("Tekst **pogrubiony**\n", "serif-classic", DocxOptions{500});
    EXPECT_TRUE(has(parts["word/document.xml"], "Georgia")) << c.name;
    // pandoc was handed a dot-named ".docx" sibling, never the output itself.
    const std::string args = Harness::read(args_file);
    const std::string prefix = "-f gfm " + (dir_ / "doc.md").string() + " -o " + (dir_ / ".doc.").string();
    EXPECT_EQ(args.rfind(prefix, 0), 0u) << args;
    EXPECT_TRUE(args.ends_with(".docx\n")) << args;
    EXPECT_EQ(names(), (std::vector<std::string>{"doc.docx", "doc.md"})) << c.name;
  }
}

}  // namespace
}  // namespace qvx::export_
