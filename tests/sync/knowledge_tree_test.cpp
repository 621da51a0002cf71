#include "sync/knowledge_tree.h"

#include <gtest/gtest.h>

#include "support/harness.h"
#include "sync/golden.h"
#include "util/fs.h"

namespace qvx::sync {
namespace {

namespace stdfs = std::filesystem;

CollectionInfo collection(uint32_t id, std::string name, std::optional<std::string> last_modified = std::nullopt) {
  CollectionInfo c;
  c.id = id;
  c.name = std::move(name);
  c.callback_id = "cb-" + std::to_string(id);
  c.last_modified = std::move(last_modified);
  return c;
}

void folder_with_config(const stdfs::path& dir, const std::string& config) {
  stdfs::create_directories(dir);
  ASSERT_TRUE(fs::write_atomic(dir / ".config", config));
}

TEST(SafeFolderNameTest, OneFolderNameForEveryServerName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Zespół Finanse", "Zespół Finanse"},
      {"..", "_.."},
      {".", "_."},
      {"", "_"},
      {"a/b", "a_b"},
      {"../../etc", ".._.._etc"},
      {"a\\b", "a_b"},
      {std::string("a\0b", 3), "a_b"},
      {"line\nbreak\ttab\x7f", "line_break_tab_"},
      {"...", "..."},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_folder_name(c.in), c.want) << c.in;
    auto child = child_folder("/k", c.in);
    ASSERT_TRUE(child) << c.in;
    EXPECT_EQ(child->parent_path(), stdfs::path("/k")) << c.in;
  }
}

class FolderRuleTest : public ::testing::Test {
 protected:
  testing::TempDir team;
};

TEST_F(FolderRuleTest, PlainNameThenNumberedNames) {
  EXPECT_EQ(*resolve_collection_dir(team.path(), collection(7, "Docs")), team.path() / "Docs");

  folder_with_config(team.path() / "Docs", R"({"id": 8})");  // another collection's
  EXPECT_EQ(*resolve_collection_dir(team.path(), collection(7, "Docs")), team.path() / "Docs-2");

  stdfs::create_directories(team.path() / "Docs-2");  // the user's, no .config
  ASSERT_TRUE(fs::write_atomic(team.path() / "Docs-3", "a file takes the name too"));
  EXPECT_EQ(*resolve_collection_dir(team.path(), collection(7, "Docs")), team.path() / "Docs-4");

  for (int n = 4; n <= 99; ++n) stdfs::create_directories(team.path() / ("Docs-" + std::to_string(n)));
  auto full = resolve_collection_dir(team.path(), collection(7, "Docs"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Could not find available folder name for 'Docs'");
}

TEST_F(FolderRuleTest, FoundByIdAcrossRenamesButOnlyByAnIntegerId) {
  folder_with_config(team.path() / "Old name", R"({"id": 7, "name": "Old name"})");
  folder_with_config(team.path() / "Digits", R"({"id": "9"})");
  folder_with_config(team.path() / "Float", R"({"id": 9.0})");
  folder_with_config(team.path() / "Broken", "{");
  EXPECT_EQ(*resolve_collection_dir(team.path(), collection(7, "New name")), team.path() / "Old name");
  EXPECT_EQ(*resolve_collection_dir(team.path(), collection(9, "Nine")), team.path() / "Nine");
}

TEST_F(FolderRuleTest, UnsafeNamesStayDirectChildrenOfTheTeamFolder) {
  for (const std::string name : {"..", ".", "", "../escape", "a/b/c"}) {
    auto dir = resolve_collection_dir(team.path(), collection(1, name));
    ASSERT_TRUE(dir) << name;
    EXPECT_EQ(dir->parent_path(), team.path()) << name;
  }
  TeamWithCollections t;
  t.name = "../../outside";
  EXPECT_EQ(*team_dir("/w/.quorvance/knowledge", t), stdfs::path("/w/.quorvance/knowledge/.._.._outside"));
}

TEST(NeedsSyncTest, OnlyAnEqualNonEmptyChangeMarkSkips) {
  struct Case {
    std::optional<std::string> state;  // the file's text; none: no file
    std::optional<std::string> last_modified;
    bool want;
  } cases[] = {
      {R"({"serverLastModified": "2026-01-01T00:00:00Z"})", "2026-01-01T00:00:00Z", false},
      {R"({"serverLastModified": "2026-01-01T00:00:00Z"})", "2026-01-01T00:00:00z", true},
      {R"({"serverLastModified": "2026-01-01T00:00:00Z"})", "2026-01-01T00:00:00Z ", true},
      {R"({"serverLastModified": "2026-01-01T00:00:00Z"})", std::nullopt, true},
      {R"({"serverLastModified": ""})", "", true},
      {R"({"serverLastModified": null})", "x", true},
      {R"({"serverLastModified": 5})", "5", true},
      {R"({"lastSync": "x"})", "x", true},
      {"not json", "x", true},
      {std::nullopt, "x", true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    if (c.state) {
      ASSERT_TRUE(fs::write_atomic(dir.path() / ".sync-state.json", *c.state));
    }
    EXPECT_EQ(needs_sync(dir.path(), collection(1, "C", c.last_modified)), c.want)
        << c.state.value_or("(none)") << " / " << c.last_modified.value_or("(none)");
  }
}

TEST(TreeFilesTest, KeysInByteOrderTwoSpaceIndentNoFinalLineFeed) {
  testing::TempDir dir;
  TeamWithCollections team{42, "Finanse \"PL\"", "finanse", {}};
  ASSERT_TRUE(write_team_config(dir.path(), team, "https://portal.example"));
  EXPECT_TRUE(testing::matches_golden("team.config", *fs::read_file(dir.path() / ".config")));

  CollectionInfo c = collection(4294967295u, "Zwroty: procedury");
  c.status = "ready";
  ASSERT_TRUE(write_collection_config(dir.path(), c));
  EXPECT_TRUE(testing::matches_golden("collection.config", *fs::read_file(dir.path() / ".config")));

  ASSERT_TRUE(write_sync_state(dir.path(), {12, "2026-03-02T10:00:00.123+00:00", "2026-03-01T08:00:00Z", 3}));
  EXPECT_TRUE(testing::matches_golden("sync-state.json", *fs::read_file(dir.path() / ".sync-state.json")));
  ASSERT_TRUE(write_sync_state(dir.path(), {0, "2026-03-02T10:00:00+00:00", std::nullopt, 0}));
  EXPECT_EQ(*fs::read_file(dir.path() / ".sync-state.json"),
            "{\n  \"cardsCount\": 0,\n  \"lastSync\": \"2026-03-02T10:00:00+00:00\",\n"
            "  \"serverLastModified\": null,\n  \"sourcesCount\": 0\n}");
}

}  // namespace
}  // namespace qvx::sync
