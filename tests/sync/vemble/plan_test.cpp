/*
 * Checks how a synchronisation decides what to do, from the folder on disk to the list of actions.
 * A path rule says what may be shared, and the walk applies it to give hashed files and held
 * paths. The plan then compares local, server and last agreed (base) hashes and picks one action
 * for each path. Most tests feed it plain maps; others use real folders with links and closed
 * permissions, or a project database to show that an agreed row settles the next plan. The naming
 * of conflict copies is checked last.
 */
#include "sync/vemble/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "util/hash.h"
#include "support/harness.h"
#include "sync/vemble/paths.h"

namespace qvx::sync::vemble {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing::Harness;
using qvx::testing::TempDir;
using K = ActionKind;

// Makes a wrong decision readable in the test output, where the enumerator would otherwise print
// as a number. The switch has no default, so the compiler can point out a kind added later; "?" is
// reached just by a value outside the enum.
const char* kind_name(K k) {
  switch (k) {
    case K::Noop: return "Noop";
    case K::Agree: return "Agree";
    case K::Upload: return "Upload";
    case K::Download: return "Download";
    case K::DeleteRemote: return "DeleteRemote";
    case K::DeleteLocal: return "DeleteLocal";
    case K::Conflict: return "Conflict";
    case K::ConflictDelete: return "ConflictDelete";
  }
  return "?";
}

// Keeps the walk's own order, so comparing the result with a vector also checks that the files
// come sorted.
std::vector<std::string> paths_of(const WalkResult& w) {
  std::vector<std::string> out;
  for (const auto& f : w.files) out.push_back(f.rel_path);
  return out;
}

// A map, so the order in which paths were held is not checked; if a path were held twice, the
// later reason would win.
std::map<std::string, std::string> held_of(const WalkResult& w) {
  std::map<std::string, std::string> out;
  for (const auto& h : w.held) out[h.rel_path] = h.reason;
  return out;
}

TEST(VemblePaths, OneRuleForTheWalkAndThePortal) {
  struct Case {
    // A std::string and not a C string because one case has a NUL inside: with its length given it
    // is three bytes long, while a plain literal would stop at "a" and test an ordinary name.
    std::string path;
    bool listed;
  } cases[] = {
      {"a.md", true},
      {"docs/plan.md", true},
      {"plan.TMP", true},
      {"node_modules", true},           // a file of that name
      {"backup~/a.md", true},           // only files end in "~" to be skipped
      {"a/node_modules/x.js", false},
      {".claude/settings.json", false},
      {".git/hooks/pre-commit", false},
      {"docs/.hidden.md", false},
      {"notes.md~", false},
      {"plan.tmp", false},
      {"x.swp", false},
      {"../x", false},
      {"a/../b", false},
      {"./a", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  // The rule looks at each part of the path: a dot at the front or an empty part refuses it
  // anywhere, node_modules just as a folder, and the editor suffixes just on the file name.
  // Suffixes are case-sensitive, so plan.TMP passes and plan.tmp does not.
  for (const auto& c : cases) EXPECT_EQ(walk_lists_path(c.path), c.listed) << c.path;

  const std::string h(64, 'a');
  EXPECT_TRUE(is_content_hash(h));
  EXPECT_TRUE(is_content_hash("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // Each value breaks the form in one way: a digit too few, a digit too many, upper case, a letter
  // past f, a path, and nothing at all.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), std::string(64, 'g'),
                                std::string("/../../x"), std::string()})
    EXPECT_FALSE(is_content_hash(bad)) << bad;
}

TEST(VembleWalk, ListsWhatTheTeamSharesAndHoldsWhatItCannotVouchFor) {
  TempDir t;
  const auto p = t.path() / "P";
  Harness::write(p / "_project.md", "project");
  Harness::write(p / "docs" / "plan.md", "plan");
  Harness::write(p / "plan.TMP", "upper");
  Harness::write(p / "node_modules", "a file named so");
  Harness::write(p / "sub" / "node_modules" / "x.js", "skipped folder");
  Harness::write(p / "node_modules_x" / "y.md", "y");
  Harness::write(p / "notes.md~", "backup");
  Harness::write(p / "plan.tmp", "tmp");
  Harness::write(p / "x.swp", "swap");
  Harness::write(p / ".quorvance" / "owner", "5");
  Harness::write(p / ".notes.md", "hidden");
  Harness::write(p / "B.md", "capital");
  Harness::write(p / "docs2" / "y.md", "y2");
  ::mkfifo((p / "pipe").c_str(), 0600);
  // Links: a loop back to the project, one to a file inside, two leading out.
  Harness::write(t.path() / "secret" / "id_rsa", "private key");
  // Points back to the project folder, so following it would recurse without end. It is met again
  // through a-docs and z-docs and must be held under each of those names.
  stdfs::create_directory_symlink(p, p / "docs" / "loop");
  stdfs::create_symlink(p / "B.md", p / "alias.md");
  stdfs::create_directory_symlink(t.path() / "secret", p / "ssh");
  stdfs::create_symlink(t.path() / "secret" / "id_rsa", p / "key.txt");
  stdfs::create_symlink(p / "gone", p / "dangling.md");
  // Links inside: the real folder keeps its own name whichever comes first.
  stdfs::create_directory_symlink(p / "docs", p / "a-docs");
  stdfs::create_directory_symlink(p / "docs", p / "z-docs");
  // This link and the next have visible names but lead to folders the walk skips. The target's
  // real path has to pass the rule too, or a link would share what the rule keeps back.
  stdfs::create_directory_symlink(p / ".quorvance", p / "state");
  stdfs::create_directory_symlink(p / "sub" / "node_modules", p / "deps");

  auto w = walk_project(p);
  ASSERT_TRUE(w.ok()) << w.error();
  // Byte order puts "B" before "_" and "_" before "a". The same folder is listed under each name
  // that leads to it, docs, a-docs and z-docs. The pipe appears neither here nor among the held
  // paths.
  EXPECT_EQ(paths_of(*w), (std::vector<std::string>{"B.md", "_project.md", "a-docs/plan.md", "alias.md", "docs/plan.md",
                                                    "docs2/y.md", "node_modules", "node_modules_x/y.md", "plan.TMP",
                                                    "z-docs/plan.md"}));
  EXPECT_EQ(held_of(*w), (std::map<std::string, std::string>{{"a-docs/loop", "folder already walked"},
                                                             {"dangling.md", "link leading nowhere"},
                                                             {"deps", "link to nothing the team shares"},
                                                             {"docs/loop", "folder already walked"},
                                                             {"key.txt", "link outside the project"},
                                                             {"ssh", "link outside the project"},
                                                             {"state", "link to nothing the team shares"},
                                                             {"z-docs/loop", "folder already walked"}}));
  // Indexes into the sorted list above: 2 is a-docs/plan.md, 4 is docs/plan.md and, further down,
  // 3 is alias.md, whose hash is that of the linked B.md's contents.
  EXPECT_EQ(w->files[2].hash, w->files[4].hash);
  const LocalFile& plan = w->files[4];
  EXPECT_EQ(plan.hash, hash::blake3_hex("plan"));
  EXPECT_EQ(plan.size, 4u);
  EXPECT_GT(plan.mtime, 0);
  EXPECT_EQ(w->files[3].hash, hash::blake3_hex("capital"));

  // A missing folder must be an error and not an empty walk: with base rows present, an empty
  // local side would be planned as the deletion of the team's files.
  EXPECT_FALSE(walk_project(t.path() / "missing").ok());
}

TEST(VembleWalk, UnreadableEntriesAreHeldNotDeleted) {
  // Permission bits do not stop root, so nothing would be held and the expectations could not be
  // met.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
  TempDir t;
  const auto p = t.path() / "P";
  Harness::write(p / "ok.md", "ok");
  Harness::write(p / "locked.md", "x");
  Harness::write(p / "closed" / "inner.md", "y");
  stdfs::permissions(p / "locked.md", stdfs::perms::none);
  stdfs::permissions(p / "closed", stdfs::perms::none);
  auto w = walk_project(p);
  // Opened again before any assertion can leave the test, so the temporary folder can be removed.
  // locked.md needs no such step, since deleting a file depends on its folder's permissions.
  stdfs::permissions(p / "closed", stdfs::perms::owner_all);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(paths_of(*w), std::vector<std::string>{"ok.md"});
  std::vector<std::string> held;
  for (const auto& h : w->held) held.push_back(h.rel_path);
  // Both sides and the base know them: without holding, both would become
  // deletions of the team's copies.
  const std::string h1(64, '1'), h2(64, '2');
  // The held list names the folder "closed", not inner.md, which the walk could not see. Holding a
  // folder therefore has to cover the paths below it.
  auto plan = plan_actions({{"ok.md", h1}}, {{"ok.md", h1}, {"locked.md", h2}, {"closed/inner.md", h2}},
                           {{"ok.md", h1}, {"locked.md", h2}, {"closed/inner.md", h2}}, held);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].rel_path, "ok.md");
}

TEST(VemblePlan, DecisionTable) {
  const std::string l(64, 'a'), s(64, 'b'), b(64, 'c');
  const std::optional<std::string> none;
  struct Side {
    // The server has three states, not two: no entry at all, a file with its hash, or a deletion
    // mark. The table needs the difference, because an unchanged local file is deleted on a mark
    // but uploaded again when the entry is merely missing.
    enum { absent, hash, mark } what = absent;
    std::string h;
  };
  struct Case {
    const char* why;
    std::optional<std::string> L;
    Side S;
    std::optional<std::string> B;
    // The last value is the server's hash, filled for the kinds that agree with, fetch or delete
    // that copy. The optional one is set just for "local changed", where the upload replaces a
    // known server version. The flag is true in the two rows where a local edit meets a file gone
    // from the server.
    Action want;
  } cases[] = {
      {"equal, base agrees", l, {Side::hash, l}, l, {K::Noop, "f", none, false, ""}},
      {"equal, no base row: record it", l, {Side::hash, l}, none, {K::Agree, "f", none, false, l}},
      {"equal, stale base row: record it", l, {Side::hash, l}, b, {K::Agree, "f", none, false, l}},
      {"server changed", l, {Side::hash, s}, l, {K::Download, "f", none, false, s}},
      {"local changed", l, {Side::hash, s}, s, {K::Upload, "f", s, false, ""}},
      {"both changed", l, {Side::hash, s}, b, {K::Conflict, "f", none, false, s}},
      {"both new and different", l, {Side::hash, s}, none, {K::Conflict, "f", none, false, s}},
      {"new here, deletion mark", l, {Side::mark, ""}, none, {K::Upload, "f", none, false, ""}},
      {"new here, no entry", l, {Side::absent, ""}, none, {K::Upload, "f", none, false, ""}},
      {"edited here, deleted there", l, {Side::mark, ""}, b, {K::Upload, "f", none, true, ""}},
      {"edited here, lost there", l, {Side::absent, ""}, b, {K::Upload, "f", none, true, ""}},
      {"unchanged here, deleted there", l, {Side::mark, ""}, l, {K::DeleteLocal, "f", none, false, ""}},
      {"unchanged here, lost there", l, {Side::absent, ""}, l, {K::Upload, "f", none, false, ""}},
      {"new there", none, {Side::hash, s}, none, {K::Download, "f", none, false, s}},
      {"deleted here", none, {Side::hash, s}, s, {K::DeleteRemote, "f", none, false, s}},
      {"deleted here, changed there", none, {Side::hash, s}, b, {K::ConflictDelete, "f", none, false, s}},
      {"deleted there", none, {Side::mark, ""}, b, {K::DeleteLocal, "f", none, false, ""}},
      {"deleted on both sides", none, {Side::absent, ""}, b, {K::DeleteLocal, "f", none, false, ""}},
      {"a lone deletion mark", none, {Side::mark, ""}, none, {K::Noop, "f", none, false, ""}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> local, base;
    // An absent side means no key in the map, while a mark is a key whose value is empty; that is
    // how the three states reach the plan.
    ServerHashes server;
    if (c.L) local["f"] = *c.L;
    if (c.B) base["f"] = *c.B;
    if (c.S.what == Side::hash) server["f"] = c.S.h;
    if (c.S.what == Side::mark) server["f"] = std::nullopt;
    auto plan = plan_actions(local, server, base);
    ASSERT_EQ(plan.size(), 1u) << c.why;
    // Compared by name first, for a readable message; the whole action, hashes and flag included,
    // is compared right after.
    EXPECT_EQ(kind_name(plan[0].kind), std::string(kind_name(c.want.kind))) << c.why;
    EXPECT_EQ(plan[0], c.want) << c.why;
  }
  EXPECT_TRUE(plan_actions({}, {}, {}).empty());
}

TEST(VemblePlan, OrderHeldAndUnlistablePaths) {
  const std::string h(64, 'a');
  // Each path left out would otherwise get an action: the two new server files a download, the
  // lone node_modules row a local deletion. docs/x.md stays in, as holding docs/sub does not hold
  // its parent. docs2/y.md is an unchanged file lost on the server, so it is uploaded again.
  auto plan = plan_actions({{"a.md", h}, {"docs2/y.md", h}, {"B.md", h}},
                           {{"docs/x.md", h}, {".claude/settings.json", h}, {"docs/sub/z.md", h}},
                           {{"node_modules/pkg/i.js", h}, {"docs2/y.md", h}}, {"docs/sub"});
  std::vector<std::string> order;
  for (const auto& a : plan) order.push_back(a.rel_path);
  // Byte order ("/" before "2"); no action for what the walk never lists or
  // for what lies below a held folder.
  EXPECT_EQ(order, (std::vector<std::string>{"B.md", "a.md", "docs/x.md", "docs2/y.md"}));
}

TEST(VemblePlan, ServerHashesFromTheManifest) {
  const std::string h(64, 'a');
  std::vector<ServerFile> server(3);
  server[0].rel_path = "gone.md";
  server[0].deleted = true;
  server[0].server_hash = h;  // a mark wins over a hash
  server[1].rel_path = "kept.md";
  server[1].server_hash = h;
  // Neither a hash nor a mark: the entry is dropped, so the plan treats the file as one the server
  // does not have.
  server[2].rel_path = "bare.md";
  EXPECT_EQ(server_hashes(server), (ServerHashes{{"gone.md", std::nullopt}, {"kept.md", h}}));
}

TEST(VemblePlan, AgreeWritesTheBaseRow) {
  Harness harness;
  const auto p = harness.make_project(harness.make_workspace(), "P");
  const std::string h(64, 'd');
  auto db = open_vemble_db(p);
  ASSERT_TRUE(db.ok());
  auto plan = plan_actions({{"a.md", h}}, {{"a.md", h}}, {});
  ASSERT_EQ(plan.at(0).kind, K::Agree);
  SyncReport r;
  // Equal contents need no transfer, so the whole effect of Agree is the base row. Planning again
  // with that row gives Noop, and the report stays at zero because nothing moved.
  ASSERT_TRUE(apply_outcome(**db, r, agree_outcome(plan[0])).ok());
  auto base = *remote_all(**db);
  EXPECT_EQ(base, (std::map<std::string, std::string>{{"a.md", h}}));
  EXPECT_EQ(plan_actions({{"a.md", h}}, {{"a.md", h}}, base).at(0).kind, K::Noop);
  EXPECT_EQ(r.to_json(), SyncReport{}.to_json());
}

TEST(VemblePlan, ConflictPath) {
  // Sixteen digits, of which the name takes the first eight; a shorter hash such as "abc" is used
  // whole.
  const std::string h = "0123456789abcdef";
  const stdfs::path p = "/w/P";
  struct Case {
    std::string rel, hash;
    stdfs::path want;
  } cases[] = {
      {"docs/plan.md", h, p / "docs" / "plan.conflict-01234567.md"},
      {"Makefile", h, p / "Makefile.conflict-01234567"},
      {"archive.tar.gz", h, p / "archive.tar.conflict-01234567.gz"},
      {"a/.env", h, p / "a" / ".env.conflict-01234567"},
      {".a.b", h, p / ".a.conflict-01234567.b"},
      {"short.md", "abc", p / "short.conflict-abc.md"},
      {"docs/", h, p / "docs" / ".conflict-01234567"},
  };
  // The mark goes before the last extension, so the copy still opens as the same type: plan.md
  // becomes plan.conflict-01234567.md. A leading dot does not start an extension, so .env gets the
  // mark at its end, while .a.b is split before ".b".
  for (const auto& c : cases) EXPECT_EQ(conflict_path(p, c.rel, c.hash), c.want) << c.rel;
}

}  // namespace
}  // namespace qvx::sync::vemble
