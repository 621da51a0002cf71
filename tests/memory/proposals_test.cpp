/*
 * Writes journal proposals and their resolved forms into a temporary directory, compares the files
 * byte for byte, and reads them back. Because whole files are compared, key order, spacing and the
 * written defaults are part of the format being tested. The session id both names the file and
 * passes a check before a write touches the disk. Parsing is also tested on its own, with strings
 * that each break one rule.
 */
#include "memory/proposals.h"

#include <gtest/gtest.h>

#include "../support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

TEST(JournalProposalStore, WritesPrettyRecordsWithEveryKeyInOrder) {
  testing::TempDir dir;
  memory::JournalProposal p;
  p.session_id = "abcdef12";
  p.title = "T";
  p.topics = {"a"};
  ASSERT_TRUE(memory::write_pending(dir.path(), p).ok());
  // Unset fields are written too: no project gives null, an unset created_at gives 0, and an empty
  // list gives []. The file ends at the closing brace, with no line break after it.
  EXPECT_EQ(Harness::read(memory::pending_path(dir.path(), "abcdef12")),
            "{\n  \"session_id\": \"abcdef12\",\n  \"project\": null,\n  \"cwd\": \"\",\n  \"created_at\": 0,\n"
            "  \"date\": \"\",\n  \"title\": \"T\",\n  \"topics\": [\n    \"a\"\n  ],\n  \"decisions\": [],\n"
            "  \"artifacts\": [],\n  \"status\": \"completed\",\n  \"body\": \"\"\n}");
  EXPECT_EQ(memory::pending_dir(dir.path()).parent_path(), dir.path() / ".quorvance" / "memory");
  auto back = memory::read_pending(dir.path(), "abcdef12");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->project);
  EXPECT_EQ(back->topics, std::vector<std::string>{"a"});
}

// A file's content never names a file: the id asked for does.
TEST(JournalProposalStore, NamesFilesOnlyByAValidatedSessionId) {
  testing::TempDir dir;
  // This folder is not created here, so its absence after the refused write shows that the id is
  // checked before any directory is made.
  const stdfs::path ws = dir.path() / "ws";
  memory::JournalProposal p;
  p.session_id = "../../x";
  auto w = memory::write_pending(ws, p);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "Niepoprawny identyfikator sesji");
  EXPECT_FALSE(stdfs::exists(ws));

  // Planted by hand, since write_pending would refuse this id. The reader returns the id it was
  // asked for and ignores the unknown key "extra".
  Harness::write(memory::pending_path(ws, "abcdef12"), R"({"session_id": "../../x", "title": "T", "extra": 1})");
  auto r = memory::read_pending(ws, "abcdef12");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->session_id, "abcdef12");
  EXPECT_EQ(r->status, "completed");  // missing key: the default
  EXPECT_FALSE(memory::read_pending(ws, "../memory/pending/abcdef12"));
}

TEST(JournalProposalStore, RefusesRecordsWithWrongTypesOrRepeatedKeys) {
  // A key that is present must have the right type: null is no title, and created_at takes neither
  // -1 nor 1.5. A repeated key is refused rather than letting one of the two values win.
  for (const std::string bad : {R"({"title": null})", R"({"project": 3})", R"({"created_at": -1})",
                                R"({"created_at": 1.5})", R"({"topics": "a"})", R"({"title": "a", "title": "b"})",
                                "[]", "{"}) {
    EXPECT_FALSE(memory::parse_proposal(bad).ok()) << bad;
  }
  // Absent keys are fine, even session_id and title; they keep their defaults.
  auto ok = memory::parse_proposal(R"({"project": "acme", "created_at": 5})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->project, "acme");
  EXPECT_EQ(ok->created_at, 5u);
}

TEST(JournalProposalStore, ResolvedRecordsAreOneCompactLineInKeyOrder) {
  testing::TempDir dir;
  memory::Resolved r;
  r.proposal.session_id = "abcdef12";
  r.proposal.title = "Zażółć";
  r.decision = "accepted";
  r.entry = "---\nx\n";
  r.after_hash = "0123456789abcdef";
  r.at = 7;
  ASSERT_TRUE(memory::write_resolved(dir.path(), r).ok());
  // Unlike the indented pending file, this record stays on one line: the line breaks in entry are
  // escaped as \n, while Polish letters stay as plain UTF-8.
  EXPECT_EQ(Harness::read(memory::resolved_path(dir.path(), "abcdef12")),
            "{\"proposal\":{\"session_id\":\"abcdef12\",\"project\":null,\"cwd\":\"\",\"created_at\":0,\"date\":\"\","
            "\"title\":\"Zażółć\",\"topics\":[],\"decisions\":[],\"artifacts\":[],\"status\":\"completed\",\"body\":\"\"},"
            "\"decision\":\"accepted\",\"entry\":\"---\\nx\\n\",\"before\":null,\"after_hash\":\"0123456789abcdef\",\"at\":7}");
  EXPECT_EQ(memory::resolved_dir(dir.path()), dir.path() / ".quorvance" / "memory" / "resolved");
  auto back = memory::read_resolved(dir.path(), "abcdef12");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entry, r.entry);
  EXPECT_FALSE(back->before);
  EXPECT_EQ(back->at, 7u);

  r.proposal.session_id = "../../x";
  EXPECT_FALSE(memory::write_resolved(dir.path(), r).ok());
  // Where the refused id would have led: from .quorvance/memory/resolved, "../../x.json" climbs
  // two folders to .quorvance/x.json.
  EXPECT_FALSE(stdfs::exists(dir.path() / ".quorvance" / "x.json"));
}

TEST(JournalProposalStore, ResolvedRecordsNeedProposalDecisionAndAt) {
  // A fragment without outer braces, so that each case can add or leave out the other keys around
  // it.
  const std::string proposal = R"("proposal": {"title": "T"})";
  for (const std::string& bad : std::vector<std::string>{
           R"({"decision": "rejected", "at": 1})",
           "{" + proposal + R"(, "at": 1})",
           "{" + proposal + R"(, "decision": "rejected"})",
           "{" + proposal + R"(, "decision": "rejected", "at": -1})",
           "{" + proposal + R"(, "decision": null, "at": 1})",
           "{" + proposal + R"(, "decision": "accepted", "entry": 3, "at": 1})",
           R"({"proposal": {"title": 1}, "decision": "rejected", "at": 1})",
           "{" + proposal + R"(, "decision": "rejected", "at": 1, "at": 2})",
       }) {
    EXPECT_FALSE(memory::parse_resolved(bad).ok()) << bad;
  }
  // A null entry counts as no entry, whereas a null decision is refused above.
  auto ok = memory::parse_resolved("{" + proposal + R"(, "decision": "accepted", "entry": null, "extra": [], "at": 1})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_FALSE(ok->entry);
}

}  // namespace
}  // namespace qvx
