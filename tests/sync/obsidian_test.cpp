/*
 * Checks that finished collection downloads are listed and that one can be opened in Obsidian,
 * using a temporary home and a fake desktop in place of the real ones. Most tests build a Vaults,
 * lay out collection folders and an Obsidian vault list on disk, then run the command through the
 * harness. They then compare the returned result, the captured log, the bytes of the vault list
 * and the links handed to the fake opener. The RegisterVault tests call the registration function
 * directly, because its status value is not part of the command's answer.
 */
#include "sync/obsidian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/fakes.h"
#include "support/harness.h"

namespace qvx::sync {
namespace {

namespace stdfs = std::filesystem;
using scheduler::VaultRegistration;
using testing::Harness;

// Starts with neither a knowledge folder nor a vault list: the constructor only computes the
// knowledge path. Each test creates the lists it needs, so the absence of one is a state that can
// be tested too.
struct Vaults {
  Harness h;
  platform::FakeDesktop fake;
  stdfs::path knowledge;
  Vaults() {
    h.app().set_desktop(fake.desktop());
    knowledge = h.make_workspace() / ".quorvance" / "knowledge";
  }
  stdfs::path vault_list() const { return h.home() / ".config" / "obsidian" / "obsidian.json"; }
  stdfs::path flatpak_list() const {
    return h.home() / ".var" / "app" / "md.obsidian.Obsidian" / "config" / "obsidian" / "obsidian.json";
  }
  // The state file is what makes the folder count as a finished download; a folder without it is
  // left out of the listing. Writing the file also brings its parent folders into being.
  stdfs::path collection(const std::string& team, const std::string& name) {
    const stdfs::path dir = knowledge / team / name;
    Harness::write(dir / ".sync-state.json", R"({"lastSync":"2026-12-01T10:00:00+00:00"})");
    return dir;
  }
  // Runs the command with standard error captured.
  std::pair<CommandResult, std::string> open(const std::string& path) {
    ::testing::internal::CaptureStderr();
    CommandResult r = h.call("open_collection_in_obsidian", {{"collectionPath", path}});
    return {r, ::testing::internal::GetCapturedStderr()};
  }
};

// Holds a vault of someone else's plus two members unrelated to vaults, so that a rewrite which
// drops or alters foreign content shows up in a comparison.
const char* kOtherMembers = R"({
  "vaults": {"0123456789abcdef": {"path": "/elsewhere/notes", "ts": 1, "open": true}},
  "frame": {"width": 800},
  "updateDisabled": false
})";

TEST(SyncedCollections, OnlyFinishedDownloadsAreListed) {
  Vaults v;
  EXPECT_EQ(v.h.ok("list_synced_collections"), ordered_json::array());  // no knowledge folder yet

  v.collection("Zespół", "Ceny");
  // The extra .obsidian folder is what turns hasObsidianVault to true in the row for Umowy.
  stdfs::create_directories(v.collection("Zespół", "Umowy") / ".obsidian");
  stdfs::create_directories(v.knowledge / "Zespół" / "w-trakcie");  // never finished
  v.collection(".ukryty", "x");                                    // dot teams count here
  Harness::write(v.knowledge / "plik.md", "not a team");

  ordered_json got = v.h.ok("list_synced_collections");
  std::vector<std::string> rows;
  for (const auto& r : got) rows.push_back(jsonx::compact(r));
  // Rows are sorted as compact JSON text, so the order of the folder walk does not matter. The
  // text begins with hasObsidianVault, so the two false rows come first, Ceny before x, and the
  // true row for Umowy comes last.
  std::sort(rows.begin(), rows.end());
  const std::string k = v.knowledge.string();
  EXPECT_EQ(rows, (std::vector<std::string>{
                      R"({"hasObsidianVault":false,"name":"Ceny","path":")" + k + R"(/Zespół/Ceny","team":"Zespół"})",
                      R"({"hasObsidianVault":false,"name":"x","path":")" + k + R"(/.ukryty/x","team":".ukryty"})",
                      R"({"hasObsidianVault":true,"name":"Umowy","path":")" + k + R"(/Zespół/Umowy","team":"Zespół"})",
                  }));
}

