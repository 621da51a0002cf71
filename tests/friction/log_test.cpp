/*
 * Checks the two files that hold friction records in a workspace and the rule that finds a
 * folder's project. The log has one JSON object per line and new entries go at its end; the
 * ledger, with a read offset for each session, is written whole on a save. append_llm writes under
 * the harvest lock and refuses when an earlier holder failed. Expected file text is spelled out in
 * full, since key order, nulls and indentation are part of the form.
 */
#include "friction/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>

#include "app_state.h"
#include "support/harness.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::friction {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// A missing file gives "<missing>", so it is not taken for an empty one.
std::string slurp(const stdfs::path& p) { return fs::read_file(p).value_or("<missing>"); }

void put(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Absent values are written as null, not left out, and letters such as "ż" stay as they are while
// quotes are escaped.
TEST(FrictionLog, LineFormKeepsKeyOrderAndWritesNulls) {
  FrictionEntry bare{1700000000, "2023-11-14", "abcd1234", "external", std::nullopt, "llm", "ux",
                     std::nullopt, "Opis", std::nullopt};
  EXPECT_EQ(log_line(bare),
            R"({"ts":1700000000,"date":"2023-11-14","sid":"abcd1234","surface":"external","project":null,)"
            R"("source":"llm","category":"ux","tool":null,"description":"Opis","evidence":null})"
            "\n");
  FrictionEntry full{5, "2026-01-02", "s-1", "project", "a/b", "signal", "access", "Bash",
                     "Narzędzie Bash zwróciło błąd", "zażółć \"x\""};
  EXPECT_EQ(log_line(full),
            R"({"ts":5,"date":"2026-01-02","sid":"s-1","surface":"project","project":"a/b","source":"signal",)"
            R"("category":"access","tool":"Bash","description":"Narzędzie Bash zwróciło błąd",)"
            R"("evidence":"zażółć \"x\""})"
            "\n");
}

