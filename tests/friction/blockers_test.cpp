/*
 * Checks that a line can be added to the "## Known blockers" section of a project's Markdown text
 * and taken out again with the old bytes restored. The first tests work on strings: add_line gives
 * the new content and a receipt, and remove_line takes both. The fixture at the end makes the same
 * round trip through the harness commands on a real "_project.md", with the activity log carrying
 * the receipt to the undo. The receipt says whether the addition also made the heading or a final
 * line feed, which the text alone cannot tell.
 */
#include "friction/blockers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace qvx::blockers {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

// Markers and blanks go from the start, runs of white space or control characters become one
// space, and the cap is 300 characters, not bytes. 299 "z" and "żółw" make 303 characters, so the
// cut falls after "ż", a two-byte letter that a byte count would split. 299 "a", three blanks and
// 99 "b" shrink to 399; the cut at 300 ends on the blank, which goes before "…" is added.
TEST(BlockerLine, MadeOneLine) {
  // The third literal is split after \x7f because the "b" that follows is a hex digit and would be
  // read as part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"- * first part\nsecond\tpart ", "first part second part"},
      {"  ## -*  Heading words", "Heading words"},
      {"a\x01\x7f" "b\u0085c", "a b c"},
      {"a - b", "a - b"},  // markers only count at the start
      {"\u00a0x\u2003y", "x y"},
      {std::string(400, 'a'), std::string(300, 'a') + "…"},
      {std::string(299, 'a') + "   " + std::string(99, 'b'), std::string(299, 'a') + "…"},
      {std::string(299, 'z') + "żółw", std::string(299, 'z') + "ż…"},
      {" - -# *", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(one_line(in), want) << in;
}

// Every addition, then its undo: the file after the addition, the receipt,
// and the original bytes back.
TEST(BlockerEdit, AddThenUndoRestoresTheBytes) {
  struct Case {
    const char* what;
    std::string before, text, after;
    // newline_added is about a line feed put in before a new heading. The row whose section ends
    // in "- Old" expects false, since there the last line has no line feed after the addition
    // either.
    bool created, newline_added;
  };
  // The new line goes after the last line of the section that is not blank, so "- Old\n\n\n##
  // Next" keeps its two blank lines below it. A section runs to the next heading of one or two
  // hashes; "### Sub" belongs to it. A new section goes to the end of the file after one blank
  // line, which an empty file does without.
  const Case cases[] = {
      {"an empty file", "", "Slow CI", "## Known blockers\n- Slow CI\n", true, false},
      {"no section, final line feed", "# P\n\nText.\n", "Slow CI",
       "# P\n\nText.\n\n## Known blockers\n- Slow CI\n", true, false},
      {"no section, no final line feed", "# P\nText.", "Slow CI",
       "# P\nText.\n\n## Known blockers\n- Slow CI\n", true, true},
      {"no section, CRLF", "# P\r\nText.\r\n", "Slow CI",
       "# P\r\nText.\r\n\r\n## Known blockers\r\n- Slow CI\r\n", true, false},
      {"existing section, CRLF", "# P\r\n\r\n## Known blockers\r\n- Old\r\n", "New",
       "# P\r\n\r\n## Known blockers\r\n- Old\r\n- New\r\n", false, false},
      {"heading in other case and blanks", "  ##   KNOWN blockers  \n- Old\n", "New",
       "  ##   KNOWN blockers  \n- Old\n- New\n", false, false},
      {"heading without the blank is not one", "##Known blockers\n", "New",
       "##Known blockers\n\n## Known blockers\n- New\n", true, false},
      {"three hashes are not one", "### Known blockers\n- Old\n", "New",
       "### Known blockers\n- Old\n\n## Known blockers\n- New\n", true, false},
      {"followed by a ## section", "## Known blockers\n- Old\n\n\n## Next\n- x\n", "New",
       "## Known blockers\n- Old\n- New\n\n\n## Next\n- x\n", false, false},
      {"followed by a # heading", "## Known blockers\n- Old\n# Top\n", "New",
       "## Known blockers\n- Old\n- New\n# Top\n", false, false},
      {"deeper headings stay inside", "## Known blockers\n- Old\n### Sub\n- s\n\n## Next\n", "New",
       "## Known blockers\n- Old\n### Sub\n- s\n- New\n\n## Next\n", false, false},
      {"heading and blanks only", "## Known blockers\n\n\n## Next\n", "New",
       "## Known blockers\n- New\n\n\n## Next\n", false, false},
      {"section at the end without final line feed", "## Known blockers\n- Old", "New",
       "## Known blockers\n- Old\n- New", false, false},
      {"the same line outside the section", "- New\n## Known blockers\n- Old\n", "New",
       "- New\n## Known blockers\n- Old\n- New\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto added = add_line(c.before, "p", c.text);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->content, c.after);
    EXPECT_EQ(added->receipt.line, "- " + c.text);
    EXPECT_EQ(added->receipt.created, c.created);
    EXPECT_EQ(added->receipt.newline_added, c.newline_added);
    // For "# P\nText." the undo has to take the added line feed away too, or the result would be
    // one byte longer than before.
    auto undone = remove_line(added->content, added->receipt);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(*undone, c.before);
  }
}

TEST(BlockerEdit, RefusalsLeaveNothingToWrite) {
  EXPECT_EQ(add_line("## Known blockers\n- Old  \t\n", "p", "Old").error(), "line_exists");
  EXPECT_EQ(add_line("x\n", "p", "-#* ").error(), "empty_line");

  auto added = add_line("# P\n", "p", "Slow CI");
  ASSERT_TRUE(added);
  const BlockerReceipt& r = added->receipt;
  // The undo needs its line under its heading. An edited line is line_changed; without the heading
  // it is section_gone, even where "- Slow CI" itself still stands in the file.
  EXPECT_EQ(remove_line("# P\n\n## Known blockers\n- Slow CI, edited\n", r).error(), "line_changed");
  EXPECT_EQ(remove_line("# P\n\n## Blockers\n- Slow CI\n", r).error(), "section_gone");
  EXPECT_EQ(remove_line("# P\n- Slow CI\n", r).error(), "section_gone");
}

TEST(BlockerEdit, UndoAfterTheUserWroteMore) {
  auto added = add_line("# P\n", "p", "A");
  ASSERT_TRUE(added);
  const BlockerReceipt& r = added->receipt;
  // Lines added below: only ours goes, the section stays for the others.
  EXPECT_EQ(*remove_line("# P\n\n## Known blockers\n- A\n- B\n", r), "# P\n\n## Known blockers\n- B\n");
  // Trailing blanks after our line, a note below the section: the section
  // and its spacer go when nothing else is left in it.
  EXPECT_EQ(*remove_line("# P\n\n## Known blockers\n- A  \n\n", r), "# P\n");
  EXPECT_EQ(*remove_line("# P\n\n## Known blockers\n- A\n## Later\n", r), "# P\n\n## Later\n");
  // The lowest copy in the section is the one taken.
  BlockerReceipt kept = r;
  kept.created = false;
  EXPECT_EQ(*remove_line("## Known blockers\n- A\n- x\n- A\n", kept), "## Known blockers\n- A\n- x\n");
}

// A missing key is refused rather than read as false, and a number in "line" is not turned into
// text.
TEST(BlockerEdit, ReceiptNeedsAllFourKeys) {
  EXPECT_TRUE(receipt_from_json(json{{"project", "p"}, {"line", "- a"}, {"created", true}, {"newline_added", false}}));
  EXPECT_FALSE(receipt_from_json(json{{"project", "p"}, {"line", "- a"}, {"created", true}}));
  EXPECT_FALSE(receipt_from_json(json{{"project", "p"}, {"line", 1}, {"created", true}, {"newline_added", false}}));
}

class Blockers : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture, and with it a new Harness and project, for each test, so log
  // entries and events can be counted from zero.
  void SetUp() override {
    ws_ = h_.make_workspace();
    md_ = h_.make_project(ws_, "acme") / "_project.md";
  }
  Harness h_;
  stdfs::path ws_, md_;
};

TEST_F(Blockers, AddLogsUndoAndNotifies) {
  const std::string before = Harness::read(md_);
  auto receipt = h_.ok("append_project_blocker", {{"project", "acme"}, {"text", "- Slow\nCI"}});
  EXPECT_EQ(receipt.dump(), R"({"project":"acme","line":"- Slow CI","created":true,"newline_added":false})");
  EXPECT_EQ(Harness::read(md_), before + "\n## Known blockers\n- Slow CI\n");
  EXPECT_EQ(h_.events_named("files-changed").size(), 1u);

  auto log = h_.ok("activity_list");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["kind"], "blocker_add");
  EXPECT_EQ(log[0]["title"], "Slow CI");
  EXPECT_EQ(log[0]["project"], "acme");
  EXPECT_EQ(log[0]["target"], md_.string());
  EXPECT_FALSE(log[0].contains("detail"));
  // History runs the stored descriptor as it is.
  ASSERT_EQ(log[0]["undo"]["cmd"], "undo_project_blocker");
  EXPECT_EQ(h_.ok("undo_project_blocker", json::parse(log[0]["undo"]["args"].dump())), nullptr);
  EXPECT_EQ(Harness::read(md_), before);
  EXPECT_TRUE(h_.ok("activity_list")[0].contains("undone_at"));
  EXPECT_EQ(h_.events_named("files-changed").size(), 2u);

  // The line is gone now: a second undo refuses and changes nothing.
  EXPECT_EQ(h_.fail("undo_project_blocker", json::parse(log[0]["undo"]["args"].dump())), "section_gone");
  EXPECT_EQ(Harness::read(md_), before);
}

