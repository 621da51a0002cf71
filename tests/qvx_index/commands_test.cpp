/*
 * Calls the index commands inside the test process through a harness and checks their JSON
 * answers, their refusal of paths outside the workspace and what they leave on disk. The fixture
 * makes a workspace with one project; a test writes files there and then either fills the database
 * itself with index_all() or starts an ingest worker and queues jobs for it. Both ways write the
 * project's own database, which the commands and the map read. The worker runs on another thread,
 * so its results may be looked at only after the matching number of "index-updated" events has
 * arrived.
 */
#include "qvx_index/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "qvx_index/database.h"
#include "qvx_index/ingest.h"
#include "qvx_index/map.h"
#include "support/harness.h"
#include "workspace/dbpath.h"

namespace qvx {

namespace stdfs = std::filesystem;
using qvx_index::IngestJob;
using testing::Harness;

namespace {

class IndexCommands : public ::testing::Test {
 protected:
  // Each test gets a fresh workspace. The new project already holds a _project.md, which counts as
  // one file whenever the whole project is indexed.
  IndexCommands() {
    ws = h.make_workspace();
    alpha = h.make_project(ws, "Alpha");
  }
  qvx_index::Conn open() {
    auto db = qvx_index::open_db(qvx_index::project_index_db(alpha));
    EXPECT_TRUE(db.ok()) << db.error();
    return std::move(*db);
  }
  // Indexes the project in the calling thread, with no worker, no event and no embedder, so no
  // vectors are made. The first failure is read only when the error count is not zero, as gtest
  // builds the message only for a failed check.
  void index_all() {
    auto db = open();
    auto r = qvx_index::rebuild(*db, alpha, x, nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->errors, 0u) << r->failures[0];
  }
  // Waits until `n` "index-updated" events have arrived.
  std::vector<testing::RecordedEvent> wait_updates(size_t n) {
    // Waits at most 10 seconds (500 times 20 ms). The number counts from the start of the test and
    // not from the call, so successive waits ask for 3, 4, 5. After that time the events so far
    // are returned and the caller's own checks fail.
    for (int i = 0; i < 500; ++i) {
      auto ev = h.events_named("index-updated");
      if (ev.size() >= n) return ev;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return h.events_named("index-updated");
  }
  Harness h;
  stdfs::path ws, alpha;
  qvx_index::FullExtractor x;
};

}  // namespace

TEST_F(IndexCommands, StatusCreatesNothingAndReportsFiles) {
  EXPECT_EQ(h.ok("index_status", {{"project", alpha.string()}}),
            ordered_json::parse(R"({"files":[],"indexed":0,"last":0,"skipped":0})"));
  // Asking for the status of a project that was never indexed must not leave a database folder
  // behind.
  EXPECT_FALSE(stdfs::exists(dbpath::project_db_dir(alpha)));
  EXPECT_EQ(h.fail("index_status", {{"project", "/etc"}}), "outside_workspace");
  // The path begins with the workspace but leaves it through "..", so comparing the beginnings of
  // the two paths would not be enough.
  EXPECT_EQ(h.fail("index_status", {{"project", (ws / ".." / "x").string()}}), "outside_workspace");

  Harness::write(alpha / "sources" / "a.md", "alpha");
  Harness::write(alpha / "sources" / "a.pdf", "%PDF");  // an export render of a.md
  index_all();
  // A file of the project may be given in place of its folder; the answer is for the whole
  // project.
  auto s = h.ok("index_status", {{"project", (alpha / "_project.md").string()}});
  EXPECT_EQ(s["indexed"], 2);  // _project.md and sources/a.md
  EXPECT_EQ(s["skipped"], 1);
  EXPECT_GT(s["last"].get<int64_t>(), 0);
  ASSERT_EQ(s["files"].size(), 3u);
  // The raw string needs the delimiter j, because the reason ends in a bracket followed by a
  // quote, which would close a plain raw string.
  const ordered_json render = ordered_json::parse(
      R"j({"chunks":0,"reason":"render eksportu — .md jest źródłem (poza indeksem wiedzy)","rel_path":"sources/a.pdf","status":"skipped"})j");
  EXPECT_EQ(s["files"][2], render);
  EXPECT_TRUE(h.call("index_status", {{"project", ws.string()}}).ok);  // the root itself is allowed
}

TEST_F(IndexCommands, NeighboursAreConfinedAndNeverCreateADatabase) {
  const std::string note = (alpha / "notes" / "n.md").string();
  Harness::write(note, "---\nbelongs_to: \"[[notes/gone]]\"\n---\n");
  // The note names a parent, yet the answer is empty: neighbours come from the database, and there
  // is none so far.
  EXPECT_EQ(h.ok("file_neighbors", {{"path", note}}),
            ordered_json::parse(R"({"backlinks":[],"belongs_to":null,"related_to":[]})"));
  EXPECT_FALSE(stdfs::exists(dbpath::project_db_dir(alpha)));
  EXPECT_EQ(h.fail("file_neighbors", {{"path", "/etc/passwd"}}), "outside_workspace");
  // The link lies inside the project but leads out of the workspace, so the real target has to be
  // checked and not the path as written.
  stdfs::create_directory_symlink("/etc", ws / "Alpha" / "etc");
  EXPECT_EQ(h.fail("file_neighbors", {{"path", (alpha / "etc" / "passwd").string()}}), "outside_workspace");
  // Inside the workspace but in a folder that is no project: this gives an empty answer and not an
  // error.
  Harness::write(ws / "loose" / "f.md", "x");
  EXPECT_EQ(h.ok("file_neighbors", {{"path", (ws / "loose" / "f.md").string()}})["belongs_to"], nullptr);
}

TEST_F(IndexCommands, NeighbourListsSkipArchivedAndMergeTargets) {
  Harness::write(alpha / "notes" / "old.md", "---\ntype: note\nstate: archived\n---\n[[notes/n]]\n");
  Harness::write(alpha / "notes" / "t.md", "---\ntype: topic\nresource: https://r\n---\n");
  Harness::write(alpha / "notes" / "bare.md", "[[notes/n]]\n");
  Harness::write(alpha / "notes" / "fan.md", "---\ntype: person\n---\nsee [[notes/n]]\n");
  // Links t and ghost both in the front matter and in the body, so each would appear twice if
  // equal targets were not merged. The archived note is linked in both places too and must show up
  // in neither list.
  Harness::write(alpha / "notes" / "n.md",
                 "---\nbelongs_to: \"[[notes/old]]\"\nrelated_to: [\"[[notes/t]]\", \"[[ghost]]\"]\n---\n"
                 "[[notes/t]] [[ghost]] [[notes/old]]\n");
  index_all();
  auto n = h.ok("file_neighbors", {{"path", (alpha / "notes" / "n.md").string()}});
  EXPECT_EQ(n["belongs_to"], nullptr);  // its only target is archived
  ASSERT_EQ(n["related_to"].size(), 2u);
  const ordered_json topic = ordered_json::parse(
      R"({"raw_target":"notes/t","rel_path":"notes/t.md","resource":"https://r","title":"topic notes/t.md","type":"topic"})");
  // A target that matches no file is kept with a null path, and its raw text serves as the title.
  const ordered_json ghost =
      ordered_json::parse(R"({"raw_target":"ghost","rel_path":null,"resource":null,"title":"ghost","type":null})");
  EXPECT_EQ(n["related_to"][0], topic);
  EXPECT_EQ(n["related_to"][1], ghost);
  ASSERT_EQ(n["backlinks"].size(), 2u);  // not from the archived note
  EXPECT_EQ(n["backlinks"][0]["title"], " notes/bare.md");  // no type: a leading blank
  EXPECT_EQ(n["backlinks"][1]["title"], "person notes/fan.md");
}

TEST_F(IndexCommands, KnowledgeMapTextAndWritingRules) {
  // Each file stands for one rule of the map: a.md takes its title from the heading, b.md from its
  // file name, p.md from the front matter. The state is shown for "open" but not for "organized".
  // The archived z.md is listed in a section of its own and left out of the count "2 notatki / 1
  // osoba".
  Harness::write(alpha / "_project.md", "---\nstatus: active\ntitle: Alfa\ndescription: Opis projektu\n---\n");
  Harness::write(alpha / "notes" / "a.md", "---\ntype: note\nstate: organized\n---\n# Pierwsza\n");
  Harness::write(alpha / "notes" / "b.md",
                 "---\ntype: note\nstate: open\nresource: r.pdf\nbelongs_to: \"[[people/p]]\"\n---\nbody\n");
  Harness::write(alpha / "people" / "p.md", "---\ntype: person\ntitle: Pani P\n---\n");
  Harness::write(alpha / "notes" / "z.md", "---\ntype: note\nstate: archived\n---\n# Stara\n");
  index_all();
  auto db = open();
  auto text = qvx_index::render_index(*db, alpha);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            "---\ntype: index\nquorvance_managed: true\n---\n\n"
            "# Alfa — mapa wiedzy\n\nOpis projektu\n\n2 notatki / 1 osoba\n\n"
            "## Notatki\n\n- [[notes/a.md]] Pierwsza\n- [[notes/b.md]] b → [resource](<r.pdf>) (open)\n\n"
            "## Osoby\n\n- [[people/p.md]] Pani P\n\n"
            "## Graf\n\n- [[notes/b.md]] → należy do → [[people/p.md]]\n\n"
            "## Zarchiwizowane\n\n- [[notes/z.md]] Stara\n\n");

  // A person's own index.md stays; a generated one is replaced; a missing one is written.
  Harness::write(alpha / "index.md", "# My own map\n");
  // The file has no front matter that marks it as generated, so the command refuses to write and
  // names the file.
  EXPECT_EQ(h.fail("generate_index", {{"project", alpha.string()}}),
            "index_md_not_managed: " + (alpha / "index.md").string());
  EXPECT_EQ(Harness::read(alpha / "index.md"), "# My own map\n");
  stdfs::remove(alpha / "index.md");
  EXPECT_EQ(h.ok("generate_index", {{"project", (alpha / "_project.md").string()}}), (alpha / "index.md").string());
  EXPECT_EQ(Harness::read(alpha / "index.md"), *text);
  // The front matter carries the managed mark, so the stale text may be replaced; the result must
  // equal the text rendered earlier from the same database.
  Harness::write(alpha / "index.md", "---\ntype: index\nquorvance_managed: true\n---\nstale\n");
  EXPECT_TRUE(h.call("generate_index", {{"project", alpha.string()}}).ok);
  EXPECT_EQ(Harness::read(alpha / "index.md"), *text);
  EXPECT_EQ(h.fail("generate_index", {{"project", "/tmp"}}), "outside_workspace");
}

TEST_F(IndexCommands, EmptyMapAndTitleFallbacks) {
  // The title is present but empty, and it wins over the heading, which leaves two blanks before
  // the dash in the expected map.
  Harness::write(alpha / "_project.md", "---\nstatus: active\ntitle: \"\"\n---\n# Ignored\n");
  // Without a type the note is not listed, so the map is empty. Only a level one heading can serve
  // as title, so this file falls back to its name without the extension.
  Harness::write(alpha / "notes" / "a.md", "no heading\n## not level one\n");
  index_all();
  auto db = open();
  EXPECT_EQ(*qvx_index::render_index(*db, alpha),
            "---\ntype: index\nquorvance_managed: true\n---\n\n#  — mapa wiedzy\n\nBrak obiektów wiedzy.\n");
  EXPECT_EQ(qvx_index::file_title(alpha, "notes/a.md"), "a");
}

TEST_F(IndexCommands, WorkerRunsWatcherJobsAndAnnouncesThem) {
  {
    std::lock_guard<std::mutex> lock(h.app().state<qvx_index::IngestSender>().mu);
    // The loader returns no embedder, so the jobs run without vectors and the test needs no model.
    h.app().state<qvx_index::IngestSender>().send = qvx_index::start_ingest_worker(h.app(), {.extractor = nullptr, .load_embedder = [] {
      return std::shared_ptr<const qvx_index::Embedder>();
    }});
  }
  // The sender is shared with the commands, so each use of it takes the lock, which is released
  // again before the test waits.
  auto send = [&](IngestJob::Kind k, const stdfs::path& project, std::string file = {}) {
    IngestJob j{k, ws, project, file};
    std::lock_guard<std::mutex> lock(h.app().state<qvx_index::IngestSender>().mu);
    return h.app().state<qvx_index::IngestSender>().send(j);
  };
  Harness::write(alpha / "sources" / "paper.md", "---\ntype: note\n---\n# Paper\nfindings\n");
  ASSERT_TRUE(send(IngestJob::Kind::Upsert, alpha, "sources/paper.md"));
  // This file was never indexed; deleting it does nothing, but the job is still announced and
  // counts as one of the three events.
  ASSERT_TRUE(send(IngestJob::Kind::Delete, alpha, "sources/never.md"));
  ASSERT_TRUE(send(IngestJob::Kind::Map, alpha));
  auto ev = wait_updates(3);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].payload, json({{"project", alpha.string()}}));
  auto s = h.ok("index_status", {{"project", alpha.string()}});
  // Only the one file sent by a job is known. _project.md is missing, because nothing has gone
  // through the whole project yet.
  ASSERT_EQ(s["files"].size(), 1u);
  EXPECT_EQ(s["files"][0]["rel_path"], "sources/paper.md");
  EXPECT_NE(Harness::read(alpha / "index.md").find("- [[sources/paper.md]] Paper"), std::string::npos);

