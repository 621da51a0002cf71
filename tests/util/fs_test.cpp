#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "support/harness.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

TEST(WriteAtomic, ReplacesContentAndKeepsMode) {
  TempDir t;
  stdfs::path f = t.path() / "TASKS.md";
  Harness::write(f, "old");
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(fs::write_atomic(f, "new content").ok());
  EXPECT_EQ(Harness::read(f), "new content");
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(t.names(), std::vector<std::string>{"TASKS.md"});
}

TEST(WriteAtomic, FailureLeavesTargetAndNoTemporaryFile) {
  TempDir t;
  // A folder where the file should go: the rename fails.
  stdfs::create_directories(t.path() / "target" / "inside");
  EXPECT_FALSE(fs::write_atomic(t.path() / "target", "x").ok());
  EXPECT_TRUE(stdfs::is_directory(t.path() / "target" / "inside"));
  EXPECT_EQ(t.names(), std::vector<std::string>{"target"});
  // A missing folder: nothing is created.
  EXPECT_FALSE(fs::write_atomic(t.path() / "missing" / "f.md", "x").ok());
  EXPECT_FALSE(stdfs::exists(t.path() / "missing"));
}

TEST(WriteAtomic, TemporaryNamesAreUniquePerWrite) {
  stdfs::path f = "/w/TASKS.md";
  std::string a = fs::temp_name_for(f, 0), b = fs::temp_name_for(f, 1);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, ".TASKS.md." + std::to_string(::getpid()) + "-0.tmp");
  // Concurrent writers of one file: every write lands whole, no temp left.
  TempDir t;
  stdfs::path target = t.path() / "f.txt";
  std::vector<std::thread> ths;
  for (int i = 0; i < 8; ++i)
    ths.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) ASSERT_TRUE(fs::write_atomic(target, std::string(1000, char('a' + i))).ok());
    });
  for (auto& th : ths) th.join();
  std::string got = Harness::read(target);
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got, std::string(1000, got[0]));
  EXPECT_EQ(t.names(), std::vector<std::string>{"f.txt"});
}

TEST(Confinement, PathWithinIsLexical) {
  struct Case {
    const char* root;
    const char* path;
    bool within;
  } cases[] = {
      {"/w", "/w", false},       {"/w", "/w/a", true},        {"/w", "/w//a/", true},
      {"/w", "/w/a/../b", false}, {"/w", "/wx/a", false},     {"/w/", "/w/a", true},
      {"/w", "/w/./a", true},    {"/w/b", "/w/bc/x", false},  {"w", "w/a", true},
      {"./w", "w/a", false},     {"/", "/etc", true},         {"/w", "../w/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::path_within(c.root, c.path), c.within) << c.root << " " << c.path;
  EXPECT_EQ(fs::canonical("/no/such/path/x"), "/no/such/path/x");
}

TEST(Walker, EndsOnSymlinkLoopsAndHonoursSkips) {
  TempDir t;
  stdfs::path r = t.path();
  Harness::write(r / "a" / "one.md", "1");
  Harness::write(r / "a" / "b" / "two.md", "2");
  Harness::write(r / "node_modules" / "x.md", "x");
  stdfs::create_directory_symlink(r / "a", r / "a" / "b" / "loop");  // cycle back up
  stdfs::create_directory_symlink(r, r / "a" / "root");              // cycle to the root
  std::set<std::string> seen;
  fs::walk(r, {}, [&](const fs::WalkEntry& e) {
    if (e.is_dir && e.path.filename() == "node_modules") return fs::WalkAction::Skip;
    if (!e.is_dir) seen.insert(e.rel.string());
    return fs::WalkAction::Visit;
  });
  EXPECT_EQ(seen, (std::set<std::string>{"a/one.md", "a/b/two.md"}));

  int visited = 0;
  fs::walk(r, {}, [&](const fs::WalkEntry&) { return ++visited == 2 ? fs::WalkAction::Stop : fs::WalkAction::Visit; });
  EXPECT_EQ(visited, 2);
}

}  // namespace qvx
