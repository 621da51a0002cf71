/*
 * Runs the file helpers against real temporary folders and checks what is left on disk as well as
 * what the calls return. Writers are judged on three things: the bytes and mode of the target, the
 * error text, and the folder's list of names, which shows whether a temporary stayed behind.
 * Readers, listings and walks are given missing paths, links, loops and special files. Some tests
 * change state that belongs to the whole process, such as the umask, the current folder or TMPDIR,
 * and the order of their steps matters for that reason.
 */
#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <thread>

#include "support/env.h"
#include "support/harness.h"
#include "support/locale.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

// The desktop program runs under its user's locale, where the C library
// translates its sentences: the error texts stay the system's own.
TEST(ErrnoText, TheSystemsEnglishSentenceUnderThePolishLocale) {
  TempDir t;
  testing::ScopedLocale pl(testing::kPolishLocale);
  if (!pl.ok()) GTEST_SKIP() << testing::kPolishLocale << " is not installed (scripts/setup makes it)";
  // The missing file sends a real system failure through the read path. The two calls further down
  // skip the file system and hand in a code directly, once as an errno number and once as a
  // std::error_code.
  auto r = fs::read_file(t.path() / "missing.md");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_EQ(errno_text(ENOTDIR), "Not a directory");
  EXPECT_EQ(errno_text(std::make_error_code(std::errc::permission_denied)), "Permission denied");
}

TEST(WriteAtomic, ReplacesContentAndKeepsMode) {
  TempDir t;
  stdfs::path f = t.path() / "TASKS.md";
  Harness::write(f, "old");
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(fs::write_atomic(f, "new content").ok());
  EXPECT_EQ(Harness::read(f), "new content");
  struct stat st {};
  ::stat(f.c_str(), &st);
  // The write puts a new file in the old one's place, so the mode has to be carried over. Under
  // the common umask 022 a file made afresh would show 0644 here.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(t.names(), std::vector<std::string>{"TASKS.md"});
}

TEST(WriteAtomic, FailureLeavesTargetAndNoTemporaryFile) {
  TempDir t;
  // A folder where the file should go: the rename fails.
  stdfs::create_directories(t.path() / "target" / "inside");
  // A plain file cannot be renamed over a folder, so this failure comes late, when the temporary
  // has already been written. The list of names below shows that it was removed again.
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
  // The name is a dot, the target's file name, the process number, a counter and the ending,
  // without the folder. The process number is what later lets a leftover be matched to a writer
  // that has ended.
  EXPECT_EQ(a, ".TASKS.md." + std::to_string(::getpid()) + "-0.tmp");
  // Concurrent writers of one file: every write lands whole, no temp left.
  TempDir t;
  stdfs::path target = t.path() / "f.txt";
  std::vector<std::thread> ths;
  for (int i = 0; i < 8; ++i)
    ths.emplace_back([&, i] {
      // Each thread writes 1000 copies of its own letter, a to h, twenty times over. The assertion
      // leaves the lambda of its own thread and not the test, so the others run on.
      for (int k = 0; k < 20; ++k) ASSERT_TRUE(fs::write_atomic(target, std::string(1000, char('a' + i))).ok());
    });
  for (auto& th : ths) th.join();
  std::string got = Harness::read(target);
  ASSERT_EQ(got.size(), 1000u);
  // Which writer came last is open, so the first byte names the winner and the rest must match it.
  // A mix such as a's followed by c's would fail.
  EXPECT_EQ(got, std::string(1000, got[0]));
  EXPECT_EQ(t.names(), std::vector<std::string>{"f.txt"});
}

