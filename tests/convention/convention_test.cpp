// Front matter: the reader, the two one-key editors and the _project.md
// writer.
#include "convention/convention.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "util/fs.h"
#include "support/harness.h"

namespace qvx::convention {
namespace {

namespace stdfs = std::filesystem;
using Scalars = std::map<std::string, std::string>;
using Lists = std::map<std::string, std::vector<std::string>>;

using testing::TempDir;

// --- Reading --------------------------------------------------------------------

TEST(FrontmatterParse, WhereTheBlockIs) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Scalars> want;  // none: no front matter
  } cases[] = {
      {"plain", "---\ntitle: A\n---\nBody\n", Scalars{{"title", "A"}}},
      {"closing at end of text", "---\ntitle: A\n---", Scalars{{"title", "A"}}},
      {"crlf", "---\r\ntitle: A\r\nstatus: done\r\n---\r\n", Scalars{{"status", "done"}, {"title", "A"}}},
      {"closing of four hyphens", "---\ntitle: A\n----\nx: y\n", Scalars{{"title", "A"}}},
      {"closing with text", "---\ntitle: A\n--- end\nx: y\n", Scalars{{"title", "A"}}},
      {"empty block", "---\n\n---\n", Scalars{}},
      {"no usable lines", "---\njust words\n---\n", Scalars{}},
      // The second delimiter is body: the block reaches the next "---".
      {"two delimiter lines then a rule", "---\n---\ntitle: A\n---\nBody", Scalars{{"title", "A"}}},
      {"two delimiter lines", "---\n---\ntitle: A\n", std::nullopt},
      {"space after opening", "--- \ntitle: A\n---\n", std::nullopt},
      {"blank line first", "\n---\ntitle: A\n---\n", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF---\ntitle: A\n---\n", std::nullopt},
      {"never closed", "---\ntitle: A\n", std::nullopt},
      {"too short", "---", std::nullopt},
      {"no block", "title: A\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto fm = parse_frontmatter(c.text);
    ASSERT_EQ(fm.has_value(), c.want.has_value()) << c.name;
    if (!fm) continue;
    EXPECT_EQ(fm->scalars, *c.want) << c.name;
    EXPECT_TRUE(fm->lists.empty()) << c.name;
  }
}

TEST(FrontmatterParse, ScalarLines) {
  auto fm = parse_frontmatter(
      "---\n"
      "  status: done\n"           // indented: still top level
      "parent:\n"                  // empty value, no items: in neither map
      "    child: x\n"             // nested YAML flattens
      "time: 12:30\n"              // split at the first colon
      ": empty key\n"
      "a: x # comment\n"
      "b: #tag\n"
      "c: \"q #r\"\n"              // cut at the comment before unquoting
      "d: 'it''s'\n"               // inner quotes stay
      "e: \"'both'\"\n"
      "f: '\"x\"'\n"               // single quotes come off second, so doubles stay
      "g: \"\n"
      "h: ''\n"
      "dup: first\n"
      "dup: last\n"
      "---\n");
  ASSERT_TRUE(fm);
  EXPECT_EQ(fm->scalars, (Scalars{{"", "empty key"},
                                  {"a", "x"},
                                  {"b", "#tag"},
                                  {"c", "\"q"},
                                  {"child", "x"},
                                  {"d", "it''s"},
                                  {"dup", "last"},
                                  {"e", "both"},
                                  {"f", "\"x\""},
                                  {"g", "\""},
                                  {"h", ""},
                                  {"status", "done"},
                                  {"time", "12:30"}}));
  EXPECT_TRUE(fm->lists.empty());
  EXPECT_EQ(fm->get("time"), "12:30");
  EXPECT_EQ(fm->get("parent"), std::nullopt);
}

TEST(FrontmatterParse, Lists) {
  auto fm = parse_frontmatter(
      "---\n"
      "- orphan\n"                 // no list key yet
      "tags: [a, , 'b']\n"
      "empty: []\n"
      "commented: [a] # c\n"       // does not end with "]": a scalar
      "items:\n"
      "- one\n"
      "\n"                         // a blank line keeps the list going
      "-x\n"                       // not an item, no colon: ignored, list goes on
      "- two: three\n"             // an item, not a key
      "after: 1\n"
      "- stray\n"                  // a scalar ended the list
      "mixed: [i1]\n"
      "mixed:\n"
      "  - i2\n"
      "twice: [old]\n"
      "twice: [new]\n"
      "both: scalar\n"
      "both:\n"
      "- item\n"
      "---\n");
  ASSERT_TRUE(fm);
  EXPECT_EQ(fm->lists, (Lists{{"both", {"item"}},
                              {"empty", {}},
                              {"items", {"one", "two: three"}},
                              {"mixed", {"i1", "i2"}},
                              {"tags", {"a", "b"}},
                              {"twice", {"new"}}}));
  EXPECT_EQ(fm->scalars, (Scalars{{"after", "1"}, {"both", "scalar"}, {"commented", "[a]"}}));
  EXPECT_EQ(fm->get("tags"), std::nullopt);  // lists are not scalars
  EXPECT_EQ(fm->get("both"), "scalar");
}

TEST(FrontmatterStripValue, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  x  ", "x"},  {"a#b", "a#b"},      {"a #b #c", "a"},   {"\" padded \"", "padded"},
      {"\"\"", ""},    {"'", "'"},          {"\"", "\""},       {"'\"a\"'", "\"a\""},
      {"\"'v'\"", "v"}, {"say \"hi\"", "say \"hi\""}, {"#", "#"}, {" #", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_value(c.in), c.want) << c.in;
}

// --- Editors --------------------------------------------------------------------

TEST(FrontmatterUpsert, Cases) {
  struct Case {
    const char* name;
    std::string text, key, value, want;
  } cases[] = {
      {"empty text", "", "status", "done", "---\nstatus: done\n---\n\n"},
      {"no block", "Body\n", "status", "done", "---\nstatus: done\n---\n\nBody\n"},
      {"never closed", "---\ntitle: A\n", "k", "v", "---\nk: v\n---\n\n---\ntitle: A\n"},
      {"opening with a space", "--- \nt: A\n---\n", "k", "v", "---\nk: v\n---\n\n--- \nt: A\n---\n"},
      {"insert before closing", "---\ntitle: A\n---\nBody", "status", "done",
       "---\ntitle: A\nstatus: done\n---\nBody"},
      {"replace the first only", "---\nstatus: a\nx: 1\nstatus: b\n---\n", "status", "done",
       "---\nstatus: done\nx: 1\nstatus: b\n---\n"},
      {"indent and comment go", "---\n  status: old # c\n---\n", "status", "done", "---\nstatus: done\n---\n"},
      {"prefix needs the colon", "---\nstatuses: x\n---\n", "status", "done",
       "---\nstatuses: x\nstatus: done\n---\n"},
      {"empty block", "---\n\n---\n", "k", "v", "---\n\nk: v\n---\n"},
      {"crlf insert", "---\r\ntitle: A\r\n---\r\nBody\r\n", "status", "done",
       "---\r\ntitle: A\r\nstatus: done\r\n---\r\nBody\r\n"},
      {"crlf replace", "---\r\nstatus: a\r\n---\r\n", "status", "done", "---\r\nstatus: done\r\n---\r\n"},
      {"closing of four hyphens", "---\ntitle: A\n----\nBody\n", "status", "done",
       "---\ntitle: A\nstatus: done\n----\nBody\n"},
      {"closing with text", "---\ntitle: A\n--- end\nstatus: body\n", "status", "done",
       "---\ntitle: A\nstatus: done\n--- end\nstatus: body\n"},
      {"second delimiter is body", "---\n---\nstatus: a\n---\n", "status", "done",
       "---\n---\nstatus: done\n---\n"},
      {"line breaks collapse", "---\nt: A\n---\n", "no\r\nte", "a\r\n\r\nb\nc\rd",
       "---\nt: A\nno te: a b c d\n---\n"},
      {"value written unquoted", "---\n---\n", "k", "v", "---\nk: v\n---\n\n---\n---\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(upsert_frontmatter_scalar(c.text, c.key, c.value), c.want) << c.name;
}

// Whatever block the reader sees is the one the editor changes: after an
// upsert the reader finds the value, exactly one line was added (four with
// a new block), and the text after the closing line is intact.
TEST(FrontmatterUpsert, ReaderSeesWhatTheEditorWrote) {
  const std::string texts[] = {
      "",
      "Body only\n---\nnot front matter: x\n",
      "---\ntitle: A\n---\nBody\n",
      "---\r\ntitle: A\r\n---\r\nBody\r\n",
      "---\ntitle: A\n----\nBody\n",
      "---\ntitle: A\n--- x\nBody\n",
      "---\n---\ntitle: A\n---\nBody\n",
  };
  auto lines = [](std::string_view s) { return std::count(s.begin(), s.end(), '\n'); };
  for (const auto& text : texts) {
    for (const char* value : {"done", "multi\nline\r\nvalue"}) {
      std::string out = upsert_frontmatter_scalar(text, "status", value);
      auto fm = parse_frontmatter(out);
      ASSERT_TRUE(fm) << text;
      EXPECT_EQ(fm->get("status"), std::string(value) == "done" ? "done" : "multi line value") << text;

      auto before = find_frontmatter_block(text);
      auto after = find_frontmatter_block(out);
      ASSERT_TRUE(after);
      std::string_view tail = std::string_view(out).substr(after->close_end);
      if (before) {
        EXPECT_EQ(lines(out), lines(text) + 1) << text;
        EXPECT_EQ(tail, std::string_view(text).substr(before->close_end)) << text;
      } else {
        EXPECT_EQ(lines(out), lines(text) + 4) << text;
        EXPECT_EQ(tail, "\n\n" + text) << text;
      }
    }
  }
}

TEST(FrontmatterRemove, Cases) {
  struct Case {
    const char* name;
    std::string text, key, want;
  } cases[] = {
      {"every line of the key", "---\ntitle: A\nstatus: x\n  status: y\nstatuses: z\n---\nstatus: body\n",
       "status", "---\ntitle: A\nstatuses: z\n---\nstatus: body\n"},
      {"items stay", "---\ntags:\n- a\n- b\ntitle: T\n---\n", "tags", "---\n- a\n- b\ntitle: T\n---\n"},
      {"crlf", "---\r\nstatus: x\r\ntitle: A\r\n---\r\n", "status", "---\r\ntitle: A\r\n---\r\n"},
      {"closing of four hyphens", "---\nstatus: x\ntitle: A\n----\nstatus: y\n", "status",
       "---\ntitle: A\n----\nstatus: y\n"},
      {"second delimiter is body", "---\n---\nstatus: a\nt: 1\n---\n", "status", "---\n---\nt: 1\n---\n"},
      {"absent key", "---\ntitle: A\n---\n", "status", "---\ntitle: A\n---\n"},
      {"no block", "status: x\n", "status", "status: x\n"},
      {"opening with a space", "--- \nstatus: x\n---\n", "status", "--- \nstatus: x\n---\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_frontmatter_key(c.text, c.key), c.want) << c.name;
}

TEST(FrontmatterRemove, OrphanedItemsAttachToAnEarlierListKey) {
  auto fm = parse_frontmatter(remove_frontmatter_key("---\nother:\ntags:\n- a\n---\n", "tags"));
  ASSERT_TRUE(fm);
  EXPECT_EQ(fm->lists, (Lists{{"other", {"a"}}}));
  fm = parse_frontmatter(remove_frontmatter_key("---\ntags:\n- a\n---\n", "tags"));
  ASSERT_TRUE(fm);
  EXPECT_TRUE(fm->lists.empty());
}

// Dropping the only line must not leave "---\n---", which has no block and
// would let a rule further down the body pose as the closing line.
TEST(FrontmatterRemove, RemovingTheLastKeyKeepsAnEmptyBlock) {
  const std::string text = "---\nstatus: x\n---\nBody\n---\nnot: front matter\n";
  std::string out = remove_frontmatter_key(text, "status");
  EXPECT_EQ(out, "---\n\n---\nBody\n---\nnot: front matter\n");
  auto fm = parse_frontmatter(out);
  ASSERT_TRUE(fm);
  EXPECT_TRUE(fm->scalars.empty());
  EXPECT_EQ(upsert_frontmatter_scalar(out, "status", "y"), "---\n\nstatus: y\n---\nBody\n---\nnot: front matter\n");
  EXPECT_EQ(remove_frontmatter_key("---\r\nstatus: x\r\n---\r\n", "status"), "---\r\n\r\n---\r\n");
}

// --- write_project_md_atomic -------------------------------------------------

TEST(ConventionWriteProjectMd, ReplacesKeepsModeLeavesNoTemporary) {
  TempDir dir;
  stdfs::path target = dir.path() / "_project.md";
  ASSERT_TRUE(write_project_md_atomic(target, "---\ntitle: A\n---\n").ok());
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_project_md_atomic(target, "---\ntitle: B\n---\n").ok());
  EXPECT_EQ(fs::read_file(target).value(), "---\ntitle: B\n---\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"_project.md"});
}

TEST(ConventionWriteProjectMd, BadPathsFailBeforeWriting) {
  TempDir dir;
  for (const stdfs::path& p : {stdfs::path(), dir.path() / "", dir.path() / "..",
                               dir.path() / "bad\xff.md"}) {
    auto r = write_project_md_atomic(p, "x");
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), "bad_file_path") << p;
  }
  EXPECT_TRUE(dir.names().empty());
}

TEST(ConventionWriteProjectMd, MissingFolderFailsWithTheSystemError) {
  TempDir dir;
  auto r = write_project_md_atomic(dir.path() / "absent" / "_project.md", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error(), "bad_file_path");
  EXPECT_TRUE(dir.names().empty());
}

TEST(ConventionWriteProjectMd, ConcurrentWritersAllSucceed) {
  TempDir dir;
  stdfs::path target = dir.path() / "_project.md";
  std::vector<int> failures(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::string body = "---\nwriter: " + std::to_string(t) + "\n---\n";
      for (int i = 0; i < 40; ++i) failures[t] += write_project_md_atomic(target, body).ok() ? 0 : 1;
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  auto fm = parse_frontmatter(fs::read_file(target).value());
  ASSERT_TRUE(fm && fm->get("writer"));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"_project.md"});
}

}  // namespace
}  // namespace qvx::convention
