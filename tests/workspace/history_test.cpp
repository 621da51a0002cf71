/*
 * Checks the version history kept for workspace files: snapshot() stores a copy of a changed file
 * and adds an entry to entries.json, list() returns the entries newest first, and read_version()
 * and restore() find a copy by its id. Versions live in a folder named after the hash of the
 * file's relative path. The first tests call these functions directly with chosen times. The
 * HistoryCommands tests go through the app's commands, with a fake clock, and also check path
 * refusals and the file-restored event.
 */
#include "workspace/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "config.h"
#include "support/harness.h"
#include "util/fs.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

namespace {

// Times are passed in seconds, and their digits open the version ids, so a fixed start lets tests
// spell out the id they expect.
constexpr int64_t kT0 = 1'750'000'000;

// Leaves out nothing but the manifest, so a leftover temporary file would show up in the result
// and fail the counts. Sorted because directory_iterator gives no fixed order.
std::vector<std::string> version_files(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir))
    if (e.path().filename() != "entries.json") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(History, FnvAndRelativePathKeys) {
  // FNV-1a 64 reference values.
  EXPECT_EQ(history::fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(history::fnv1a_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(history::fnv1a_hex("foobar"), "85944171f73967e8");
  // The relative path is the key of a file's history, so different spellings must meet in one
  // form: "." parts and a trailing slash on the root vanish, and backslashes become slashes. A
  // path outside the root stays as it is.
  EXPECT_EQ(history::rel_of("/ws", "/ws/p/notes/a.md"), "p/notes/a.md");
  EXPECT_EQ(history::rel_of("/ws/", "/ws/./p/a.md"), "p/a.md");
  EXPECT_EQ(history::rel_of("/ws", "/other/a.md"), "/other/a.md");
  EXPECT_EQ(history::rel_of("/ws", "/ws/a\\b.md"), "a/b.md");
  EXPECT_EQ(history::rel_of("/ws", std::string("/ws/bad\xff.md")), "bad\xEF\xBF\xBD.md");
  EXPECT_EQ(history::history_dir("/ws", "p/a.md"),
            stdfs::path("/ws/.quorvance/history") / history::fnv1a_hex("p/a.md"));
}

TEST(History, StoresOnlyChangesAndComparesWithTheNewest) {
  TempDir t;
  stdfs::path root = t.path(), file = root / "p" / "a.md";
  Harness::write(file, "A");
  // True means a version was stored, false that there was nothing new. A failed result is reported
  // first and then not dereferenced.
  auto snap = [&](int64_t ts) {
    auto r = history::snapshot(root, file, ts);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && *r;
  };
  EXPECT_TRUE(snap(kT0));
  EXPECT_FALSE(snap(kT0 + 1));  // unchanged
  Harness::write(file, "BB");
  EXPECT_TRUE(snap(kT0 + 2));
  Harness::write(file, "A");
  EXPECT_TRUE(snap(kT0 + 3));  // equal to an older version, not to the newest

  auto entries = history::list(root, file);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].source, "edited");
  EXPECT_EQ(entries[1].source, "edited");
  EXPECT_EQ(entries[2].source, "created");
  // An id is the time, a dash, the first 8 hex digits of the content hash and the file's
  // extension. entries[2] is the first version, stored at kT0.
  EXPECT_EQ(entries[2].id, std::to_string(kT0) + "-" + history::fnv1a_hex("A").substr(0, 8) + ".md");
  EXPECT_EQ(entries[1].size, 2u);
  EXPECT_EQ(entries[1].hash, history::fnv1a_hex("BB"));

  stdfs::path dir = history::history_dir(root, "p/a.md");
  EXPECT_EQ(Harness::read(dir / entries[1].id), "BB");
  std::string manifest = Harness::read(dir / "entries.json");
  // The 28 characters run from the opening brace to the indent before the second key, which pins
  // both the two-space indent and "resource" as the first key.
  EXPECT_EQ(manifest.substr(0, 28), "{\n  \"resource\": \"p/a.md\",\n  ");
  EXPECT_NE(manifest.back(), '\n');
  EXPECT_LT(manifest.find("\"id\""), manifest.find("\"ts\""));
  EXPECT_LT(manifest.find("\"author\""), manifest.find("\"size\""));
  // Nothing but the manifest and the three versions: no temporary leftovers.
  EXPECT_EQ(version_files(dir).size(), 3u);

  // Neither a missing file nor a folder is an error: the result is ok and holds false.
  EXPECT_FALSE(*history::snapshot(root, root / "p" / "missing.md", kT0));
  EXPECT_FALSE(*history::snapshot(root, root / "p", kT0));  // a folder
}