TEST(OpenInObsidian, RefusesWhatIsNotACollectionFolder) {
  Vaults v;
  const stdfs::path ok = v.collection("Zespół", "Ceny");
  stdfs::create_directories(ok / "sources");
  testing::TempDir outside;
  // By its text this path sits exactly where a collection would, two levels below the knowledge
  // folder. Only resolving the link reveals that it leads elsewhere.
  stdfs::create_symlink(outside.path(), v.knowledge / "Zespół" / "link");
  const std::string k = v.knowledge.string();
  // The cases show three grounds for refusal: outside the knowledge folder, missing, and present
  // but not a collection. A path with ".." is refused as outside even though this one would
  // resolve to the valid Ceny folder, and so is a relative path.
  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {k, "Path outside knowledge directory"},
      {k + "/Zespół/../Zespół/Ceny", "Path outside knowledge directory"},
      {outside.path().string(), "Path outside knowledge directory"},
      {k + "/Zespół/link", "Path outside knowledge directory"},  // a link leading out
      {"Zespół/Ceny", "Path outside knowledge directory"},
      {k + "/Zespół/Brak", "Collection folder not found — sync first"},
      {k + "/Zespół", "Not a collection folder"},
      {(ok / "sources").string(), "Not a collection folder"},
      {(ok / ".sync-state.json").string(), "Not a collection folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(v.h.fail("open_collection_in_obsidian", {{"collectionPath", c.path}}), c.error) << c.path;
  // A refusal must have no side effects: no link is sent, and no .obsidian folder appears behind
  // the symbolic link.
  EXPECT_TRUE(v.fake.opener->opened().empty());
  EXPECT_FALSE(stdfs::exists(outside.path() / ".obsidian"));
}

// The collection name has a space and Polish letters, so the log, the stored path and the encoded
// link are all checked with characters that need care.
TEST(OpenInObsidian, OpeningTwiceRegistersOneVaultAndKeepsTheRest) {
  Vaults v;
  const std::string path = v.collection("Zespół", "Ceny i łódź").string();
  Harness::write(v.vault_list(), kOtherMembers);

  auto [first, log1] = v.open(path);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(Harness::read(stdfs::path(path) / ".obsidian" / "app.json"), "{}");
  EXPECT_EQ(Harness::read(stdfs::path(path) / ".obsidian" / "appearance.json"), "{}");
  EXPECT_NE(log1.find("[obsidian] Created .obsidian vault in " + path + "\n"), std::string::npos) << log1;
  EXPECT_NE(log1.find("[sync] Registered vault '" + path + "' in Obsidian\n"), std::string::npos) << log1;

  const std::string written = Harness::read(v.vault_list());
  json doc = json::parse(written);
  EXPECT_EQ(doc["frame"], json::parse(R"({"width": 800})"));
  EXPECT_EQ(doc["updateDisabled"], false);
  ASSERT_EQ(doc["vaults"].size(), 2u);
  EXPECT_EQ(doc["vaults"]["0123456789abcdef"], json::parse(R"({"path": "/elsewhere/notes", "ts": 1, "open": true})"));
  std::string id;
  // The new vault's key is drawn at random, so it is found by passing over the one key known
  // beforehand.
  for (const auto& [key, entry] : doc["vaults"].items())
    if (key != "0123456789abcdef") id = key;
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
  EXPECT_EQ(doc["vaults"][id]["path"], path);
  EXPECT_TRUE(doc["vaults"][id]["ts"].is_number_integer());
  // The time is in milliseconds. A value in seconds, around 1.7 billion, would fall far below this
  // bound.
  EXPECT_GT(doc["vaults"][id]["ts"].get<int64_t>(), int64_t{1'700'000'000'000});
  EXPECT_EQ(written, jsonx::pretty(doc));  // keys sorted, two-space indent

  auto [second, log2] = v.open(path);
  ASSERT_TRUE(second.ok) << second.error;
  // Byte equality shows that the second open neither drew a new id nor refreshed the time of the
  // existing entry.
  EXPECT_EQ(Harness::read(v.vault_list()), written);
  EXPECT_NE(log2.find("[sync] Vault already registered in Obsidian\n"), std::string::npos) << log2;
  EXPECT_EQ(log2.find("Created .obsidian"), std::string::npos);

  // The temporary knowledge path is ASCII letters, digits, "-", "." and "/".
  std::string want = "url:obsidian://open?path=";
  for (char c : v.knowledge.string()) want += c == '/' ? std::string("%2F") : std::string(1, c);
  // Each UTF-8 byte is escaped on its own: "ó" becomes %C3%B3, "ł" becomes %C5%82, and the space
  // becomes %20 rather than "+".
  want += "%2FZesp%C3%B3%C5%82%2FCeny%20i%20%C5%82%C3%B3d%C5%BA";
  auto opened = v.fake.opener->opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], want);
  EXPECT_EQ(opened[1], want);
}

