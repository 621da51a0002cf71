#include "sync/client/manager.h"

#include <gtest/gtest.h>

#include "config.h"
#include "auth/identity.h"
#include "support/harness.h"

namespace qvx::manager {
namespace {

json body(const char* text) { return json::parse(text); }

TEST(ManagerChecksTest, PathsAndPreview) {
  EXPECT_EQ(*id_segment(42), "42");
  EXPECT_FALSE(id_segment(0).ok());
  EXPECT_EQ(id_segment(-1).error(), "invalid_input");
  EXPECT_EQ(view_path("  docs/readme.md "), "docs/readme.md");
  for (auto bad : {"/etc", "a//b", "a/", "./a", "a/../b", "a\\b", "", "   "}) EXPECT_FALSE(view_path(bad)) << bad;
  EXPECT_FALSE(view_path(std::string("a\0b", 3)));
  EXPECT_EQ(preview_kind("Notes.MD", 10), "text");
  EXPECT_EQ(preview_kind("data.bin", 1), "binary");
  EXPECT_EQ(preview_kind("LICENSE", 1), "text");
  EXPECT_EQ(preview_kind("notes.d/readme", 1), "text");
  EXPECT_EQ(preview_kind("a.md", 2'097'152), "text");
  EXPECT_EQ(preview_kind("a.md", 2'097'153), "too_large");
  EXPECT_FALSE(decode_text(std::string("a\0b", 3)));
  EXPECT_FALSE(decode_text("\xff"));
  EXPECT_EQ(decode_text("zażółć"), "zażółć");
  for (auto ok : {"0", "1500", "1500.5", "1500.50", "000000000001"}) EXPECT_TRUE(valid_amount(ok)) << ok;
  for (auto bad : {".5", "1.", "1.234", "1,5", "-5", "1234567890123", ""}) EXPECT_FALSE(valid_amount(bad)) << bad;
}

TEST(ManagerChecksTest, Assessment) {
  const std::string reason400(400, 'x'), reason401(401, 'x');
  auto send = [&](const std::string& week, const std::string& reason) {
    return json{{"action", "send"}, {"week", week}, {"expectedRevision", 0}, {"actionId", "act-0001"},
                {"status", "on_track"}, {"reason", reason}};
  };
  EXPECT_TRUE(check_assessment(send("2026-W07", "  " + reason400 + " ")).ok());
  EXPECT_TRUE(check_assessment(send("2026-W+7", "r")).ok());
  EXPECT_FALSE(check_assessment(send("2026-W07", reason401)).ok());
  EXPECT_FALSE(check_assessment(send("2026-W07", "   ")).ok());
  for (auto w : {"2026-W00", "2026-W54", "2026-W1", "26-W07"}) EXPECT_FALSE(check_assessment(send(w, "r")).ok()) << w;
  EXPECT_TRUE(check_assessment(body(R"({"action":"pause","week":"2026-W53","expectedRevision":3,"actionId":"abcdefgh"})")).ok());
  EXPECT_FALSE(check_assessment(body(R"({"action":"pause","week":"2026-W53","expectedRevision":3,"actionId":"abcdefgh","status":"on_track"})")).ok());
  EXPECT_FALSE(check_assessment(body(R"({"action":"pause","week":"2026-W53","expectedRevision":1.5,"actionId":"abcdefgh"})")).ok());
  EXPECT_FALSE(check_assessment(body("[]")).ok());
}

TEST(ManagerChecksTest, Decisions) {
  EXPECT_TRUE(check_decision_action(body(R"({"expectedRevision":1,"actionId":"abcdefgh","action":"accept","text":"  "})")).ok());
  EXPECT_FALSE(check_decision_action(body(R"({"expectedRevision":1,"actionId":"abcdefgh","action":"answer","text":"  "})")).ok());
  EXPECT_FALSE(check_decision_action(body(R"({"expectedRevision":0,"actionId":"abcdefgh","action":"undo"})")).ok());
  EXPECT_FALSE(check_decision_action(body(R"({"expectedRevision":1,"actionId":"abcdefgh","action":"undo","text":"x"})")).ok());
  EXPECT_FALSE(check_decision_action(body(R"({"expectedRevision":1,"actionId":"short","action":"undo"})")).ok());
  const char* base = R"({"clientRequestId":"req-00001","projectId":1,"addresseeId":2,"title":"T")";
  auto req = [&](const std::string& extra) { return body((std::string(base) + extra + "}").c_str()); };
  EXPECT_TRUE(check_decision_request(req("")).ok());
  EXPECT_TRUE(check_decision_request(req(R"(,"amount":"10","currency":"PLN")")).ok());
  EXPECT_TRUE(check_decision_request(req(R"(,"amount":"10")")).ok());
  EXPECT_FALSE(check_decision_request(req(R"(,"currency":"PLN")")).ok());
  EXPECT_FALSE(check_decision_request(req(R"(,"amount":"10","currency":"pln")")).ok());
  EXPECT_FALSE(check_decision_request(req(R"(,"amount":"10","currency":"PLNX")")).ok());
  EXPECT_FALSE(check_decision_request(body(R"({"clientRequestId":"req-00001","projectId":9223372036854775808,"addresseeId":2,"title":"T"})")).ok());
}

TEST(PortalWorkTest, ReportsAndDecisionsFollowTheOwner) {
  testing::Harness h;
  auto ws = h.make_workspace();
  ASSERT_TRUE(h.update_config([&](AppConfig& c) {
                c.workspace_root = ws;
                c.selected_team_id = 1;
              }).ok());
  auto p = h.make_project(ws, "Alpha", "active", "");
  testing::Harness::write(p / "_project.md", "---\nstatus: active\ncloud_id: 77\n---\n");
  // A second folder bound to the same portal project counts once.
  auto twin = h.make_project(ws, "Twin", "active", "");
  testing::Harness::write(twin / "_project.md", "---\nstatus: active\ncloud_id: 77\n---\n");
  json waiting = json::parse(R"({"lead":{"pm":{"userId":5}},"thisWeek":{"state":"draft"},"can":{"send":true},"recipients":[1]})");
  // Nobody signed in: nothing is recorded or counted.
  note_portal_work(h.app(), 77, Result<json>(waiting));
  EXPECT_TRUE(h.events_named("inbox-counts-changed").empty());
  EXPECT_EQ(portal_work_counts(h.app(), ws), std::make_pair(uint64_t{0}, uint64_t{0}));
  EXPECT_FALSE(h.app().state<manager::PortalWorkState>().work.owner);

  auth::Identity me;
  me.id = 5;
  me.email = "m@x";
  ASSERT_TRUE(auth::store_identity(h.app(), me).ok());
  EXPECT_TRUE(report_waits(waiting, 5));
  json as_text = waiting;
  as_text["lead"]["pm"]["userId"] = "5";
  EXPECT_FALSE(report_waits(as_text, 5));

  note_portal_work(h.app(), 77, Result<json>(waiting));
  note_portal_work(h.app(), 77, Result<json>(waiting));
  EXPECT_EQ(h.events_named("inbox-counts-changed").size(), 1u);
  note_portal_work(h.app(), Result<json>(json::parse(R"({"requests":[{"status":"open"},{"status":"answered"},{}]})")));
  auto counts = portal_work_counts(h.app(), ws);
  EXPECT_EQ(counts, std::make_pair(uint64_t{1}, uint64_t{1}));
  // Archiving the folders takes the project out of the count without a new
  // answer.
  testing::Harness::write(p / "_project.md", "---\nstatus: archived\ncloud_id: 77\n---\n");
  EXPECT_EQ(portal_work_counts(h.app(), ws).first, 1u);
  testing::Harness::write(twin / "_project.md", "---\nstatus: archived\ncloud_id: 77\n---\n");
  EXPECT_EQ(portal_work_counts(h.app(), ws).first, 0u);
  // Another selected team counts nothing until the next update; the reset
  // alone emits nothing.
  ASSERT_TRUE(h.update_config([](AppConfig& c) { c.selected_team_id = 2; }).ok());
  EXPECT_EQ(portal_work_counts(h.app(), ws), std::make_pair(uint64_t{0}, uint64_t{0}));
  h.clear_events();
  note_portal_work(h.app(), Result<json>(json::parse(R"({"requests":[]})")));
  EXPECT_TRUE(h.events_named("inbox-counts-changed").empty());
}

TEST(PortalWorkTest, AnAnswerThatDoesNotWaitTakesTheProjectOut) {
  testing::Harness h;
  auto ws = h.make_workspace();
  auto p = h.make_project(ws, "Alpha", "active", "");
  testing::Harness::write(p / "_project.md", "---\nstatus: active\ncloud_id: 77\n---\n");
  auth::Identity me;
  me.id = 5;
  me.email = "m@x";
  ASSERT_TRUE(auth::store_identity(h.app(), me).ok());
  const json waiting =
      json::parse(R"({"lead":{"pm":{"userId":5}},"thisWeek":{"state":"draft"},"can":{"send":true},"recipients":[1]})");
  struct Case {
    const char* what;
    std::function<void(json&)> change;
  } cases[] = {
      {"lead as text", [](json& j) { j["lead"]["pm"]["userId"] = "5"; }},
      {"another lead", [](json& j) { j["lead"]["pm"]["userId"] = 6; }},
      {"lead as a float", [](json& j) { j["lead"]["pm"]["userId"] = 5.0; }},
      {"state capitalised", [](json& j) { j["thisWeek"]["state"] = "Draft"; }},
      {"send missing", [](json& j) { j["can"].erase("send"); }},
      {"send as text", [](json& j) { j["can"]["send"] = "true"; }},
      {"no recipients", [](json& j) { j["recipients"] = json::array(); }},
      {"recipients not a list", [](json& j) { j["recipients"] = json::object({{"a", 1}}); }},
  };
  for (const auto& c : cases) {
    note_portal_work(h.app(), 77, Result<json>(waiting));
    ASSERT_EQ(portal_work_counts(h.app(), ws).first, 1u) << c.what;
    h.clear_events();
    json answer = waiting;
    c.change(answer);
    note_portal_work(h.app(), 77, Result<json>(answer));
    EXPECT_EQ(portal_work_counts(h.app(), ws).first, 0u) << c.what;
    EXPECT_EQ(h.events_named("inbox-counts-changed").size(), 1u) << c.what;
  }
  // A failed request counts as not waiting too; so does a project never
  // counted, without an event.
  note_portal_work(h.app(), 77, Result<json>(waiting));
  h.clear_events();
  note_portal_work(h.app(), 77, Result<json>(err("offline")));
  note_portal_work(h.app(), 78, Result<json>(err("offline")));
  EXPECT_EQ(portal_work_counts(h.app(), ws).first, 0u);
  EXPECT_EQ(h.events_named("inbox-counts-changed").size(), 1u);
}

TEST(PortalWorkTest, OpenDecisionsAreThoseOfTheLastAnswer) {
  testing::Harness h;
  auto ws = h.make_workspace();
  auth::Identity me;
  me.id = 5;
  me.email = "m@x";
  ASSERT_TRUE(auth::store_identity(h.app(), me).ok());
  struct Step {
    Result<json> answer;
    uint64_t open;
    bool emits;
  } steps[] = {
      {json::parse(R"({"requests":[{"status":"open"},{"status":"open"},{"status":1},{"status":null},"open"]})"), 2, true},
      {json::parse(R"({"requests":[{"status":"open"},{"status":"OPEN"},{"status":"open"}]})"), 2, false},
      {json::parse(R"({"items":[{"status":"open"}]})"), 0, true},
      {json::parse(R"({"requests":[{"status":"open"}]})"), 1, true},
      {json::parse(R"({"requests":{"status":"open"}})"), 0, true},
      {json::parse(R"({"requests":[{"status":"open"}]})"), 1, true},
      {Result<json>(err("unknown")), 0, true},
      {Result<json>(err("unknown")), 0, false},
  };
  int i = 0;
  for (const auto& s : steps) {
    h.clear_events();
    note_portal_work(h.app(), s.answer);
    EXPECT_EQ(portal_work_counts(h.app(), ws).second, s.open) << "step " << i;
    EXPECT_EQ(h.events_named("inbox-counts-changed").size(), s.emits ? 1u : 0u) << "step " << i;
    ++i;
  }
  // Signed out: counts are zero and the record is kept for the same owner.
  note_portal_work(h.app(), Result<json>(json::parse(R"({"requests":[{"status":"open"}]})")));
  auth::clear_identity(h.app());
  EXPECT_EQ(portal_work_counts(h.app(), ws).second, 0u);
  ASSERT_TRUE(auth::store_identity(h.app(), me).ok());
  EXPECT_EQ(portal_work_counts(h.app(), ws).second, 1u);
}

}  // namespace
}  // namespace qvx::manager
