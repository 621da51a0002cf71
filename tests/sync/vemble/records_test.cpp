/*
 * Checks how answers of the team portal are read into records and how requests are written as
 * JSON, with literal text on both sides and no server. Reading has two levels of strictness: a
 * malformed answer is refused as a whole, while a manifest entry with an unusable path, hash or
 * address is dropped and reported. Writing is compared as compact text, so key order and the
 * choice between null and a left-out key are part of what is pinned.
 */
#include <gtest/gtest.h>

#include "sync/vemble/records.h"

namespace qvx::sync::vemble {
namespace {

TEST(TeamRecordsTest, ReadingRules) {
  auto p = read_remote_projects(R"({"projects":[{"id":1,"name":"A"}]})");
  ASSERT_TRUE(p.ok());
  // A missing count reads as 0, yet an explicit null, checked below, refuses the answer.
  EXPECT_EQ(p->projects[0].file_count, 0);
  EXPECT_EQ(jsonx::compact(to_json(p->projects[0])),
            R"({"id":1,"name":"A","status":null,"fileCount":0,"lastSyncAt":null,"visibility":null,"ownerUserId":null})");
  EXPECT_FALSE(read_remote_projects(R"({"projects":[{"id":1,"name":"A","fileCount":null}]})").ok());
  // One project without an id refuses the whole list; there is no dropping of single entries here
  // as there is for the manifest.
  EXPECT_FALSE(read_remote_projects(R"({"projects":[{"id":1,"name":"A"},{"name":"B"}]})").ok());

  auto m = read_manifest_resp(R"({"project":{"id":3},"curation":null})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_TRUE(m->server.empty());
  // An explicit null counts as no curation at all, so callers have one empty state to handle.
  EXPECT_FALSE(m->curation);
  EXPECT_FALSE(read_manifest_resp(R"({"server":[]})").ok());
  auto f = read_manifest_resp(R"({"project":{"id":3},"server":[{"relPath":"a/b.md"}]})");
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f->server[0].deleted);
  // Server-given paths, hashes and transfer URLs are checked entry by entry:
  // a refused entry is named in `errors` and the rest of the answer stands.
  const std::string hash(64, 'e');
  // `entry` is the inside of one JSON object; the loop supplies the braces and puts a good entry
  // in front of it.
  struct Bad {
    const char* entry;
    // A std::string because one path contains a NUL. That case passes the length 16 explicitly,
    // since reading the literal as a C string would stop after "a".
    std::string error;
    bool held;  // a path the walk lists: the plan must leave it alone
  } bad[] = {
      {R"("relPath":"../x")", "../x: unsafe path", false},
      {R"("relPath":"/etc/x")", "/etc/x: unsafe path", false},
      {R"("relPath":"a//b")", "a//b: unsafe path", false},
      {R"("relPath":"a\\b")", "a\\b: unsafe path", false},
      {R"("relPath":".claude/settings.json")", ".claude/settings.json: unsafe path", false},
      {R"("relPath":".git/hooks/pre-commit")", ".git/hooks/pre-commit: unsafe path", false},
      {R"("relPath":"lib/node_modules/x.js")", "lib/node_modules/x.js: unsafe path", false},
      {R"("relPath":"notes.md~")", "notes.md~: unsafe path", false},
      {R"("relPath":"a\u0000b")", std::string("a\0b: unsafe path", 16), false},
      {R"("relPath":"c.md","serverHash":"/../../x")", "c.md: invalid server hash", true},
      {R"("relPath":"c.md","serverHash":"EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE")", "c.md: invalid server hash", true},
      {R"("relPath":"a","getUrl":"http://evil.example/x?sig=s3cret")", "a: refused transfer URL", true},
      {R"("relPath":"a","putUrl":"file:///x")", "a: refused transfer URL", true},
  };
  for (const auto& b : bad) {
    const std::string body = std::string(R"({"project":{"id":3},"server":[{"relPath":"ok.md","serverHash":")") + hash +
                             R"("},{)" + b.entry + "}]}";
    auto m = read_manifest_resp(body);
    ASSERT_TRUE(m.ok()) << b.entry << ": " << m.error();
    // The good entry must survive beside the refused one, which shows that a single bad entry does
    // not cost the rest of the answer.
    ASSERT_EQ(m->server.size(), 1u) << b.entry;
    EXPECT_EQ(m->server[0].rel_path, "ok.md");
    ASSERT_EQ(m->errors.size(), 1u) << b.entry;
    EXPECT_EQ(m->errors[0], b.error) << b.entry;
    // A path that is itself unusable is not held. One that is fine but came with a bad hash or
    // address is.
    EXPECT_EQ(m->held.size(), b.held ? 1u : 0u) << b.entry;
    EXPECT_EQ(m->errors[0].find("s3cret"), std::string::npos);  // a presigned address is a credential
  }
  EXPECT_TRUE(read_manifest_resp(R"({"project":{"id":3},"server":[{"relPath":"a","getUrl":"https://s3.example/x?sig=1"}]})").ok());
  // A malformed entry still refuses the whole answer.
  EXPECT_FALSE(read_manifest_resp(R"({"project":{"id":3},"server":[{"serverHash":"x"}]})").ok());

  // The hashes of a confirmation and of a conflict answer.
  EXPECT_EQ(read_confirm_ok(R"({"newHash":")" + hash + R"("})")->new_hash, hash);
  EXPECT_FALSE(read_confirm_ok(R"({"newHash":"/../../x"})").ok());
  EXPECT_FALSE(read_confirm_ok(R"({})").ok());
  EXPECT_EQ(read_conflict(R"({"serverHash":")" + hash + R"("})")->server_hash, hash);
  EXPECT_FALSE(read_conflict(R"({"serverHash":"abc"})").ok());
  auto conflict = read_conflict("{}");
  ASSERT_TRUE(conflict.ok());
  // Unlike a confirmation, a conflict may come without a hash, which means that the path has no
  // stored content.
  EXPECT_FALSE(conflict->server_hash);
}

TEST(TeamRecordsTest, WritingRules) {
  // A visibility that is not set is left out of the object, while a missing base hash in the two
  // requests below is written as null.
  ManifestReq req{5, "P", std::nullopt, {{"a.md", "h", 3, 0}}};
  EXPECT_EQ(jsonx::compact(to_json(req)),
            R"({"projectId":5,"name":"P","files":[{"relPath":"a.md","localHash":"h","size":3,"mtime":0}]})");
  EXPECT_EQ(jsonx::compact(to_json(ConfirmReq{"a", "h", std::nullopt, 1, 2})),
            R"({"relPath":"a","contentHash":"h","baseHash":null,"size":1,"mtime":2})");
  EXPECT_EQ(jsonx::compact(to_json(DeleteReq{"a", std::nullopt})), R"({"relPath":"a","baseHash":null})");
}

}  // namespace
}  // namespace qvx::sync::vemble