// The steps build on one another in a single home, so their order matters: no list, then the
// Flatpak list, then a desktop list beside it.
TEST(OpenInObsidian, VaultListFallbacksAndUnreadableLists) {
  Vaults v;
  const std::string path = v.collection("T", "C").string();

  // Neither list: a log line, and the link still goes out.
  auto [none, log_none] = v.open(path);
  ASSERT_TRUE(none.ok);
  EXPECT_NE(log_none.find("[sync] Obsidian config not found, skipping vault registration\n"), std::string::npos);
  EXPECT_EQ(v.fake.opener->opened().size(), 1u);

  // Only the Flatpak copy: that one is registered into.
  Harness::write(v.flatpak_list(), R"({"vaults":{}})");
  ASSERT_TRUE(v.open(path).first.ok);
  EXPECT_EQ(json::parse(Harness::read(v.flatpak_list()))["vaults"].size(), 1u);

  // The desktop list wins over the Flatpak copy once it exists; lists that
  // cannot be used stay as they are.
  for (const char* unusable : {"not json", R"({"vaults":[]})", R"({"frame":{}})", R"({"vaults":{},"vaults":{}})"}) {
    Harness::write(v.vault_list(), unusable);
    auto [r, log] = v.open(path);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(Harness::read(v.vault_list()), unusable);
    // Not even the "config not found" line may appear, since a list that exists but cannot be used
    // is a different case from a missing one.
    EXPECT_EQ(log.find("[sync]"), std::string::npos) << unusable << ": " << log;
  }
  // One open without a list, one with the Flatpak list and four with unusable lists make six
  // links: registration trouble never holds back the link.
  EXPECT_EQ(v.fake.opener->opened().size(), 6u);
}

TEST(RegisterVault, AFailedWriteIsLoggedAsFailed) {
  Vaults v;
  const std::string path = v.collection("T", "C").string();
  // The list behind a link to a 240-byte name: no room for the writer's
  // temporary sibling, so the write fails even as root.
  const stdfs::path real = v.vault_list().parent_path() / (std::string(240, 'o') + ".json");
  Harness::write(real, kOtherMembers);
  stdfs::create_symlink(real, v.vault_list());

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(scheduler::register_obsidian_vault(v.h.app().folders(), path), VaultRegistration::write_failed);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[sync] Could not register vault '" + path + "' in Obsidian: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Registered"), std::string::npos) << log;
  // After the failed write the old content is whole and the link is still a link, so nothing was
  // half replaced.
  EXPECT_EQ(Harness::read(real), kOtherMembers);
  EXPECT_TRUE(stdfs::is_symlink(v.vault_list()));
}

TEST(RegisterVault, WritesThroughALinkAndDrawsAgainWhileTheIdIsTaken) {
  Vaults v;
  const std::string path = v.collection("T", "C").string();
  const stdfs::path real = v.h.home() / "dotfiles" / "obsidian.json";
  Harness::write(real, kOtherMembers);
  // Creating a symbolic link does not create its parent folders, so they have to exist first.
  stdfs::create_directories(v.vault_list().parent_path());
  stdfs::create_symlink(real, v.vault_list());

  // The first two draws equal the id already in the list and must be passed over; the third
  // becomes the key, written as 16 hex digits. A fourth draw would make at() throw.
  std::vector<uint64_t> draws = {0x0123456789abcdefULL, 0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  size_t next = 0;
  ::testing::internal::CaptureStderr();
  auto got = scheduler::register_obsidian_vault(v.h.app().folders(), path, [&] { return draws.at(next++); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, VaultRegistration::registered);
  EXPECT_EQ(next, 3u);
  EXPECT_TRUE(stdfs::is_symlink(v.vault_list()));  // the link stays, its target is rewritten
  json doc = json::parse(Harness::read(real));
  EXPECT_EQ(doc["vaults"]["0123456789abcdef"]["path"], "/elsewhere/notes");
  EXPECT_EQ(doc["vaults"]["fedcba9876543210"]["path"], path);
}

// Letters and "-._~" stay as they are. Escaping "&", "#" and "?" keeps them part of the path value
// instead of being read as link syntax.
TEST(OpenInObsidian, LinkEncodesEveryByteButUnreservedOnes) {
  EXPECT_EQ(obsidian_open_link("/a b/Ł-._~x+%?&#"), "obsidian://open?path=%2Fa%20b%2F%C5%81-._~x%2B%25%3F%26%23");
}

}  // namespace
}  // namespace qvx::sync