TEST(History, VersionNamesAndAuthors) {
  TempDir t;
  struct Case {
    const char* name;
    const char* content;
    const char* ext;
    std::optional<std::string> author;
  } cases[] = {
      {"README", "---\nauthor: Ann\n---\n", "bin", std::nullopt},
      {"report.final.md", "---\nauthor: \"Ann K\"\n---\nbody", "md", "Ann K"},
      {"NOTES.MD", "---\nauthor: Ann\n---\n", "MD", std::nullopt},  // ".md" only, case-sensitive
      {"trailing.", "x", "", std::nullopt},
      {"empty.md", "---\nauthor:\n---\n", "md", std::nullopt},
      {"plain.md", "no front matter", "md", std::nullopt},
      {"bad.md", "---\nauthor: Ann\xff\n---\n", "md", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    stdfs::path file = t.path() / c.name;
    Harness::write(file, c.content);
    ASSERT_TRUE(history::snapshot(t.path(), file, kT0).ok()) << c.name;
    auto e = history::list(t.path(), file);
    ASSERT_EQ(e.size(), 1u) << c.name;
    std::string id = e[0].id;
    // The extension follows the last dot; a name without a dot gets "bin", and "trailing." gets an
    // empty one. An id with no dot at all would fail here, because rfind's npos plus 1 wraps to 0
    // and the whole id is compared.
    EXPECT_EQ(id.substr(id.rfind('.') + 1), c.ext) << c.name;
    EXPECT_EQ(e[0].author, c.author) << c.name;
  }
}

TEST(History, PruningKeepsThirtyAndOnlyDeletesUnreferencedFiles) {
  TempDir t;
  stdfs::path root = t.path(), file = root / "a.md";
  stdfs::path dir = history::history_dir(root, "a.md");
  for (int i = 0; i < 31; ++i) {
    Harness::write(file, "v" + std::to_string(i));
    ASSERT_TRUE(*history::snapshot(root, file, kT0 + i));
  }
  auto entries = history::list(root, file);
  // 31 snapshots, v0 to v30, against a limit of 30: v0 is dropped and v1 becomes the oldest.
  ASSERT_EQ(entries.size(), 30u);
  EXPECT_EQ(Harness::read(dir / entries.back().id), "v1");
  // v0's file is gone; every other file is named by an entry.
  auto files = version_files(dir);
  std::set<std::string> named;
  for (const auto& e : entries) named.insert(e.id);
  EXPECT_EQ(named, std::set<std::string>(files.begin(), files.end()));

  // A manifest in which the oldest entry shares its version file with a
  // newer one: pruning the oldest must keep the file.
  history::Manifest m = history::load_manifest(dir, "a.md");
  // The oldest entry now points to v30's file. Storing v31 makes 31 entries and drops this one,
  // but the entry for v30 still needs the file, so deleting by the dropped id alone would lose a
  // version.
  m.entries.back().id = m.entries.front().id;
  m.entries.back().hash = m.entries.front().hash;
  std::string shared = m.entries.front().id;
  ordered_json j = {{"resource", "a.md"}, {"entries", ordered_json::array()}};
  for (const auto& e : m.entries) j["entries"].push_back(history::to_json(e));
  ASSERT_TRUE(fs::write_atomic(dir / "entries.json", jsonx::pretty(j)).ok());
  Harness::write(file, "v31");
  ASSERT_TRUE(*history::snapshot(root, file, kT0 + 31));
  EXPECT_TRUE(fs::is_file(dir / shared));
  EXPECT_EQ(history::list(root, file).size(), 30u);
}

TEST(History, VersionsStoredWithinOneSecondGetDistinctIds) {
  TempDir t;
  stdfs::path root = t.path(), file = root / "a.md";
  stdfs::path dir = history::history_dir(root, "a.md");
  // A, B, A within one second: the second A would otherwise reuse the
  // first A's id, and pruning one would delete the other's file.
  for (const char* c : {"A", "B", "A"}) {
    Harness::write(file, c);
    ASSERT_TRUE(*history::snapshot(root, file, kT0));
  }
  auto entries = history::list(root, file);
  ASSERT_EQ(entries.size(), 3u);
  std::set<std::string> ids;
  for (const auto& e : entries) ids.insert(e.id);
  EXPECT_EQ(ids.size(), 3u);
  for (const auto& e : entries) EXPECT_TRUE(history::valid_id(e.id)) << e.id;
  EXPECT_EQ(Harness::read(dir / entries[0].id), "A");
  EXPECT_EQ(Harness::read(dir / entries[1].id), "B");
  EXPECT_EQ(Harness::read(dir / entries[2].id), "A");

  // A file left behind by an unreadable manifest is not overwritten either.
  Harness::write(dir / "entries.json", "{broken");
  Harness::write(file, "C");
  // This is the id that "C" would get at kT0. The broken manifest reads as an empty history and
  // names no such version, so a free id has to be looked for among the files on disk, not just
  // among the entries.
  std::string stale = std::to_string(kT0) + "-" + history::fnv1a_hex("C").substr(0, 8) + ".md";
  Harness::write(dir / stale, "old bytes");
  ASSERT_TRUE(*history::snapshot(root, file, kT0));
  entries = history::list(root, file);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "created");
  EXPECT_NE(entries[0].id, stale);
  EXPECT_EQ(Harness::read(dir / stale), "old bytes");
  EXPECT_EQ(Harness::read(dir / entries[0].id), "C");
}