  // The project's database is removed under the worker (the project went to
  // the trash and came back): the next job writes to a fresh file, not to
  // the deleted one.
  stdfs::remove_all(dbpath::project_db_dir(alpha));
  Harness::write(alpha / "sources" / "second.md", "second");
  ASSERT_TRUE(send(IngestJob::Kind::Upsert, alpha, "sources/second.md"));
  wait_updates(4);
  // One file and not two: paper.md was known only to the removed database.
  EXPECT_EQ(h.ok("index_status", {{"project", alpha.string()}})["files"].size(), 1u);

  // rebuild_index queues a Rebuild, which also rewrites the map.
  stdfs::remove(alpha / "index.md");
  h.ok("rebuild_index", {{"project", alpha.string()}});
  wait_updates(5);
  EXPECT_TRUE(stdfs::exists(alpha / "index.md"));
  // The rebuild goes through the whole folder, so _project.md, paper.md and second.md are all
  // there again.
  EXPECT_EQ(h.ok("index_status", {{"project", alpha.string()}})["indexed"], 3);
  EXPECT_EQ(h.fail("rebuild_index", {{"project", "/tmp"}}), "outside_workspace");

  // A project that is gone gets no new database.
  const stdfs::path beta = ws / "Beta";
  ASSERT_TRUE(send(IngestJob::Kind::Map, beta));
  // The job for the missing project is not waited for by itself. This one is queued behind it, so
  // its event, the sixth, shows that the worker is past both.
  ASSERT_TRUE(send(IngestJob::Kind::Map, alpha));
  wait_updates(6);
  EXPECT_FALSE(stdfs::exists(dbpath::project_db_dir(beta)));
}

