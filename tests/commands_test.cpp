#include "commands.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "support/harness.h"
#include "support/tree.h"

namespace qvx {

using testing::Harness;

TEST(Commands, TableHas185NamesWithTheirKinds) {
  const auto& t = command_table();
  std::set<std::string> names;
  size_t async = 0;
  for (const auto& d : t) {
    names.insert(d.name);
    if (d.kind == CommandKind::Async) ++async;
  }
  EXPECT_EQ(t.size(), 185u);
  EXPECT_EQ(names.size(), 185u);
  EXPECT_EQ(async, 59u);
  struct Kind {
    const char* name;
    CommandKind kind;
  } kinds[] = {
      {"get_config", CommandKind::Sync},      {"pick_workspace", CommandKind::Async},
      {"pick_folder", CommandKind::Async},    {"delete_project", CommandKind::Async},
      {"move_task", CommandKind::Sync},       {"agent_start", CommandKind::Async},
      {"agent_input", CommandKind::Sync},     {"index_status", CommandKind::Async},
      {"rebuild_index", CommandKind::Sync},   {"logout", CommandKind::Async},
      {"store_token", CommandKind::Sync},     {"bootstrap_project", CommandKind::Async},
      {"bootstrap_status", CommandKind::Sync}, {"generate_friction_report", CommandKind::Async},
      {"trigger_sync", CommandKind::Async},   {"mark_knowledge_read", CommandKind::Sync},
      {"vemble_sync", CommandKind::Async},    {"read_comments", CommandKind::Sync},
      {"knowledge_candidates", CommandKind::Async}, {"daily_overview", CommandKind::Async},
      {"list_inbox", CommandKind::Sync},      {"export_document", CommandKind::Async},
  };
  for (const auto& k : kinds) {
    const CommandDef* d = find_command(k.name);
    ASSERT_NE(d, nullptr) << k.name;
    EXPECT_EQ(d->kind, k.kind) << k.name;
  }
}

TEST(Commands, ArgumentRejections) {
  Harness h;
  struct Case {
    const char* name;
    json args;
    std::string error;
  } cases[] = {
      {"Get_config", json::object(), "Command Get_config not found"},
      {"get_config ", json::object(), "Command get_config  not found"},
      {"open_url", json::object(), "command open_url missing required key url"},
      // null is no value only for optional arguments.
      {"open_url", {{"url", nullptr}}, "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url", {{"url", 5}}, "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"move_task", {{"path", "p"}, {"fromColumn", "a"}, {"fromIndex", -1}, {"toColumn", "b"}, {"toIndex", 0}},
       "invalid args `fromIndex` for command `move_task`: invalid value: integer `-1`, expected usize"},
      {"move_task", {{"path", "p"}, {"fromColumn", "a"}, {"fromIndex", 1.5}, {"toColumn", "b"}, {"toIndex", 0}},
       "invalid args `fromIndex` for command `move_task`: invalid type: floating point `1.5`, expected usize"},
      // The first argument that does not read is the one reported.
      {"move_task", {{"fromIndex", -1}}, "command move_task missing required key path"},
      {"agent_resize", {{"id", "t"}, {"rows", 70000}, {"cols", 80}},
       "invalid args `rows` for command `agent_resize`: invalid value: integer `70000`, expected u16"},
      {"add_task", {{"path", "p"}, {"column", "c"}, {"text", "t"}, {"link", "l"}},
       "command add_task missing required key makeStub"},
      {"paths_exist", {{"paths", {"a", 1}}},
       "invalid args `paths` for command `paths_exist`: invalid type: integer `1`, expected a string"},
      {"set_enabled_collections", {{"ids", {1, -2}}},
       "invalid args `ids` for command `set_enabled_collections`: invalid value: integer `-2`, expected u32"},
      // Optional arguments: missing and null mean the same; the body then runs.
      {"capture_note", {{"text", "t"}}, "no_workspace"},
      {"capture_note", {{"text", "t"}, {"url", nullptr}}, "no_workspace"},
      {"activity_list", {{"limit", "ten"}},
       "invalid args `limit` for command `activity_list`: invalid type: string \"ten\", expected usize"},
  };
  for (const auto& c : cases) {
    CommandResult r = h.call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name << " " << c.args.dump();
  }
  Dispatcher& d = h.dispatcher();
  EXPECT_FALSE(d.invoke("no_such_command", json::object(), [](CommandResult) { FAIL(); }));
}

TEST(Commands, SlowAsyncCommandDoesNotHoldUpSyncOnes) {
  Harness h;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  h.dispatcher().override_handler("backend_status", [gate](AppState&, const CommandArgs&) -> Result<ordered_json> {
    gate.wait();  // stands in for a portal that does not answer
    return ordered_json("portal");
  });
  std::promise<CommandResult> slow;
  ASSERT_TRUE(h.dispatcher().invoke("backend_status", json::object(), [&](CommandResult r) { slow.set_value(r); }));
  // Synchronous commands still answer, one after another, while it waits.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.call("get_config").ok);
  auto f = slow.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(f.get().value, "portal");
}

TEST(Commands, SyncCommandsRunOneAtATimeInOrder) {
  Harness h;
  std::atomic<int> inside{0}, overlap{0};
  std::vector<int> order;
  std::mutex mu;
  h.dispatcher().override_handler("get_workspace", [&](AppState&, const CommandArgs&) -> Result<ordered_json> {
    if (inside.fetch_add(1) > 0) overlap++;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    inside.fetch_sub(1);
    return ordered_json(nullptr);
  });
  std::vector<std::future<void>> done;
  for (int i = 0; i < 10; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    h.dispatcher().invoke("get_workspace", json::object(), [&, i, p](CommandResult) {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(i);
      p->set_value();
    });
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Commands, QvxInvokePrintsTheDefaultRecord) {
  Harness h;  // its HOME and XDG folders are in the environment qvx-invoke inherits
  std::string cmd = std::string(qvx::testing::binary_dir()) + "/qvx-invoke get_config '{}'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = ::pclose(p);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, jsonx::compact(h.ok("get_config")) + "\n");
  EXPECT_NE(out.find("\"workspace_root\":\"" + (h.home() / "Documents" / "quorvance-vemblespace").string() + "\""),
            std::string::npos);

  FILE* q = ::popen((std::string(qvx::testing::binary_dir()) + "/qvx-invoke open_url '{}'").c_str(), "r");
  out.clear();
  while (size_t n = fread(buf, 1, sizeof buf, q)) out.append(buf, n);
  EXPECT_EQ(WEXITSTATUS(::pclose(q)), 1);
  EXPECT_EQ(out, "command open_url missing required key url\n");
}

}  // namespace qvx