TEST(History, ForeignOrInvalidManifestStartsAFreshHistory) {
  TempDir t;
  stdfs::path root = t.path(), file = root / "a.md";
  stdfs::path dir = history::history_dir(root, "a.md");
  Harness::write(file, "x");
  // "resource" says whose history a folder holds, since the folder's own name is just a hash. A
  // different resource, a negative ts or a repeated key makes the manifest read as empty, and the
  // next snapshot writes a new one under the right name.
  for (const char* manifest :
       {R"({"resource": "other.md", "entries": []})",
        R"({"resource": "a.md", "entries": [{"id": "1-a.md", "ts": -1, "source": "created", "size": 1, "hash": "h"}]})",
        R"({"resource": "a.md", "resource": "a.md", "entries": []})"}) {
    Harness::write(dir / "entries.json", manifest);
    EXPECT_TRUE(history::list(root, file).empty()) << manifest;
  }
  // A missing author reads as none.
  Harness::write(dir / "entries.json",
                 R"({"resource": "a.md", "entries": [{"id": "1-a.md", "ts": 1, "source": "created", "size": 1, "hash": "h"}]})");
  // No file 1-a.md exists here: list() reports what the manifest says without looking for the
  // version files.
  auto e = history::list(root, file);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FALSE(e[0].author);

  Harness::write(dir / "entries.json", R"({"resource": "other.md", "entries": []})");
  ASSERT_TRUE(*history::snapshot(root, file, kT0));
  EXPECT_NE(Harness::read(dir / "entries.json").find("\"resource\": \"a.md\""), std::string::npos);
}