TEST(TempSibling, KeepsTheSuffixPassesOverTakenNamesAndCreatesWithTheMode) {
  TempDir t;
  const stdfs::path out = t.path() / "report";
  const std::string pid = std::to_string(::getpid());
  const stdfs::path first = fs::temp_sibling(out, ".tmp.docx");
  const std::string name = first.filename().string();
  ASSERT_EQ(first.parent_path(), t.path());
  ASSERT_EQ(name.rfind(".report." + pid + "-", 0), 0u) << name;
  ASSERT_TRUE(name.ends_with(".tmp.docx")) << name;
  // ".report." takes 8 characters and the dash one more, so the counter starts at 9 plus the
  // length of the process number. With process 4321 and the name ".report.4321-7.tmp.docx" that is
  // position 13, and stoull reads 7 and stops at the dot.
  const uint64_t n = std::stoull(name.substr(9 + pid.size()));

  // The next three names are taken (one by a link to a missing file).
  auto nth = [&](uint64_t k) { return t.path() / (".report." + pid + "-" + std::to_string(k) + ".tmp.docx"); };
  Harness::write(nth(n + 1), "someone else's");
  Harness::write(nth(n + 2), "someone else's");
  stdfs::create_symlink(t.path() / "nowhere", nth(n + 3));
  auto made = fs::create_temp_sibling(out, ".tmp.docx", 0640);
  ASSERT_TRUE(made) << made.error();
  ::close(made->fd);
  // The call above used counter n, and n+1 to n+3 are taken, so the first free name is n+4. This
  // holds as long as nothing else in the process draws a number in between.
  EXPECT_EQ(made->path, nth(n + 4));
  EXPECT_EQ(Harness::read(nth(n + 1)), "someone else's");
  // Had the link been taken for a free name and opened for writing, its target would exist now.
  EXPECT_FALSE(stdfs::exists(t.path() / "nowhere"));
  struct stat st {};
  ASSERT_EQ(::stat(made->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // umask can be read only by setting it, so it is set to 0 and put back at once. The expected
  // mode then follows whatever the test run uses: 0640 stays 0640 under 022 and becomes 0600 under
  // 077.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0640u & ~mask);

  auto missing = fs::create_temp_sibling(t.path() / "gone" / "x", ".typ", 0600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// A write killed half-way leaves its temporary beside the target. The next
// write into that folder removes such leftovers of processes that are gone,
// and nothing else: not a live process's temporary, not a name of another
// form, not a link.
TEST(WriteAtomic, RemovesTemporariesOfEndedWritersOnly) {
  // The child exists only to supply the number of a process that is gone. It leaves through _exit
  // so that it runs none of the test program's exit handlers. Without the waitpid below it would
  // stay as a zombie, and its number would still count as in use.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), live = std::to_string(::getpid());
  const std::vector<std::string> stale = {
      ".TASKS.md." + dead + "-3.tmp",
      ".notes.md." + dead + "-0.tmp",  // another target's, same folder
      "..hidden." + dead + "-12.tmp",
  };
  // Names that look close to a leftover but must survive. The one with a tilde runs on past the
  // ending, and the one with a 0 before the number is not how a process number is printed, so
  // neither has the writer's own form.
  const std::vector<std::string> kept = {
      ".TASKS.md." + live + "-4.tmp",  // this process may be writing it
      ".TASKS.md.1-5.tmp",             // a live process's
      "TASKS.md." + dead + "-3.tmp",   // no leading dot
      "." + dead + "-3.tmp",           // no target name
      ".TASKS.md." + dead + ".tmp",    // no counter
      ".TASKS.md." + dead + "-3.tmp~",
      ".TASKS.md.0" + dead + "-3.tmp",
      "notes.tmp",
  };
  TempDir t;
  for (const auto& n : stale) Harness::write(t.path() / n, "half");
  for (const auto& n : kept) Harness::write(t.path() / n, "kept");
  // The name has the full form of a dead writer's temporary, so being a link is the one thing that
  // keeps it.
  const std::string link = ".plan.md." + dead + "-7.tmp";
  ASSERT_EQ(::symlink("TASKS.md", (t.path() / link).c_str()), 0);
  ASSERT_TRUE(fs::write_atomic(t.path() / "TASKS.md", "new").ok());
  std::vector<std::string> want = kept;
  want.push_back(link);
  want.push_back("TASKS.md");
  // Vectors compare element by element, so the expected names must stand in the sorted order in
  // which names() gives them.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(t.names(), want);
}

TEST(MakeTempDir, PrivateFreshFoldersUnderTmpdirAndTheSystemsErrorWithout) {
  TempDir t;
  testing::ScopedEnv env;
  // The variable is set before the calls, and the parent check below shows that it was read at the
  // time of each call.
  env.set("TMPDIR", t.path().string());
  auto a = fs::make_temp_dir("qvx-x-");
  auto b = fs::make_temp_dir("qvx-x-");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  for (const auto& dir : {*a, *b}) {
    EXPECT_EQ(dir.parent_path(), t.path());
    const std::string name = dir.filename().string();
    EXPECT_EQ(name.rfind("qvx-x-", 0), 0u) << name;
    // Six characters of the given prefix, then six more that make the name unique.
    EXPECT_EQ(name.size(), 6u + 6u) << name;
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so the folder must have
    // exactly owner access and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }

  // A temporary folder that is not there is an error, not a folder elsewhere.
  env.set("TMPDIR", (t.path() / "missing").string());
  auto none = fs::make_temp_dir("qvx-x-");
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().empty());
}

TEST(Confinement, PathWithinIsLexical) {
  // The root itself does not count as within. Doubled slashes and "." steps in the path are passed
  // over, while a ".." rules the path out even where it would end inside. Names compare whole, so
  // "/wx" is not under "/w", and a root written "./w" does not match "w/a".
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
  // A path that does not exist comes back as it was given and not as an error or an empty path.
  EXPECT_EQ(fs::canonical("/no/such/path/x"), "/no/such/path/x");
}

namespace {
// Uses lstat, so a link would report its own mode and not that of its target. On failure the
// zeroed struct gives 0, beside the recorded failure.
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
}  // namespace

TEST(WriteAtomic, MakeParentsCreatesTheMissingFoldersOrFailsWithTheSystemsText) {
  TempDir t;
  const fs::WriteOptions& parents = fs::kMakeParents;
  const stdfs::path deep = t.path() / "a" / "b" / "c.json";
  // Without the option the missing folders make the write fail, which shows that the success on
  // the next line comes from the option.
  EXPECT_FALSE(fs::write_atomic(deep, "x"));
  ASSERT_TRUE(fs::write_atomic(deep, "x", parents).ok());
  EXPECT_EQ(Harness::read(deep), "x");
  // A file where a folder should be: the folder cannot be made.
  Harness::write(t.path() / "plain", "");
  auto blocked = fs::write_atomic(t.path() / "plain" / "d" / "e.json", "x", parents);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_TRUE(stdfs::is_regular_file(t.path() / "plain"));
  // A bare name needs no folder.
  const stdfs::path cwd = stdfs::current_path();
  // A bare name has an empty parent path, and there is no folder to create for it. The current
  // folder belongs to the whole process, so it is put back right after the write, before the
  // temporary folder is removed.
  stdfs::current_path(t.path());
  EXPECT_TRUE(fs::write_atomic("bare.txt", "y", parents).ok());
  stdfs::current_path(cwd);
  EXPECT_EQ(Harness::read(t.path() / "bare.txt"), "y");
}

TEST(ReadFrom, ReadsOnlyPastTheOffset) {
  TempDir t;
  Harness::write(t.path() / "f", "0123456789");
  // Offset 4 skips "0123" and gives "456789". Offset 10 is exactly the size and 99 lies past it,
  // and both are a success with no bytes. A missing file is the failure, as checked after the
  // loop.
  const std::pair<uint64_t, std::string> cases[] = {{0, "0123456789"}, {4, "456789"}, {10, ""}, {99, ""}};
  for (const auto& [offset, want] : cases) {
    auto r = fs::read_from(t.path() / "f", offset);
    ASSERT_TRUE(r.ok()) << offset;
    EXPECT_EQ(*r, want) << offset;
  }
  EXPECT_FALSE(fs::read_from(t.path() / "missing", 0).ok());
}

TEST(WriteAtomic, ModeOptionSetsNewFilesAndKeepModeDecidesForExistingOnes) {
  TempDir t;
  // Pinned so that the default mode has a known value: 0666 less 022 is 0644. The old mask is put
  // back before the last check.
  const mode_t old_umask = ::umask(022);
  // A new file gets the mode exactly; without one, 0666 less the umask.
  ASSERT_TRUE(fs::write_atomic(t.path() / "token", "s", {.mode = 0600}).ok());
  EXPECT_EQ(mode_of(t.path() / "token"), 0600u);
  ASSERT_TRUE(fs::write_atomic(t.path() / "plain", "p").ok());
  EXPECT_EQ(mode_of(t.path() / "plain"), 0644u);
  // An existing file keeps its mode, even against an explicit one...
  ::chmod((t.path() / "plain").c_str(), 0640);
  ASSERT_TRUE(fs::write_atomic(t.path() / "plain", "q", {.mode = 0600}).ok());
  EXPECT_EQ(mode_of(t.path() / "plain"), 0640u);
  // ...unless it must end private whatever it was.
  ::chmod((t.path() / "token").c_str(), 0644);
  // The file stands at 0644 by now, so 0600 afterwards shows that this option sets the mode of an
  // existing file as well.
  ASSERT_TRUE(fs::write_atomic(t.path() / "token", "s2", fs::kPrivate).ok());
  EXPECT_EQ(mode_of(t.path() / "token"), 0600u);
  EXPECT_EQ(Harness::read(t.path() / "token"), "s2");
  ::umask(old_umask);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"plain", "token"}));
}

TEST(WriteAtomic, NoFollowRefusesALinkAtTheTarget) {
  TempDir t;
  Harness::write(t.path() / "real.json", "keep");
  stdfs::create_symlink(t.path() / "real.json", t.path() / "link.json");
  stdfs::create_symlink(t.path() / "nowhere", t.path() / "dangling.json");
  fs::WriteOptions no_follow;
  no_follow.no_follow = true;
  // Both kinds of link count: one with a real target, and a dangling one that a check which
  // follows links would take for a free name. Each must still be a link after the refusal.
  for (const char* name : {"link.json", "dangling.json"}) {
    auto r = fs::write_atomic(t.path() / name, "x", no_follow);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), errno_text(ELOOP));
    EXPECT_TRUE(stdfs::is_symlink(t.path() / name)) << name;
  }
  EXPECT_EQ(Harness::read(t.path() / "real.json"), "keep");
  EXPECT_FALSE(stdfs::exists(t.path() / "nowhere"));
  // Without the option the link is replaced by a file, never written through.
  ASSERT_TRUE(fs::write_atomic(t.path() / "link.json", "new").ok());
  // The rename acts on the name itself, so the link gives way to a new file and the file it
  // pointed to keeps its bytes.
  EXPECT_FALSE(stdfs::is_symlink(t.path() / "link.json"));
  EXPECT_EQ(Harness::read(t.path() / "real.json"), "keep");
  EXPECT_EQ(t.names(), (std::vector<std::string>{"dangling.json", "link.json", "real.json"}));
}