// Counts its loads and releases; a text's vector depends only on the text.
struct CountingEmbedder final : qvx_index::Embedder {
  // The counter belongs to the test and is held by reference, as the worker destroys the embedder
  // on its own thread. For the same reason it is atomic.
  explicit CountingEmbedder(std::atomic<int>& released) : released(released) {}
  ~CountingEmbedder() override { ++released; }
  Result<std::vector<qvx_index::Vector>> embed(const std::vector<std::string>& texts) const override {
    std::vector<qvx_index::Vector> out;
    // Length, first byte and two constants: "ab" gives 2, 97, 0.5, -1. An empty text has no first
    // byte and gets 0 there. The four numbers must agree with dim().
    for (const auto& t : texts) out.push_back({static_cast<float>(t.size()), t.empty() ? 0.0f : static_cast<float>(t[0]), 0.5f, -1.0f});
    return out;
  }
  uint64_t dim() const override { return 4; }
  std::string model_id() const override { return "counting@4"; }
  std::atomic<int>& released;
};

TEST_F(IndexCommands, WorkerReleasesItsIdleEmbedderAndLoadsItForTheNextJob) {
  std::atomic<int> loads = 0, released = 0;
  {
    std::lock_guard<std::mutex> lock(h.app().state<qvx_index::IngestSender>().mu);
    h.app().state<qvx_index::IngestSender>().send = qvx_index::start_ingest_worker(
        h.app(), {.extractor = nullptr,
                  .load_embedder = [&]() -> std::shared_ptr<const qvx_index::Embedder> {
                    // Counts each call of the loader; the delay of 0 ms below lets the worker drop
                    // the embedder as soon as no job is waiting.
                    ++loads;
                    return std::make_shared<CountingEmbedder>(released);
                  },
                  .release_embedder_after = std::chrono::milliseconds(0)});
  }
  auto send = [&](IngestJob::Kind k, std::string file = {}) {
    std::lock_guard<std::mutex> lock(h.app().state<qvx_index::IngestSender>().mu);
    return h.app().state<qvx_index::IngestSender>().send(IngestJob{k, ws, alpha, file});
  };
  // Waits up to 10 seconds for the counter and returns its last value, so a failed check prints
  // how far it came.
  auto wait_for = [](const std::atomic<int>& n, int want) {
    for (int i = 0; i < 500 && n < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return n.load();
  };
  // The same text in both files, so their vectors must be equal although each file is embedded
  // after a separate load.
  const std::string text = "---\ntype: note\n---\n# Same\nthe same words in both files\n";
  Harness::write(alpha / "notes" / "a.md", text);
  Harness::write(alpha / "notes" / "b.md", text);

  // A map needs no embedder: nothing is loaded for it.
  ASSERT_TRUE(send(IngestJob::Kind::Map));
  wait_updates(1);
  EXPECT_EQ(loads, 0);

  // The second file is sent only after the first release. Sent together, both could be served by
  // one load, and the count of two would not hold.
  ASSERT_TRUE(send(IngestJob::Kind::Upsert, "notes/a.md"));
  ASSERT_EQ(wait_for(released, 1), 1);  // the queue stayed empty: let go
  ASSERT_TRUE(send(IngestJob::Kind::Upsert, "notes/b.md"));
  ASSERT_EQ(wait_for(released, 2), 2);
  ASSERT_EQ(wait_updates(3).size(), 3u);
  EXPECT_EQ(loads, 2);

  // Both files got their vectors, and the reloaded embedder wrote the same.
  auto db = open();
  // The join leaves out chunks without a vector, so finding both files here proves that each got
  // some. The order by id lists the chunks of both files in the order they were stored, so the
  // lists can be compared directly.
  auto st = db->prepare("SELECT c.rel_path, hex(v.embedding) FROM chunks c JOIN chunks_vec v ON v.rowid = c.id ORDER BY c.id");
  ASSERT_TRUE(st.ok()) << st.error();
  std::map<std::string, std::vector<std::string>> vectors;
  ASSERT_TRUE(st->each([&] { vectors[st->text(0)].push_back(st->text(1)); }).ok());
  ASSERT_EQ(vectors.size(), 2u);
  ASSERT_FALSE(vectors["notes/a.md"].empty());
  EXPECT_EQ(vectors["notes/a.md"], vectors["notes/b.md"]);
  auto model = db->prepare("SELECT value FROM meta WHERE key = 'embed_model_id'");
  ASSERT_TRUE(model.ok() && *model->step());
  // The index records the id of the embedder that wrote its vectors.
  EXPECT_EQ(model->text(0), "counting@4");
}

// The project is a valid one, so the command gets as far as queueing the job and fails only there,
// as no worker was started.
TEST_F(IndexCommands, RebuildIndexWithoutWorker) {
  EXPECT_EQ(h.fail("rebuild_index", {{"project", alpha.string()}}), "sending on a closed channel");
}

}  // namespace qvx