TEST(History, ReadVersionChecksIdsAndContent) {
  TempDir t;
  stdfs::path root = t.path(), file = root / "a.md", pic = root / "b.png";
  Harness::write(file, "text ż");
  Harness::write(pic, std::string("\x89PNG\xff\xfe", 6));
  ASSERT_TRUE(*history::snapshot(root, file, kT0));
  ASSERT_TRUE(*history::snapshot(root, pic, kT0));
  EXPECT_EQ(*history::read_version(root, file, history::list(root, file)[0].id), "text ż");
  EXPECT_EQ(history::read_version(root, pic, history::list(root, pic)[0].id).error(), "binary_version");
  // Well formed but unknown, so this id passes the check and the error comes from the file system.
  EXPECT_EQ(history::read_version(root, file, "1-00000000.md").error(), "No such file or directory");
  // An id becomes a file name inside the history folder, so separators and ".." could lead out of
  // it. Two dots are refused anywhere, even in the harmless "x..y", and restore() applies the same
  // check.
  for (const char* id : {"", "..", "../entries.json", "a/b", "a\\b", "x..y"}) {
    EXPECT_EQ(history::read_version(root, file, id).error(), "Invalid version id") << id;
    EXPECT_EQ(history::restore(root, file, id, kT0).error(), "Invalid version id") << id;
  }
}

TEST(History, FailedManifestWriteLeavesNoStrayVersion) {
  TempDir t;
  stdfs::path root = t.path(), file = root / "a.md";
  stdfs::path dir = history::history_dir(root, "a.md");
  stdfs::create_directories(dir / "entries.json");  // a folder where the manifest goes
  Harness::write(file, "x");
  // The version's bytes must not stay behind when the manifest cannot be written, as no entry
  // would name them.
  EXPECT_FALSE(history::snapshot(root, file, kT0).ok());
  EXPECT_TRUE(version_files(dir).empty());
}

// --- Commands ---------------------------------------------------------------

class HistoryCommands : public ::testing::Test {
 protected:
  HistoryCommands() : h(std::make_shared<FakeClock>(kT0)) {
    ws = h.make_workspace();
    file = ws / "Alpha" / "notes" / "a.md";
    Harness::write(file, "one");
  }
  // Holds the history lock just for the snapshot. A std::mutex cannot be taken twice by one
  // thread, so keeping it longer would block a command that needs it. ASSERT_TRUE requires a void
  // function and, on failure, leaves only this one, not the calling test.
  void snap() {
    std::lock_guard<std::mutex> lock(h.app().state<history::HistoryLock>().mu);
    ASSERT_TRUE(history::snapshot(ws, file, h.app().clock().now_unix()).ok());
  }
  json args(const stdfs::path& p, std::optional<std::string> id = std::nullopt) {
    json a = {{"path", p.string()}};
    if (id) a["id"] = *id;
    return a;
  }
  Harness h;
  stdfs::path ws, file;
};

TEST_F(HistoryCommands, RestoreKeepsTheCurrentTextAndTellsThePages) {
  snap();
  std::string first_id = h.ok("file_history", args(file))[0]["id"];
  // The cast is valid because the fixture's constructor gave the harness a FakeClock.
  auto* clock = static_cast<FakeClock*>(&h.app().clock());
  clock->advance_ms(5000);
  Harness::write(file, "two");
  snap();
  clock->advance_ms(5000);
  Harness::write(file, "three, never stored");
  ::chmod(file.c_str(), 0640);

  // The page sends the path as it knows it; the event carries that text.
  std::string sent = (ws / "Alpha" / "notes" / "." / "a.md").string();
  EXPECT_TRUE(h.ok("restore_version", {{"path", sent}, {"id", first_id}}).is_null());
  EXPECT_EQ(Harness::read(file), "one");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  auto list = h.ok("file_history", args(file));
  // Restoring stores twice: first the unsaved "three, never stored" as edited, then the restored
  // "one". With the two snapshots from before, that makes four, newest first.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["source"], "restored");
  EXPECT_EQ(list[1]["source"], "edited");
  EXPECT_TRUE(list[1]["author"].is_null());
  EXPECT_EQ(h.ok("read_version", args(file, list[1]["id"].get<std::string>())), "three, never stored");
  auto ev = h.events_named("file-restored");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(*ev[0].payload, json({{"path", sent}}));

  // Restoring the newest version of an unchanged file adds nothing.
  h.ok("restore_version", args(file, list[0]["id"].get<std::string>()));
  EXPECT_EQ(h.ok("file_history", args(file)).size(), 4u);
  EXPECT_EQ(h.events_named("file-restored").size(), 2u);
}