TEST(CreateNew, CreatesOnceAndAnswersExistsForAnyTakenName) {
  TempDir t;
  const stdfs::path f = t.path() / "draft.md";
  auto first = fs::create_new(f, "one");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, fs::Created::created);
  auto second = fs::create_new(f, "two");
  // A taken name is a successful result with the value "exists", so a caller has to look at the
  // value and not only at ok().
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, fs::Created::exists);
  EXPECT_EQ(Harness::read(f), "one");
  // A folder or a dangling link holds the name as well; nothing is written through the link.
  stdfs::create_directory(t.path() / "dir.md");
  stdfs::create_symlink(t.path() / "target.md", t.path() / "link.md");
  for (const char* name : {"dir.md", "link.md"}) {
    auto r = fs::create_new(t.path() / name, "x");
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(*r, fs::Created::exists) << name;
  }
  EXPECT_FALSE(stdfs::exists(t.path() / "target.md"));
  // A missing folder is an error, not "exists", and leaves nothing behind.
  auto missing = fs::create_new(t.path() / "absent" / "x.md", "x");
  EXPECT_FALSE(missing.ok());
  // The list also shows that neither the refused creations nor the failed one left a temporary.
  EXPECT_EQ(t.names(), (std::vector<std::string>{"dir.md", "draft.md", "link.md"}));
}

