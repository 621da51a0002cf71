// Installing the pinned Claude Code CLI from a local fake release server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "agent/runtime.h"
#include "fakes/fake_release_server.h"
#include "support/harness.h"
#include "util/hash.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeReleaseServer;
using testing::Harness;

std::string manifest_for(const std::string& platform, const std::string& checksum) {
  return json{{"platforms", {{platform, {{"checksum", checksum}, {"binary", "claude"}}}}}}.dump();
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class ClaudeRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    body = "#!/bin/sh\necho '2.1.186 (Claude Code)'\n" + std::string(100000, '#') + "\n";
    sha = hash::sha256_hex(body);
    src = agent::release_source();
    src.base_url = server.url();
    src.pinned_sha256 = sha;
    server.body = body;
    server.manifest = manifest_for(src.platform_key, "  " + upper(sha) + "\n");
    target = agent::pinned_bin_path(h.app().folders().data);
    stdfs::create_directories(target.parent_path());
  }
  void TearDown() override {
    ::unsetenv("QVX_CLAUDE_RELEASE_URL");
    ::unsetenv("QVX_CLAUDE_SHA256");
  }
  size_t files_in_version_folder() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : stdfs::directory_iterator(target.parent_path())) ++n;
    return n;
  }

  Harness h;
  FakeReleaseServer server;
  std::string body, sha;
  agent::Source src;
  stdfs::path target;
};

TEST_F(ClaudeRuntimeTest, InstallsAVerifiedExecutableWithProgress) {
  ::setenv("QVX_CLAUDE_RELEASE_URL", server.url().c_str(), 1);
  ::setenv("QVX_CLAUDE_SHA256", sha.c_str(), 1);
  auto st = h.ok("ensure_claude_runtime");
  EXPECT_EQ(st.dump(), ordered_json({{"path", target.string()}, {"pinned", true}, {"version", "2.1.186"}}).dump());

  struct stat info{};
  ASSERT_EQ(::lstat(target.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(Harness::read(target), body);
  EXPECT_EQ(files_in_version_folder(), 1u);

  auto events = h.events_named("claude-runtime-progress");
  ASSERT_EQ(events.size(), 2u);
  const auto size = static_cast<uint64_t>(body.size());
  EXPECT_EQ(*events[0].payload, (json{{"done", false}, {"downloaded", 0}, {"total", size}}));
  EXPECT_EQ(*events[1].payload, (json{{"done", true}, {"downloaded", size}, {"total", size}}));

  // Installed: a second call neither downloads nor emits.
  h.clear_events();
  EXPECT_EQ(h.ok("ensure_claude_runtime")["pinned"], true);
  EXPECT_EQ(server.downloads.load(), 1);
  EXPECT_TRUE(h.events_named("claude-runtime-progress").empty());
}

TEST_F(ClaudeRuntimeTest, FailedDownloadsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error_start;
  } cases[] = {
      {"corrupted body", [&] { server.body = body.substr(0, body.size() - 1) + "X"; },
       "Niezgodność sumy kontrolnej claude 2.1.186: oczekiwano " + sha + ", otrzymano "},
      {"dropped connection", [&] { server.drop_midway = true; }, ""},
      {"manifest disagrees with the build",
       [&] { server.manifest = manifest_for(src.platform_key, std::string(64, 'a')); },
       "runtime_verify_failed: manifest checksum "},
      {"platform missing", [&] { server.manifest = manifest_for("darwin-arm64", sha); },
       "Platform '" + src.platform_key + "' not in manifest"},
      {"bad manifest", [&] { server.manifest = "{nope"; }, "Invalid manifest JSON: "},
      {"no pinned digest in the build", [&] { src.pinned_sha256.clear(); }, "no_pinned_runtime: " + src.platform_key},
  };
  for (const auto& c : cases) {
    server.body = body;
    server.drop_midway = false;
    server.manifest = manifest_for(src.platform_key, sha);
    src.pinned_sha256 = sha;
    c.setup();
    Status st = agent::download_and_verify(h.app(), target, src);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().rfind(c.error_start, 0), 0u) << c.name << ": " << st.error();
    EXPECT_EQ(files_in_version_folder(), 0u) << c.name;
  }
  // The next attempt installs.
  server.body = body;
  server.drop_midway = false;
  src.pinned_sha256 = sha;
  server.manifest = manifest_for(src.platform_key, sha);
  ASSERT_TRUE(agent::download_and_verify(h.app(), target, src).ok());
  EXPECT_EQ(Harness::read(target), body);
}

TEST(ClaudeRuntimeManifestTest, ReadsTheTwoMembers) {
  auto ok = agent::parse_manifest(R"({"platforms":{"p":{"checksum":"AB","binary":"claude"}}})", "p");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first, "AB");
  EXPECT_EQ(ok->second, "claude");
  EXPECT_EQ(agent::parse_manifest(R"({"platforms":{"p":{"binary":"c"}}})", "p").error(),
            "No checksum for 'p' in manifest");
  EXPECT_EQ(agent::parse_manifest(R"({"platforms":{"p":{"checksum":"c"}}})", "p").error(),
            "No binary name for 'p' in manifest");
  EXPECT_EQ(agent::hex_lower(std::string("\x00\xff\x1a", 3)), "00ff1a");
}

}  // namespace
}  // namespace qvx
