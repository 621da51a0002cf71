#include "knowledge/local_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"

namespace qvx::knowledge {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

// The collection record named `name` of `team`, or null.
ordered_json find_collection(const ordered_json& tree, const std::string& team, const std::string& name) {
  for (const auto& t : tree)
    if (t["team"] == team)
      for (const auto& c : t["collections"])
        if (c["name"] == name) return c;
  return nullptr;
}

TEST(ListLocalFiles, ListsCardsAndSourcesOfEveryCollection) {
  Harness h;
  const stdfs::path root = h.root() / "sync";
  const stdfs::path ceny = root / "Zespół" / "ceny";
  Harness::write(ceny / ".config", R"({"id":7,"callbackId":"cb-7"})");
  Harness::write(ceny / "_index.md", "# Indeks\n");
  Harness::write(ceny / "stawki.md", "---\nid: s\n---\n\r\n#   Stawki 2026  \r\n# Drugi\n");
  Harness::write(ceny / "bez-tytulu.md.md", "---\nid: b\n---\nTreść bez nagłówka.\n#nie tytuł\n");
  Harness::write(ceny / ".ukryta.md", "# Ukryta\n");
  Harness::write(ceny / "notatka.txt", "# Nie karta\n");
  Harness::write(ceny / ".editor" / "history" / "1a2b" / "entries.json", "{}");
  Harness::write(ceny / ".editor" / "history" / "1a2b" / "x.md", "# Wersja\n");
  stdfs::create_directories(ceny / "folder.md");  // a folder is no card
  stdfs::create_symlink(ceny / "nie-ma.md", ceny / "zerwany.md");  // dangling: its kind cannot be told
  Harness::write(ceny / "sources" / "notes.md", "# Tytuł źródła\n");
  Harness::write(ceny / "sources" / ".szkic.md", "x");
  Harness::write(ceny / "sources" / "skan.pdf", "x");
  // Only the index and dot files: left out, and so is its team.
  Harness::write(root / "Pusty" / "puste" / "_index.md", "# Indeks\n");
  Harness::write(root / "Pusty" / "puste" / ".config", R"({"id":8})");
  Harness::write(root / "Pusty" / "puste" / ".sync-state.json", "{}");
  // Dot folders at each level are never walked.
  Harness::write(root / ".editor" / "k" / "a.md", "# A\n");
  Harness::write(root / "Zespół" / ".ukryta" / "a.md", "# A\n");
  // Without a usable `.config`, and with only a source file.
  Harness::write(root / "Zespół" / "inne" / ".config", R"({"callbackId":12})");
  Harness::write(root / "Zespół" / "inne" / "sources" / "notes.md", "tekst");
  Harness::write(root / "Zespół" / "trzecia" / ".config", "not json");
  Harness::write(root / "Zespół" / "trzecia" / "k.md", "# K\n");
  ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.sync_dir = root; }));

  const ordered_json tree = h.ok("list_local_files");
  ASSERT_EQ(tree.size(), 1u) << tree.dump(2);
  EXPECT_EQ(tree[0]["team"], "Zespół");
  ASSERT_EQ(tree[0]["collections"].size(), 3u) << tree.dump(2);

  const ordered_json c = find_collection(tree, "Zespół", "ceny");
  ASSERT_FALSE(c.is_null());
  EXPECT_EQ(c["callbackId"], "cb-7");
  EXPECT_EQ(c["path"], ceny.string());
  ASSERT_EQ(c["files"].size(), 3u) << c.dump(2);
  // Cards first (in listing order, so looked up by path), then the sources.
  const auto card = [&](const std::string& file) {
    for (int i = 0; i < 2; ++i)
      if (c["files"][i]["path"] == (ceny / file).string()) return c["files"][i];
    return ordered_json(nullptr);
  };
  EXPECT_EQ(card("stawki.md"), (ordered_json{{"name", "Stawki 2026"}, {"path", (ceny / "stawki.md").string()}, {"type", "card"}}));
  EXPECT_EQ(card("bez-tytulu.md.md")["name"], "bez-tytulu");
  EXPECT_EQ(c["files"][2], (ordered_json{{"name", "notes.md"}, {"path", (ceny / "sources" / "notes.md").string()}, {"type", "source"}}));

  const ordered_json other = find_collection(tree, "Zespół", "inne");
  ASSERT_FALSE(other.is_null());
  EXPECT_EQ(other["callbackId"], "");  // not text
  ASSERT_EQ(other["files"].size(), 1u);
  EXPECT_EQ(other["files"][0]["type"], "source");
  EXPECT_EQ(find_collection(tree, "Zespół", "trzecia")["callbackId"], "");  // not JSON

  // Keys in byte order in every record, as written on the wire.
  const std::string wire = tree.dump();
  EXPECT_NE(wire.find(R"({"collections":[{"callbackId":)"), std::string::npos) << wire;
  EXPECT_NE(wire.find(R"({"name":"Stawki 2026","path":)"), std::string::npos) << wire;
  EXPECT_EQ(wire.find(".editor"), std::string::npos) << wire;
}

TEST(ListLocalFiles, RootStates) {
  Harness h;
  // The default `sync_dir` of a fresh install does not exist yet.
  EXPECT_EQ(h.ok("list_local_files"), ordered_json::array());

  const stdfs::path root = h.root() / "sync";
  ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.sync_dir = root; }));
  EXPECT_EQ(h.ok("list_local_files"), ordered_json::array());
  stdfs::create_directories(root / "Zespół" / "pusta");
  EXPECT_EQ(h.ok("list_local_files"), ordered_json::array());

  // A root that is no folder cannot be listed: the file system's text.
  Harness::write(h.root() / "plik", "x");
  ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.sync_dir = h.root() / "plik"; }));
  EXPECT_EQ(h.fail("list_local_files"), "Not a directory");
}

}  // namespace
}  // namespace qvx::knowledge