TEST(CreateNew, ConcurrentCreatorsExactlyOneWinsAndNoPartialFileIsSeen) {
  TempDir t;
  const stdfs::path f = t.path() / "version.md";
  const std::string big(256 << 10, 'v');  // large enough that a partial write would show
  for (int round = 0; round < 3; ++round) {
    // Each round needs a free name. In the first there is nothing to remove, which is no error.
    stdfs::remove(f);
    // "go" holds the creators back until all are started, so that they really compete. "done" is
    // set after they are joined, so the watcher looks at the file during the whole race.
    std::atomic<bool> go{false}, done{false};
    std::atomic<int> wins{0}, exists{0}, partial{0};
    std::thread watcher([&] {
      while (!done) {
        std::error_code ec;
        // While the name is still free this sets the error code and the look is passed over. Once
        // the file is there, any size other than 262144 bytes counts as a partial one.
        auto size = stdfs::file_size(f, ec);
        if (!ec && size != big.size()) ++partial;
      }
    });
    std::vector<std::thread> creators;
    for (int i = 0; i < 8; ++i)
      creators.emplace_back([&] {
        while (!go) std::this_thread::yield();
        auto r = fs::create_new(f, big);
        ASSERT_TRUE(r.ok()) << r.error();
        // The choice yields a reference to one of the two atomic counters, and the increment acts
        // on that one.
        ++(*r == fs::Created::created ? wins : exists);
      });
    go = true;
    for (auto& c : creators) c.join();
    done = true;
    watcher.join();
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(exists, 7);
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(Harness::read(f), big);
    EXPECT_EQ(t.names(), std::vector<std::string>{"version.md"});
  }
}

