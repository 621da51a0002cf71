/*
 * Checks the rules that decide which files in a collection folder are cards, how they are counted,
 * and which are deleted once their card is gone. A name table covers the rule by itself; a fixture
 * folder then mixes cards with reserved files, folders and symbolic links to show that counting
 * and deletion leave the rest alone.
 */
#include "sync/reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/harness.h"
#include "util/fs.h"

namespace qvx::sync::reconcile {
namespace {

namespace stdfs = std::filesystem;

void touch(const stdfs::path& p) { ASSERT_TRUE(fs::write_atomic(p, "x")); }

// The ending must be a lower-case ".md" with something before it, and a leading dot rules a name
// out. Only the exact name "_index.md" is reserved, so "_index.md.md" is still a card.
TEST(CardFileRuleTest, NameRule) {
  struct Case {
    std::string name;
    bool card;
  } cases[] = {
      {"a.md", true},       {"x.md.md", true},     {".md", false},     {"md", false},
      {"_index.md", false}, {"_index.md.md", true}, {".hidden.md", false}, {"notes.txt", false},
      {"a.MD", false},      {"", false},            {"żółw.md", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_card_file_name(c.name), c.card) << c.name;
}

// A collection folder with every kind of entry the download meets.
class CollectionFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* n : {"keep.md", "x.md.md", "notes.md", "_index.md", ".config", ".sync-state.json", ".dot.md",
                    "readme.txt"})
      touch(dir.path() / n);
    stdfs::create_directories(dir.path() / "sources");
    // Shares its name with a card that gets removed, which shows that deletion does not descend
    // into subfolders.
    touch(dir.path() / "sources" / "notes.md");
    stdfs::create_directories(dir.path() / "folder.md");
    touch(outside.path() / "target.md");
    stdfs::create_symlink(outside.path() / "target.md", dir.path() / "linked.md");
    // The target is never created, so this link has a card's name but leads to no regular file.
    stdfs::create_symlink(outside.path() / "gone.md", dir.path() / "dangling.md");
  }
  testing::TempDir dir, outside;
};

TEST_F(CollectionFolderTest, CountsRegularFilesAndLinksToThem) {
  // keep.md, x.md.md, notes.md, linked.md
  EXPECT_EQ(count_card_files(dir.path()), 4u);
  EXPECT_EQ(count_card_files(dir.path() / "missing"), 0u);
}

TEST_F(CollectionFolderTest, RemovesOnlyCardFilesWithoutTheirCard) {
  // The list holds card ids without the file ending: "x.md" protects "x.md.md", not a file called
  // "x.md".
  auto removed = reconcile_directory(dir.path(), {"keep", "x.md"});
  ASSERT_TRUE(removed) << removed.error();
  // The order of removal is not part of the contract, so it is sorted before comparing.
  std::sort(removed->begin(), removed->end());
  EXPECT_EQ(*removed, (std::vector<std::string>{"linked.md", "notes.md"}));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".config", ".dot.md", ".sync-state.json", "_index.md",
                                                   "dangling.md", "folder.md", "keep.md", "readme.txt", "sources",
                                                   "x.md.md"}));
  EXPECT_TRUE(fs::is_file(dir.path() / "sources" / "notes.md"));
  EXPECT_TRUE(fs::is_file(outside.path() / "target.md"));  // the link went, not what it pointed at
}

// A missing folder counts as zero cards, but reconciling it must report the system's error instead
// of claiming that nothing needed removal.
TEST(ReconcileTest, UnlistableFolderIsAnError) {
  testing::TempDir dir;
  auto r = reconcile_directory(dir.path() / "missing", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
}  // namespace qvx::sync::reconcile
