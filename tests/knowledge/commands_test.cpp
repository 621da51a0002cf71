/*
 * Calls the knowledge commands by name with JSON arguments and checks both their replies and the
 * settings they store. `set_enabled_collections` saves the ids by which `list_knowledge` then
 * filters the workspace's collections, so nothing is listed before the first call.
 * `agent_knowledge` instead combines the dashboard address from the config with the attached flag
 * of one tab.
 */
#include "knowledge/commands.h"

#include <gtest/gtest.h>

#include "agent/mcp.h"
#include "support/harness.h"

namespace qvx::knowledge {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

std::string card_file(const std::string& id, const std::string& importance) {
  return "---\nid: " + id + "\nimportance: " + importance + "\n---\n# Tytuł " + id + "\nTreść.\n";
}

TEST(ListKnowledge, KeepsOnlyEnabledCollections) {
  Harness h;
  const stdfs::path k = h.make_workspace() / ".quorvance" / "knowledge";
  Harness::write(k / "Zespół" / ".config", R"({"id":12,"name":"Zespół"})");
  Harness::write(k / "Zespół" / "ceny" / ".config", R"({"id":7,"name":"Ceny"})");
  Harness::write(k / "Zespół" / "ceny" / "a.md", card_file("a", "0.5"));
  Harness::write(k / "Zespół" / "ceny" / "b.md", card_file("b", "0.9"));
  Harness::write(k / "Zespół" / "inne" / ".config", R"({"id":8,"name":"Inne"})");
  Harness::write(k / "Zespół" / "inne" / "c.md", card_file("c", "1"));
  // 2^32 + 7: its low 32 bits spell an enabled id, the id itself is not one.
  Harness::write(k / "Zespół" / "duzy" / ".config", R"({"id":4294967303,"name":"Duży"})");

  EXPECT_EQ(h.ok("list_knowledge"), ordered_json::array());  // nothing enabled yet

  // 99 belongs to no folder: it is accepted and simply adds no entry to the listing.
  h.ok("set_enabled_collections", {{"ids", {7, 99}}});
  ordered_json got = h.ok("list_knowledge");
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0]["collectionId"], 7);
  EXPECT_EQ(got[0]["team"], "Zespół");
  EXPECT_EQ(got[0]["name"], "Ceny");
  ASSERT_EQ(got[0]["cards"].size(), 2u);
  // b has importance 0.9 and a has 0.5, so b comes first although a.md sorts before b.md.
  EXPECT_EQ(got[0]["cards"][0]["id"], "b");
  EXPECT_EQ(got[0]["cards"][0]["title"], "Tytuł b");
  EXPECT_EQ(got[0]["cards"][1]["path"], (k / "Zespół" / "ceny" / "a.md").string());

  // The new list replaces the old one. 8 is passed before 7 so that the settings' order would
  // differ from the expected one.
  h.ok("set_enabled_collections", {{"ids", {8, 7}}});
  got = h.ok("list_knowledge");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["name"], "Ceny");  // the walk's order (by name), not the settings'
  EXPECT_EQ(got[1]["name"], "Inne");
}

TEST(SetEnabledCollections, StoresTheListAndCompletesSetup) {
  Harness h;
  struct Step {
    std::vector<uint32_t> ids;
    bool setup_complete;
  } steps[] = {
      {{}, false},         // a fresh install stays unfinished
      {{7, 3, 7}, true},   // as passed: no sorting, duplicates kept
      {{}, true},          // emptied again: setup stays complete
  };
  // The steps share one harness and must run in this order: the first and the last pass the same
  // empty list and differ only in what was stored before.
  for (const auto& s : steps) {
    EXPECT_TRUE(h.ok("set_enabled_collections", {{"ids", s.ids}}).is_null());
    // Loaded anew from the folders, so the check covers what was saved and not just the command's
    // null reply.
    const AppConfig c = AppConfig::load(h.app().folders());
    EXPECT_EQ(c.enabled_collection_ids, s.ids);
    EXPECT_EQ(c.setup_complete, s.setup_complete);
  }
}

TEST(AgentKnowledge, UrlOnlyForAttachedTabs) {
  Harness h;
  const std::string portal = config::default_portal_address();
  const std::string mcp = portal + "/mcp";
  struct Case {
    std::string dashboard_url;
    bool attached;
    json want;
  } cases[] = {
      {portal, false, {{"attached", false}, {"url", nullptr}}},
      {portal, true, {{"attached", true}, {"url", mcp}}},
      {portal + "///", true, {{"attached", true}, {"url", mcp}}},  // one "/" before mcp
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(h.update_config([&](AppConfig& cfg) { cfg.dashboard_url = c.dashboard_url; }).ok());
    // The flag is set in each round, false included, because the tab keeps its state from the
    // round before. When detached, the url is null even though an address is configured.
    agent::mark_attached(h.app(), "tab-1", c.attached);
    const ordered_json got = h.ok("agent_knowledge", {{"tabId", "tab-1"}});
    EXPECT_EQ(jsonx::compact(got), jsonx::compact(ordered_json(c.want))) << c.dashboard_url << " " << c.attached;
  }
  // tab-1 is still attached from the last case, so this shows that the flag belongs to one tab.
  EXPECT_EQ(h.ok("agent_knowledge", {{"tabId", "tab-2"}})["attached"], false);
}

}  // namespace
}  // namespace qvx::knowledge