TEST(FrictionLog, MakeEntryStampsNowInLocalDate) {
  // The stamp must lie between two clock readings, as the clock is not fixed here. Only the shape
  // of the date is checked, since its value depends on the local time zone.
  const uint64_t before = system_now_secs();
  auto e = make_entry("sid00001", "document", std::nullopt, "signal", "tooling", "Read", "d", "ev");
  EXPECT_GE(e.ts, before);
  EXPECT_LE(e.ts, system_now_secs());
  EXPECT_TRUE(std::regex_match(e.date, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << e.date;
  EXPECT_EQ(e.surface, "document");
  EXPECT_EQ(e.tool, "Read");
}

TEST(FrictionLog, AppendLlmMapsCategoriesCapsDescriptionsAndAppends) {
  TempDir ws;
  HarvestLock lock;
  // This line is no JSON, so it survives only if the log is appended to and not rebuilt from
  // parsed entries.
  put(log_path(ws.path()), "earlier line\n");

  std::string long_text;
  // Each round adds 5 + 1 + 4 = 10 characters. The line breaks become blanks and the text is cut
  // to 500 characters, the 50 rounds of capped below, with "…" after them.
  for (int i = 0; i < 60; ++i) long_text += "abcde\nfghi";  // 600 characters with line breaks
  const std::vector<FrictionItem> items = {
      {"permissions", "  no   rights\n"}, {"Permissions", "capital"}, {"ui", "outside"}, {"", "empty category"},
      {"tooling", " \n\t "},              {"context", long_text},
  };
  auto n = append_llm(lock, ws.path(), "abcdef12", std::string("p"), items);
  ASSERT_TRUE(n) << n.error();
  // Of six items the one with a blank description is dropped, while the one with an empty category
  // is kept as "other". Category names must match exactly: "Permissions" with a capital is "other"
  // too.
  EXPECT_EQ(*n, 5u);

  const std::string log = slurp(log_path(ws.path()));
  const auto lines = text::lines(log);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "earlier line");
  struct Want {
    const char* category;
    std::string description;
  };
  std::string capped;
  for (int i = 0; i < 50; ++i) capped += "abcde fghi";
  const Want want[] = {{"permissions", "no rights"},
                       {"other", "capital"},
                       {"other", "outside"},
                       {"other", "empty category"},
                       {"context", capped + "…"}};
  for (size_t i = 0; i < 5; ++i) {
    auto j = jsonx::parse(lines[i + 1]);
    ASSERT_TRUE(j) << lines[i + 1];
    EXPECT_EQ((*j)["category"], want[i].category) << i;
    EXPECT_EQ((*j)["description"], want[i].description) << i;
    EXPECT_EQ((*j)["source"], "llm");
    EXPECT_EQ((*j)["surface"], "project");
    EXPECT_EQ((*j)["project"], "p");
    EXPECT_TRUE((*j)["tool"].is_null() && (*j)["evidence"].is_null());
  }
}

TEST(FrictionLog, AppendLlmWithNothingToSayTouchesNothing) {
  TempDir ws;
  HarvestLock lock;
  lock.poisoned = true;  // not even taken
  auto n = append_llm(lock, ws.path(), "abcdef12", std::nullopt, {{"ux", ""}, {"ux", " \n "}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 0u);
  EXPECT_FALSE(stdfs::exists(ws.path() / ".quorvance"));
}

TEST(FrictionLog, PoisonedLockRefusesWithoutWriting) {
  TempDir ws;
  HarvestLock lock;
  try {
    // The throw destroys hold while the stack unwinds, which marks the lock as poisoned; the mark
    // stays after the catch.
    PoisonHold hold(lock);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned);
  auto n = append_llm(lock, ws.path(), "abcdef12", std::nullopt, {{"ux", "x"}});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "harvest lock poisoned");
  EXPECT_FALSE(stdfs::exists(ws.path() / ".quorvance"));
}

TEST(FrictionLog, AppendFailureIsTheSystemText) {
  TempDir ws;
  // Opening a folder for writing fails for root too, which taking away write rights would not
  // achieve.
  stdfs::create_directories(log_path(ws.path()));  // a folder where the log should be
  auto st = append_entries_locked(ws.path(), {FrictionEntry{}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Is a directory");
}

TEST(FrictionLedger, FileForm) {
  TempDir ws;
  ASSERT_TRUE(save_ledger(ws.path(), {}));
  EXPECT_EQ(slurp(ledger_path(ws.path())), "{}");

  Ledger ledger;
  ledger["aaaa0001"] = {120, 1700000000, "project"};
  ledger["bbbb0002"] = {0, 7, ""};
  ASSERT_TRUE(save_ledger(ws.path(), ledger));
  EXPECT_EQ(slurp(ledger_path(ws.path())),
            "{\n"
            "  \"aaaa0001\": {\n    \"offset\": 120,\n    \"updated\": 1700000000,\n    \"surface\": \"project\"\n  },\n"
            "  \"bbbb0002\": {\n    \"offset\": 0,\n    \"updated\": 7,\n    \"surface\": \"\"\n  }\n"
            "}");
  auto back = load_ledger(ws.path());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back["aaaa0001"].offset, 120u);
  EXPECT_EQ(back["aaaa0001"].surface, "project");
  // Only the ledger and no temporary file is left in the folder.
  EXPECT_EQ(fs::list_dir(ledger_path(ws.path()).parent_path()).size(), 1u);
}

TEST(FrictionLedger, ReadingRules) {
  struct Case {
    const char* what;
    std::string file;
    size_t sessions;
    uint64_t offset = 0;
  };
  // One bad entry empties the whole ledger: with "s2" lacking its offset, the good "s1" is gone
  // too. A missing surface is the exception. Numbers have to be whole and not negative, and text
  // is not converted.
  const Case cases[] = {
      {"surface missing reads as empty", R"({"s1":{"offset":3,"updated":4}})", 1, 3},
      {"a session given twice keeps its last value", R"({"s1":{"offset":3,"updated":4},"s1":{"offset":9,"updated":4}})", 1, 9},
      {"offset missing", R"({"s1":{"offset":3,"updated":4},"s2":{"updated":4}})", 0},
      {"offset as text", R"({"s1":{"offset":"3","updated":4}})", 0},
      {"negative offset", R"({"s1":{"offset":-3,"updated":4}})", 0},
      {"float updated", R"({"s1":{"offset":3,"updated":4.5}})", 0},
      {"surface not text", R"({"s1":{"offset":3,"updated":4,"surface":1}})", 0},
      {"not an object", "[]", 0},
      {"not JSON", "{\"s1\":", 0},
      {"invalid UTF-8", "{\"s\xff\":{\"offset\":3,\"updated\":4}}", 0},
  };
  for (const auto& c : cases) {
    TempDir ws;
    put(ledger_path(ws.path()), c.file);
    const auto ledger = load_ledger(ws.path());
    // Stops here on a wrong count, because at() below throws for a missing session.
    ASSERT_EQ(ledger.size(), c.sessions) << c.what;
    if (c.sessions) {
      EXPECT_EQ(ledger.at("s1").surface, "") << c.what;
      EXPECT_EQ(ledger.at("s1").offset, c.offset) << c.what;
    }
  }
  TempDir none;
  EXPECT_TRUE(load_ledger(none.path()).empty());
}

// The project is the folder, at cwd or above it, that has a "_project.md" file; without one it is
// the first folder below the root, so "notes/x" gives "notes". The root itself gives none, even
// with such a file in it.
TEST(FrictionProjectOf, Cases) {
  TempDir tmp;
  const stdfs::path ws = tmp.path() / "ws";
  for (auto dir : {"ws/a/b/src", "ws/notes/x", "ws/c/d", "outside"}) stdfs::create_directories(tmp.path() / dir);
  put(ws / "a/b/_project.md", "# b\n");
  put(ws / "_project.md", "# the workspace is no project\n");
  stdfs::create_directories(ws / "c/_project.md");  // a folder, not the description
  stdfs::create_symlink(ws, tmp.path() / "link");

  struct Case {
    stdfs::path cwd;
    std::optional<std::string> want;
  };
  // The rows run with the root given by its real path and through the link; the answer is relative
  // to the root, so it has to be the same.
  for (const stdfs::path& root : {ws, tmp.path() / "link"}) {
    // "a/../../outside" starts inside the root but ends outside once ".." is worked out, so
    // comparing the leading text is not enough. "gone/deeper" does not exist and still gets an
    // answer from its path.
    const Case cases[] = {
        {root, std::nullopt},
        {root.string() + "/", std::nullopt},
        {tmp.path() / "outside", std::nullopt},
        {root / "a/b/src", "a/b"},
        {root / "a/b", "a/b"},
        {root / "a", "a"},
        {root / "notes/x", "notes"},
        {root / "c/d", "c"},
        {root / "a/../../outside", std::nullopt},
        {root / "gone/deeper", "gone"},
    };
    for (const auto& c : cases) EXPECT_EQ(project_of(root, c.cwd), c.want) << root << " " << c.cwd;
  }
  // A working folder reached through the link, the workspace by its real path.
  EXPECT_EQ(project_of(ws, tmp.path() / "link/a/b/src"), "a/b");
}

}  // namespace
}  // namespace qvx::friction
