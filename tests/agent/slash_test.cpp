#include "agent/slash.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

std::map<std::string, std::string> by_name(const ordered_json& list) {
  std::map<std::string, std::string> out;
  for (const auto& e : list) out[e["name"].get<std::string>()] = e["description"].get<std::string>();
  return out;
}

TEST(SlashCommands, BuiltinsSortedInTheUsersLanguage) {
  Harness h;
  auto pl = h.ok("list_slash_commands");
  ASSERT_EQ(pl.size(), 16u);
  EXPECT_EQ(pl.front().dump(), R"({"name":"/add-dir","description":"Dodaj katalog roboczy"})");
  EXPECT_EQ(pl.back()["name"], "/vim");
  for (size_t i = 1; i < pl.size(); ++i) EXPECT_LT(pl[i - 1]["name"], pl[i]["name"]);
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.ui_locale = "en"; }).ok());
  auto en = by_name(h.ok("list_slash_commands", {{"cwd", nullptr}}));
  EXPECT_EQ(en["/compact"], "Summarize the conversation to free context");
}

TEST(SlashCommands, UserAndProjectFiles) {
  Harness h;
  auto ws = h.make_workspace();
  auto proj = h.make_project(ws, "Alpha");
  auto user_cmds = h.home() / ".claude" / "commands";
  Harness::write(user_cmds / "clear.md", "---\ndescription: mine\n---\n");
  Harness::write(user_cmds / "deploy.md", "---\ndescription: 'Deploy it'\n---\nbody\n");
  Harness::write(user_cmds / "blank.md", "---\ndescription:\n---\nBody line\n");
  Harness::write(user_cmds / "prose.md", "# Heading\n\n" + std::string(150, 'w') + "\r\nnext\n");
  Harness::write(user_cmds / "open.md", "---\ntitle: x\n--- \nstill\n---\nafter second\n");
  Harness::write(user_cmds / "dash.md", "---\ndescription: \"quoted\"\n----\n");
  Harness::write(user_cmds / "notes.txt", "ignored");
  Harness::write(user_cmds / "sub" / "deep.md", "ignored");
  auto skills = h.home() / ".claude" / "skills";
  Harness::write(skills / "s1" / "SKILL.md", "---\nname: review-pr\ndescription: Reviews\n---\n");
  Harness::write(skills / "s2" / "SKILL.md", "no front matter");
  stdfs::create_directories(skills / "s3");
  Harness::write(proj / ".claude" / "commands" / "deploy.md", "---\ndescription: project deploy\n---\n");
  Harness::write(proj / ".claude" / "commands" / "ship.md", "Ship it\n");

  auto list = h.ok("list_slash_commands", {{"cwd", proj.string()}});
  auto m = by_name(list);
  EXPECT_EQ(list.size(), 16u + 8u);
  EXPECT_EQ(m["/clear"], "Nowa sesja, pusty kontekst (poprzednia zostaje na dysku)");
  EXPECT_EQ(m["/deploy"], "Deploy it");
  EXPECT_EQ(m["/blank"], "");
  EXPECT_EQ(m["/prose"], std::string(140, 'w'));
  EXPECT_EQ(m["/open"], "still");  // "\n---" closes the front matter: title only, no description
  EXPECT_EQ(m["/dash"], "quoted");
  EXPECT_EQ(m["/review-pr"], "Reviews");
  EXPECT_EQ(m["/s2"], "");
  EXPECT_EQ(m["/ship"], "Ship it");
  EXPECT_EQ(m.count("/s3"), 0u);
  EXPECT_EQ(m.count("/deep"), 0u);
}

TEST(SlashCommands, ProjectFolderIsConfinedToTheWorkspace) {
  Harness h;
  auto ws = h.make_workspace();
  auto outside = h.root() / "outside";
  Harness::write(outside / ".claude" / "commands" / "leak.md", "secret\n");
  stdfs::create_directory_symlink(outside, ws / "link");
  Harness::write(ws / ".claude" / "commands" / "top.md", "top\n");
  for (auto cwd : {outside.string(), (ws / "link").string(), (ws / ".." / "outside").string()}) {
    auto m = by_name(h.ok("list_slash_commands", {{"cwd", cwd}}));
    EXPECT_EQ(m.count("/leak"), 0u) << cwd;
  }
  EXPECT_EQ(by_name(h.ok("list_slash_commands", {{"cwd", ws.string()}}))["/top"], "top");
}

TEST(SlashCommands, FrontmatterField) {
  EXPECT_EQ(agent::frontmatter_field("---\nname: a\n---", "name"), "a");
  EXPECT_EQ(agent::frontmatter_field("---\nnames: a\nname:  \"'b'\" \r\n---", "name"), "b");
  EXPECT_EQ(agent::frontmatter_field(" ---\nname: a\n---", "name"), std::nullopt);
  EXPECT_EQ(agent::frontmatter_field("---\nname: a\n", "name"), std::nullopt);
}

}  // namespace
}  // namespace qvx