TEST(ListDir, EntriesCarryTheirOwnTypeAndLinksResolveOnAsk) {
  TempDir t;
  const stdfs::path r = t.path();
  Harness::write(r / "file.md", "f");
  stdfs::create_directory(r / "folder");
  stdfs::create_symlink(r / "file.md", r / "to_file");
  stdfs::create_directory_symlink(r / "folder", r / "to_folder");
  stdfs::create_symlink(r / "nowhere", r / "dangling");
  // A named pipe stands for entries that are neither file, folder nor link.
  ASSERT_EQ(::mkfifo((r / "fifo").c_str(), 0600), 0);

  struct Want {
    fs::EntryType type;
    bool is_file, is_folder;
  };
  // The type is that of the entry itself, while the two questions follow a link to its target. So
  // "to_file" is a symlink that answers yes to is_file(), and "dangling" answers no to both.
  const std::map<std::string, Want> want = {
      {"file.md", {fs::EntryType::file, true, false}},
      {"folder", {fs::EntryType::folder, false, true}},
      {"to_file", {fs::EntryType::symlink, true, false}},
      {"to_folder", {fs::EntryType::symlink, false, true}},
      {"dangling", {fs::EntryType::symlink, false, false}},
      {"fifo", {fs::EntryType::other, false, false}},
  };
  auto listed = fs::read_dir(r);
  ASSERT_TRUE(listed.ok());
  std::map<std::string, fs::DirEntry> got;
  for (const auto& e : *listed) got.emplace(e.name(), e);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, w] : want) {
    ASSERT_TRUE(got.count(name)) << name;
    const auto& e = got.at(name);
    EXPECT_EQ(e.path, r / name);
    EXPECT_EQ(e.type, w.type) << name;
    EXPECT_EQ(e.is_file(), w.is_file) << name;
    EXPECT_EQ(e.is_folder(), w.is_folder) << name;
  }

  // A folder that cannot be opened: the system's text, or simply no entries.
  auto missing = fs::read_dir(r / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), errno_text(ENOENT));
  // The same missing folder gives an error from read_dir and an empty list from list_dir, so a
  // caller of the latter cannot tell it from an empty folder.
  EXPECT_TRUE(fs::list_dir(r / "absent").empty());
  EXPECT_TRUE(fs::list_dir(r / "file.md").empty());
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
    // Skip keeps the walk out of the folder, so x.md inside it does not reach the callback and is
    // missing from the set.
    if (e.is_dir && e.path.filename() == "node_modules") return fs::WalkAction::Skip;
    if (!e.is_dir) seen.insert(e.rel.string());
    return fs::WalkAction::Visit;
  });
  // A walk that went into a loop would add longer paths such as "a/b/loop/one.md". Each file
  // appears under its direct path alone.
  EXPECT_EQ(seen, (std::set<std::string>{"a/one.md", "a/b/two.md"}));

  int visited = 0;
  // Stop on the second entry ends the whole walk and not just the current folder: the tree holds
  // more entries, yet the count stays at 2.
  fs::walk(r, {}, [&](const fs::WalkEntry&) { return ++visited == 2 ? fs::WalkAction::Stop : fs::WalkAction::Visit; });
  EXPECT_EQ(visited, 2);
}

TEST(Walker, ANamesOnlyWalkSeesTheSameEntriesOfEveryKind) {
  TempDir t;
  stdfs::path r = t.path();
  Harness::write(r / "a" / "one.md", "1");
  Harness::write(r / "a" / "b" / "two.md", "2");
  stdfs::create_directory_symlink(r / "a" / "b", r / "linked-folder");
  stdfs::create_symlink(r / "a" / "one.md", r / "linked-file.md");
  stdfs::create_symlink(r / "nowhere", r / "dangling.md");
  stdfs::create_directory_symlink(r / "a", r / "a" / "b" / "loop");
  auto entries = [&](bool metadata) {
    fs::WalkOptions o;
    // Sorting gives both walks the same order, so that their lists can be compared directly.
    o.sorted = true;
    o.metadata = metadata;
    std::vector<std::string> out;
    fs::walk(r, o, [&](const fs::WalkEntry& e) {
      out.push_back(e.rel.string() + (e.is_dir ? " dir" : "") + (e.is_symlink ? " link" : ""));
      return fs::WalkAction::Visit;
    });
    return out;
  };
  const auto full = entries(true);
  EXPECT_EQ(entries(false), full);
  // A link to a folder is marked as both dir and link, and is listed but not entered: there is no
  // "linked-folder/two.md". The dangling link is no dir. A folder's contents follow directly after
  // the folder.
  EXPECT_EQ(full, (std::vector<std::string>{"a dir", "a/b dir", "a/b/loop dir link", "a/b/two.md", "a/one.md",
                                             "dangling.md link", "linked-file.md link", "linked-folder dir link"}));
}

}  // namespace qvx
