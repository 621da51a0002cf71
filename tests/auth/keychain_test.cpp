// The portal token in its owner-only fall-back file (tests run without a
// keyring) and its revocation whenever it is given up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "agent/mcp.h"
#include "auth/keychain.h"
#include "config.h"
#include "support/harness.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

// Keeps the nine permission bits. If stat fails the test is marked failed and the zeroed struct
// gives 0.
unsigned mode_of(const stdfs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Records revocations in place of sending them. The hook captures this object and may run on a
// pool thread, hence the mutex, and the destructor takes it off, so declare this after the Harness
// it refers to.
struct Revocations {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> calls;
  explicit Revocations(Harness& h) : app(h.app()) {
    auth::set_revoke_fn(app, [this](const std::string& url, const std::string& token) {
      std::lock_guard lock(mu);
      calls.emplace_back(url, token);
    });
  }
  ~Revocations() { auth::set_revoke_fn(app, nullptr); }
  AppState& app;
};

TEST(AuthTokenTest, StoresInAPrivateFileAndReadsTrimmed) {
  Harness h;
  const stdfs::path dir = h.app().folders().config;
  const stdfs::path file = dir / "token";
  stdfs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  // Longer than the new token, so writing over it without cutting the file would leave a tail.
  // File and folder also start readable by others, and storing must tighten both.
  Harness::write(file, "an-old-and-much-longer-token-value");
  ::chmod(file.c_str(), 0644);

  h.ok("store_token", {{"token", "new-token\n"}});
  EXPECT_EQ(Harness::read(file), "new-token\n");  // stored unchanged
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(h.ok("get_token"), "new-token");
  for (const auto& e : stdfs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".token."), std::string::npos) << "temporary file left";

  // Whitespace alone counts as no token, the same as an empty file.
  struct Case {
    const char* content;
    ordered_json expected;
  } cases[] = {{"  \n\r\n\t", nullptr}, {"", nullptr}, {"  t0k  \n", "t0k"}};
  for (const auto& c : cases) {
    Harness::write(file, c.content);
    EXPECT_EQ(h.ok("get_token"), c.expected) << c.content;
  }
  // These bytes are not valid UTF-8: reading must report an error, not an absent token.
  Harness::write(file, std::string("bad\xff\xfe", 5));
  EXPECT_FALSE(h.fail("get_token").empty());
}

TEST(AuthTokenTest, DeletingRevokesOnTheServerAndRemovesTheToolServerConfig) {
  Harness h;
  Revocations rev(h);
  ASSERT_TRUE(h.update_config([](AppConfig& c) {
                // The extra slashes must not reach the revocation address, which is checked below
                // for a doubled slash before "api".
                c.dashboard_url = config::portal_addresses().back() + "//";
              }).ok());
  const std::string base = AppConfig::load(h.app().folders()).dashboard_url;
  const stdfs::path cfg = agent::write_config(h.app().folders().config, base, "tok").value();

  h.ok("store_token", {{"token", " tok \n"}});
  EXPECT_TRUE(h.ok("delete_token").is_null());
  // The revocation runs in the background, so the pool must be drained before the calls are
  // counted.
  h.app().blocking_pool().drain();
  EXPECT_FALSE(stdfs::exists(h.app().folders().config / "token"));
  EXPECT_FALSE(stdfs::exists(cfg));
  EXPECT_TRUE(h.ok("get_token").is_null());
  {
    // The block frees the lock before the next delete; a revocation sent then would need the same
    // mutex while drain waits for it.
    std::lock_guard lock(rev.mu);
    ASSERT_EQ(rev.calls.size(), 1u);
    EXPECT_EQ(rev.calls[0].first, base + "/api/v1/auth/desktop-token");
    EXPECT_EQ(rev.calls[0].first.find("//api"), std::string::npos);
    EXPECT_EQ(rev.calls[0].second, "tok");
  }

  // Nothing stored: deleting succeeds, sends nothing, still clears the config.
  (void)agent::write_config(h.app().folders().config, base, "stale");
  EXPECT_TRUE(h.ok("delete_token").is_null());
  h.app().blocking_pool().drain();
  EXPECT_FALSE(stdfs::exists(cfg));
  std::lock_guard lock(rev.mu);
  EXPECT_EQ(rev.calls.size(), 1u);
}

TEST(AgentMcpTest, WritesOnePrivateCompactFile) {
  testing::TempDir dir;
  auto path = agent::write_config(dir.path(), "https://portal.example///", "abc");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(Harness::read(*path),
            R"({"mcpServers":{"quorvance":{"headers":{"Authorization":"Bearer abc"},"type":"http","url":"https://portal.example/mcp"}}})");
  EXPECT_EQ(mode_of(*path), 0600u);
  ::chmod(path->c_str(), 0644);
  // The first write left the file there; writing over it must also narrow the loosened mode.
  ASSERT_TRUE(agent::write_config(dir.path(), "https://portal.example", "def").ok());
  EXPECT_EQ(mode_of(*path), 0600u);
  // The folder must hold something, or the count of stray files below would pass on an empty one.
  EXPECT_EQ(stdfs::directory_iterator(dir.path() / "mcp") == stdfs::directory_iterator(), false);
  size_t n = 0;
  for (auto& e : stdfs::directory_iterator(dir.path() / "mcp")) n += e.path() != *path;
  EXPECT_EQ(n, 0u) << "temporary file left";

  agent::remove_config(dir.path());
  agent::remove_config(dir.path());  // nothing there: no complaint
  EXPECT_FALSE(stdfs::exists(*path));

  Harness h;
  // A name that was never marked reads as not attached.
  EXPECT_FALSE(agent::is_attached(h.app(), "never-started"));
  agent::mark_attached(h.app(), "t", true);
  EXPECT_TRUE(agent::is_attached(h.app(), "t"));
  agent::mark_attached(h.app(), "t", false);
  EXPECT_FALSE(agent::is_attached(h.app(), "t"));
}

}  // namespace
}  // namespace qvx