TEST_F(HistoryCommands, RestoreLeavesTheFileWhenItsTextCannotBeKept) {
  snap();
  std::string id = h.ok("file_history", args(file))[0]["id"];
  Harness::write(file, "unsaved work");
  stdfs::path dir = history::history_dir(ws, history::rel_of(ws, file));
  stdfs::remove(dir / "entries.json");
  stdfs::create_directories(dir / "entries.json");
  // Restoring has to keep the current text first. With a folder in the manifest's place that
  // fails, so the command must stop before it touches the file or sends the event.
  EXPECT_FALSE(h.fail("restore_version", args(file, id)).empty());
  EXPECT_EQ(Harness::read(file), "unsaved work");
  EXPECT_TRUE(h.events_named("file-restored").empty());
}

TEST_F(HistoryCommands, RestoreThroughALinkInsideKeepsTheLink) {
  stdfs::path link = ws / "link.md";
  stdfs::create_symlink(file, link);
  {
    std::lock_guard<std::mutex> lock(h.app().state<history::HistoryLock>().mu);
    ASSERT_TRUE(*history::snapshot(ws, link, kT0));
  }
  std::string id = h.ok("file_history", args(link))[0]["id"];
  Harness::write(file, "later");
  h.ok("restore_version", args(link, id));
  // The text must be written through the link to its target; renaming a new file onto link.md
  // would turn the link into a plain file. The history belongs to the link's own path, not to
  // a.md.
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_EQ(Harness::read(file), "one");
  EXPECT_EQ(h.ok("file_history", args(link)).size(), 3u);  // one, later, restored one
}

TEST_F(HistoryCommands, PathsOutsideTheWorkspaceAreRefused) {
  snap();
  std::string id = h.ok("file_history", args(file))[0]["id"];
  stdfs::path outside = h.root() / "outside";
  Harness::write(outside / "a.md", "secret");
  stdfs::create_symlink(outside, ws / "out");
  stdfs::path sync = AppConfig::load(h.app().folders()).sync_dir / "k.md";
  Harness::write(sync, "k");
  // Unlike folder_detail, these commands refuse the workspace root itself. They also refuse a
  // relative path, even though it names a file that exists in the workspace. The id used is a real
  // one of a.md, so the refusals are due to the path.
  for (const stdfs::path& p : {ws, ws / ".." / "outside" / "a.md", outside / "a.md", ws / "out" / "a.md", sync,
                               stdfs::path("Alpha/notes/a.md")}) {
    EXPECT_EQ(h.fail("file_history", args(p)), "outside_workspace") << p;
    EXPECT_EQ(h.fail("read_version", args(p, id)), "outside_workspace") << p;
    EXPECT_EQ(h.fail("restore_version", args(p, id)), "outside_workspace") << p;
  }
  EXPECT_EQ(Harness::read(outside / "a.md"), "secret");
  EXPECT_TRUE(h.events_named("file-restored").empty());
  EXPECT_EQ(h.fail("read_version", args(file, "../x")), "Invalid version id");
}

}  // namespace qvx