TEST_F(Blockers, FailuresChangeNothing) {
  const std::string before = Harness::read(md_);
  // This folder has a real "_project.md", so its refusal comes from the name and not from a
  // missing file.
  h_.write(ws_ / ".hidden/_project.md", "x\n");
  const stdfs::path outside = ws_.parent_path() / "outside-blockers";
  h_.write(outside / "_project.md", "x\n");
  // "linked" is a plain name and leads to a real "_project.md", but outside the workspace, so the
  // command has to look at where the link ends.
  stdfs::create_directory_symlink(outside, ws_ / "linked");
  const std::pair<json, std::string> cases[] = {
      {{{"project", ""}, {"text", "a"}}, "bad_project_name"},
      {{{"project", "../acme"}, {"text", "a"}}, "bad_project_name"},
      {{{"project", "a\\b"}, {"text", "a"}}, "bad_project_name"},
      {{{"project", ".hidden"}, {"text", "a"}}, "bad_project_name"},
      {{{"project", "beta"}, {"text", "a"}}, "no_project_file: beta"},
      {{{"project", "linked"}, {"text", "a"}}, "outside_workspace"},
      {{{"project", "acme"}, {"text", " -- "}}, "empty_line"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(h_.fail("append_project_blocker", args), want) << args.dump();
  EXPECT_EQ(h_.fail("undo_project_blocker", {{"receipt", {{"project", "acme"}, {"line", "- a"}}}}),
            "invalid args `receipt` for command `undo_project_blocker`: missing field `receipt.created`");
  EXPECT_EQ(Harness::read(md_), before);
  EXPECT_EQ(Harness::read(outside / "_project.md"), "x\n");
  EXPECT_TRUE(h_.ok("activity_list").empty());
  EXPECT_TRUE(h_.events_named("files-changed").empty());

  // This comes last, since the cases above need the real root to get as far as their own errors.
  ASSERT_TRUE(h_.update_config([&](AppConfig& c) { c.workspace_root = (ws_ / "gone").string(); }));
  EXPECT_EQ(h_.fail("append_project_blocker", {{"project", "acme"}, {"text", "a"}}), "no_workspace");
}

}  // namespace
}  // namespace qvx::blockers
