/*
 * Checks the text helpers behind curation review: the key of a fact's statement, the folding of
 * text into one line, and the label of an agent session. Keys are compared with the output of the
 * b3sum program. Labels are read from transcripts planted in the harness's home folder, under a
 * fixed time zone because they show local time. A cache passed to session_label remembers earlier
 * answers, so its contents affect later calls.
 */
#include "curation/review.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/harness.h"
#include "util/process.h"

namespace qvx::curation {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;

// Fixes the process's time zone for one test and puts the old one back.
class FixedZone {
 public:
  explicit FixedZone(const char* tz) {
    // The value is copied because the pointer from getenv may no longer hold it once setenv has
    // run.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~FixedZone() {
    // An unset variable is removed again rather than set to an empty string, which is a different
    // state.
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Gives the reference hash by running the real program on the same bytes. The first 64 characters
// are the hex digest without the newline; on failure the result is empty and the check is already
// marked as failed.
std::string b3sum_of(const stdfs::path& dir, const std::string& bytes) {
  auto f = dir / "statement";
  Harness::write(f, bytes);
  process::Spec s;
  s.argv = {"b3sum", "--no-names", f.string()};
  auto r = process::run(s);
  EXPECT_TRUE(r.ok() && r->success()) << "b3sum missing: run scripts/setup";
  return r.ok() ? r->out.substr(0, 64) : "";
}

TEST(CurationFactKey, IsTheB3sumPrefixOfTheTrimmedStatement) {
  testing::TempDir t;
  struct Case {
    std::string statement, trimmed;
  };
  // Trimming covers Unicode spaces such as U+00A0 and U+2003, while white space inside the
  // statement stays and affects the key. An empty statement still gets a full key.
  const Case cases[] = {
      {"Imports run nightly.", "Imports run nightly."},
      {"  Imports run nightly.\n\r\n", "Imports run nightly."},
      {"\u00a0\u2003Zażółć gęślą jaźń\t", "Zażółć gęślą jaźń"},
      {"inner  spaces\nstay", "inner  spaces\nstay"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string key = fact_key(c.statement);
    EXPECT_EQ(key, b3sum_of(t.path(), c.trimmed).substr(0, 12)) << c.statement;
    EXPECT_EQ(key.size(), 12u);
  }
  EXPECT_NE(fact_key("a"), fact_key("A"));
}

TEST(CurationOneLine, FoldsControlsAndWhiteSpace) {
  // A run of control characters and white space becomes one space, and none is left at either end.
  // The "a\x01" literal is split because a directly following b would be read as part of the hex
  // escape.
  const std::pair<std::string, std::string> cases[] = {
      {"first\tsecond\n\nthird   ", "first second third"},
      {"  \r\n lead and trail \x7f", "lead and trail"},
      {"a\x01" "b\u0085c\u00a0d", "a b c d"},
      {"zażółć\u2028gęślą", "zażółć gęślą"},
      {"", ""},
      {"\n\t ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(one_line(in), want) << in;
}

class CurationSessionLabel : public ::testing::Test {
 protected:
  // A Claude Code transcript of `sid` under ~/.claude/projects/{folder}.
  void claude(const std::string& folder, const std::string& sid, const std::string& lines) {
    Harness::write(h.home() / ".claude" / "projects" / folder / (sid + ".jsonl"), lines);
  }

  // Declared first, so the zone is set before the harness and the cache exist and put back after
  // they are gone.
  FixedZone zone{"Europe/Warsaw"};
  Harness h;
  SessionLabelCache cache;
};

TEST_F(CurationSessionLabel, TakesTheFirstUsableTimestampInLocalTime) {
  // The first four lines are skipped: no JSON, no object, a timestamp that is a number, and text
  // that is no time. The fifth gives 09:30 UTC, which is 10:30 in winter, and the later one is
  // ignored.
  std::string lines = "not json\n[1]\n{\"timestamp\":7}\n{\"timestamp\":\"yesterday\"}\n"
                      "{\"type\":\"user\",\"timestamp\":\"2025-12-15T09:30:00.250Z\"}\n"
                      "{\"timestamp\":\"2025-12-16T00:00:00Z\"}\n";
  claude("-home-me-acme", "s-winter", lines);
  // Summer time in Warsaw is two hours ahead.
  claude("-home-me-acme", "s-summer", "{\"timestamp\":\"2025-07-01T22:15:00+00:00\"}\n");
  EXPECT_EQ(session_label(cache, "s-winter"), "sesja 15.12 10:30 · Claude Code");
  // 22:15 UTC plus two hours passes midnight, so the day in the label changes too.
  EXPECT_EQ(session_label(cache, "s-summer"), "sesja 02.07 00:15 · Claude Code");
}

TEST_F(CurationSessionLabel, ReadsOnlyThirtyLines) {
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "{\"type\":\"summary\"}\n";
  claude("p", "s-late", lines + "{\"timestamp\":\"2025-12-15T09:30:00Z\"}\n");
  claude("p", "s-29", lines.substr(std::string("{\"type\":\"summary\"}\n").size()) +
                          "{\"timestamp\":\"2025-12-15T09:30:00Z\"}\n");
  EXPECT_EQ(session_label(cache, "s-late"), "sesja · Claude Code");
  EXPECT_EQ(session_label(cache, "s-29"), "sesja 15.12 10:30 · Claude Code");
}

TEST_F(CurationSessionLabel, FallsBackToCodexThenNone) {
  const std::string sid = "0199aaaa-bbbb-4ccc-8ddd-eeeeffff0000";
  Harness::write(h.home() / ".codex" / "sessions" / "2025" / "12" / "15" / ("rollout-2025-12-15T10-00-00-" + sid + ".jsonl"),
                 "{\"timestamp\":\"2025-12-15T11:45:00Z\",\"type\":\"session_meta\"}\n");
  // The time comes from the transcript's content, 11:45 UTC, not from the 10-00-00 in its file
  // name.
  EXPECT_EQ(session_label(cache, sid), "sesja 15.12 12:45 · Codex");
  EXPECT_EQ(session_label(cache, "s-nowhere"), std::nullopt);
}

TEST_F(CurationSessionLabel, CachesFailuresButNeverLooksUpPathLikeIds) {
  for (const char* bad : {"", "a/b", "..", "x..y"}) {
    EXPECT_EQ(session_label(cache, bad), std::nullopt) << bad;
  }
  // Ids that are empty or contain a slash or two dots are refused before the cache is touched, so
  // they leave no entry behind.
  EXPECT_TRUE(cache.by_sid.empty());

  EXPECT_EQ(session_label(cache, "s-later"), std::nullopt);
  claude("p", "s-later", "{\"timestamp\":\"2025-12-15T09:30:00Z\"}\n");
  EXPECT_EQ(session_label(cache, "s-later"), std::nullopt);  // until the program restarts
  SessionLabelCache fresh;
  EXPECT_EQ(session_label(fresh, "s-later"), "sesja 15.12 10:30 · Claude Code");
}

}  // namespace
}  // namespace qvx::curation
