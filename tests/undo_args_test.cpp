// Undo descriptors come from .quorvance/activity.jsonl, a file inside the
// workspace that agents and other programs can edit. History runs a
// descriptor's command with its stored arguments, so every command it may
// run must refuse arguments that lead outside the workspace, whatever a
// forged entry says. Each case below writes such an entry, runs its command
// with the entry's arguments exactly as History would, and checks that the
// command failed, that nothing outside changed and that the entry is still
// pending.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// Every regular file below `dir` with its bytes.
std::map<std::string, std::string> contents(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).string()] = Harness::read(e.path());
  return out;
}

struct Forged {
  std::string what;
  std::string cmd;
  json args;
};

class ForgedUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = h_.make_workspace();
    alpha_ = h_.make_project(ws_, "Alpha", "active", "## Todo\n- [ ] a\n## Done\n- [x] b\n");
    Harness::write(alpha_ / "doc.md", "---\nstatus: review\n---\n# Doc\n");
    out_ = outside_.path();
    Harness::write(out_ / "TASKS.md", "## Todo\n- [ ] a\n## Done\n- [x] b\n");
    Harness::write(out_ / "_project.md", "---\nstatus: active\n---\n");
    Harness::write(out_ / "x.md", "---\nstatus: review\n---\n# Secret\n");
    Harness::write(out_ / "journal.md", "# Journal\n");
    // A sibling whose name starts with the workspace's.
    sibling_ = ws_.parent_path() / (ws_.filename().string() + "-evil");
    Harness::write(sibling_ / "TASKS.md", "## Todo\n- [ ] a\n## Done\n- [x] b\n");
    Harness::write(sibling_ / "x.md", "---\nstatus: review\n---\n");
    // Links inside the workspace that lead out of it.
    stdfs::create_directory_symlink(out_, ws_ / "Linked");
    stdfs::create_symlink(out_ / "x.md", alpha_ / "link.md");
    stdfs::create_directory_symlink(out_, alpha_ / "linkdir");
  }

  // Appends an entry whose descriptor is `cmd` with `args`, as a forger
  // would write it.
  void forge(const std::string& cmd, const json& args) {
    json line = {{"id", "1700000000-" + std::to_string(n_++)}, {"ts", 1700000000},          {"actor", "me"},
                 {"kind", "task_close"},                         {"title", "t"},            {"undo", {{"cmd", cmd}, {"args", args}}}};
    std::ofstream(ws_ / ".quorvance/activity.jsonl", std::ios::app) << line.dump() << "\n";
  }

  Harness h_;
  TempDir outside_;
  stdfs::path ws_, alpha_, out_, sibling_;
  int n_ = 0;
};

TEST_F(ForgedUndo, NoUndoCommandReachesOutsideTheWorkspace) {
  stdfs::create_directories(ws_ / ".quorvance");
  const std::string o = out_.string();
  const std::string up = (ws_ / ".." / out_.filename()).string();
  const std::string sib = sibling_.string();
  const json move_back = {{"text", "b"}, {"landedColumn", "Done"}, {"landedIndex", 0}, {"backColumn", "Todo"}, {"backIndex", 0}};
  auto with_path = [&](json base, const std::string& p) {
    base["path"] = p;
    return base;
  };
  const std::vector<std::string> bad_projects = {"../" + out_.filename().string(), "Alpha/../..", "..", ".", "", o,
                                                 "Linked", "Alpha/linkdir"};

  std::vector<Forged> cases = {
      {"board outside", "undo_task_move", with_path(move_back, o)},
      {"board outside by its _project.md", "undo_task_move", with_path(move_back, o + "/_project.md")},
      {"board through ..", "undo_task_move", with_path(move_back, up)},
      {"board in a sibling named like the workspace", "undo_task_move", with_path(move_back, sib)},
      {"board behind a linked folder", "undo_task_move", with_path(move_back, (ws_ / "Linked").string())},
      {"board by a relative path", "undo_task_move", with_path(move_back, "Alpha")},
      {"status of a file outside", "set_file_status", {{"path", o + "/x.md"}, {"status", "done"}}},
      {"status through ..", "set_file_status", {{"path", up + "/x.md"}, {"status", "done"}}},
      {"status in a sibling", "set_file_status", {{"path", sib + "/x.md"}, {"status", "done"}}},
      {"status of a linked file", "set_file_status", {{"path", (alpha_ / "link.md").string()}, {"status", "done"}}},
      {"status in a linked folder", "set_file_status", {{"path", (alpha_ / "linkdir/x.md").string()}, {"status", "done"}}},
      {"status by a relative path", "set_file_status", {{"path", "Alpha/doc.md"}, {"status", "done"}}},
      {"a status that is none", "set_file_status", {{"path", (alpha_ / "doc.md").string()}, {"status", "../x"}}},
      {"a path that is no text", "set_file_status", {{"path", json::array({o + "/x.md"})}, {"status", "done"}}},
      {"session task outside", "session_task_undo", {{"cwd", o}, {"column", "Todo"}, {"line", "- [ ] a"}}},
      {"session task through ..", "session_task_undo", {{"cwd", up}, {"column", "Todo"}, {"line", "- [ ] a"}}},
      {"note receipt outside", "undo_note", {{"receipt", {{"path", o + "/x.md"}, {"project", "../x"}}}}},
      {"blocker receipt outside", "undo_project_blocker", {{"receipt", {{"project", o}, {"path", o + "/_project.md"}}}}},
      {"doc fact outside", "undo_doc_fact", {{"file", o + "/x.md"}, {"name", "../../x"}, {"decision", "share"}}},
      {"doc task outside", "undo_doc_task", {{"file", o + "/TASKS.md"}, {"line", 1}, {"text", "a"}}},
      {"session fact with a path id", "undo_session_fact", {{"id", "../../x"}, {"key", "k"}}},
      {"digest journal with a path id", "undo_digest_journal", {{"id", "../../journal"}}},
      {"digest suggestion with a path id", "undo_digest_suggestion", {{"id", "../../x"}, {"index", 0}}},
      {"memory proposal with a path id", "undo_memory_proposal", {{"sessionId", "../../x"}}},
  };
  for (const auto& p : bad_projects) {
    cases.push_back({"promote_fact project " + p, "promote_fact", {{"project", p}, {"file", "x.md"}}});
    cases.push_back({"promote_fact file in " + p, "promote_fact", {{"project", "Alpha"}, {"file", "../" + p + "/x.md"}}});
  }
  cases.push_back({"promote_fact as a name with a path", "promote_fact", {{"project", "Alpha"}, {"file", "doc.md"}, {"asName", "../../x.md"}}});

  const auto outside_before = contents(out_);
  const auto sibling_before = contents(sibling_);
  const auto alpha_before = contents(alpha_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forge(c.cmd, c.args);
    auto r = h_.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd << " accepted " << c.args.dump();
    EXPECT_EQ(contents(out_), outside_before);
    EXPECT_EQ(contents(sibling_), sibling_before);
    auto list = h_.ok("activity_list");
    ASSERT_FALSE(list.empty());
    EXPECT_FALSE(list[0].contains("undone_at"));
  }
  // A batch id is only compared with the stored ones: a path-like one
  // undoes nothing and reaches no file.
  EXPECT_EQ(h_.ok("undo_session_batch", {{"batch", "../" + out_.filename().string()}}), 0);
  EXPECT_EQ(contents(out_), outside_before);
  // Nothing inside changed either: every case was refused before writing.
  EXPECT_EQ(contents(alpha_), alpha_before);
  EXPECT_TRUE(h_.events_named("files-changed").empty());
}

// The same descriptors with arguments inside the workspace still work, so
// the refusals above are about where they lead, not about History.
TEST_F(ForgedUndo, GenuineDescriptorsStillUndo) {
  h_.ok("set_file_status", {{"path", (alpha_ / "doc.md").string()}, {"status", "done"}});
  auto list = h_.ok("activity_list");
  ASSERT_EQ(list.size(), 1u);
  json undo_args = json::parse(list[0]["undo"]["args"].dump());
  h_.ok(list[0]["undo"]["cmd"].get<std::string>(), undo_args);
  EXPECT_TRUE(h_.ok("activity_list")[0].contains("undone_at"));

  h_.ok("move_task", {{"path", alpha_.string()}, {"fromColumn", "Todo"}, {"fromIndex", 0}, {"toColumn", "Done"}, {"toIndex", 0}});
  list = h_.ok("activity_list");
  ASSERT_EQ(list.size(), 2u);
  h_.ok("undo_task_move", json::parse(list[0]["undo"]["args"].dump()));
  EXPECT_EQ(Harness::read(alpha_ / "TASKS.md"), "## Todo\n- [ ] a\n## Done\n- [x] b\n");
}

}  // namespace
}  // namespace qvx
