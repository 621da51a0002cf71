// Readers of files that someone else put in place: a FIFO (or anything else
// that is not a regular file) where a file is expected is refused at once,
// never waited on; and a JSON record counts only when it is the whole text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "workspace/activity.h"
#include "qvx_index/embed.h"
#include "qvx_index/extract.h"
#include "support/harness.h"
#include "support/tree.h"
#include "qvx_index/tokenizer_fixture.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/json.h"
#include "util/process.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
using testing::Harness;
using namespace std::chrono_literals;

void make_fifo(const stdfs::path& p) {
  stdfs::create_directories(p.parent_path());
  std::error_code ec;
  stdfs::remove(p, ec);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
}

// Runs `fn` on a thread of its own and waits for it with a generous bound.
// A reader that waits on the FIFO is then released (a writer opens and
// closes it: end of input), so a hang fails the case instead of the run.
bool finishes(const stdfs::path& fifo, const std::function<void()>& fn) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(20s) == std::future_status::ready) {
    done.get();
    return true;
  }
  while (done.wait_for(10ms) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.get();
  return false;
}

const std::string kSid = "11111111-2222-3333-4444-555555555555";

}  // namespace

TEST(Readers, OpenReadTakesOnlyRegularFiles) {
  testing::TempDir t;
  const stdfs::path file = t.path() / "a.txt", fifo = t.path() / "pipe", link = t.path() / "link";
  Harness::write(file, "abc\n");
  make_fifo(fifo);
  stdfs::create_symlink(fifo, link);
  EXPECT_EQ(fs::read_file(file).value_or("?"), "abc\n");
  struct Case {
    stdfs::path path;
    std::string error;
  } cases[] = {
      {fifo, "not a regular file"},
      {link, "not a regular file"},  // the link is followed to what it names
      {"/dev/null", "not a regular file"},
      {t.path(), "Is a directory"},
      {t.path() / "none", "No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(finishes(fifo, [&] {
      EXPECT_EQ(fs::read_file(c.path).error(), c.error) << c.path;
      EXPECT_EQ(fs::read_head(c.path, 10).error(), c.error) << c.path;
      EXPECT_EQ(fs::read_from(c.path, 0).error(), c.error) << c.path;
      EXPECT_EQ(fs::check_regular(c.path).error(), c.error) << c.path;
      EXPECT_EQ(fs::read_lines(c.path, [](std::string&) { return true; }).error(), c.error) << c.path;
    })) << c.path;
  }
  // The descriptor of a regular file reads blocking as usual.
  auto fd = fs::open_read(file);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(*fd);
}

TEST(Readers, ReadLinesSplitsLikeGetline) {
  testing::TempDir t;
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\n", {"a\r", "b"}},
      {std::string(70000, 'x') + "\ny", {std::string(70000, 'x'), "y"}},  // across reads
  };
  for (const auto& c : cases) {
    Harness::write(t.path() / "f", c.bytes);
    std::vector<std::string> got;
    ASSERT_TRUE(fs::read_lines(t.path() / "f", [&](std::string& l) {
                  got.push_back(l);
                  return true;
                }).ok());
    EXPECT_EQ(got, c.lines) << c.bytes.substr(0, 20);
  }
  Harness::write(t.path() / "f", "1\n2\n3\n");
  std::vector<std::string> got;
  (void)fs::read_lines(t.path() / "f", [&](std::string& l) {
    got.push_back(l);
    return got.size() < 2;
  });
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
}

// Every command that reads one of the workspace's or the agents' files
// answers with a FIFO in that file's place, each as its own rules say for a
// file that cannot be read.
TEST(Readers, CommandsAnswerWithAFifoInPlaceOfTheirFile) {
  struct Case {
    const char* what;
    std::function<stdfs::path(Harness&, const stdfs::path& ws)> fifo;  // made into a FIFO
    std::function<void(Harness&, const stdfs::path& ws)> check;
  } cases[] = {
      {"config.json",
       [](Harness& h, const stdfs::path&) { return h.config_file(); },
       [](Harness& h, const stdfs::path&) {
         // The settings' rule for a damaged file: the defaults, analysis off.
         auto c = h.ok("get_config");
         EXPECT_EQ(c["background_analysis"], "off");
         EXPECT_EQ(c["workspace_root"], config::default_workspace_root(h.app().folders()).string());
       }},
      {"TASKS.md",
       [](Harness&, const stdfs::path& ws) { return ws / "Alpha" / "TASKS.md"; },
       [](Harness& h, const stdfs::path& ws) {
         EXPECT_EQ(h.fail("read_tasks", {{"path", (ws / "Alpha" / "TASKS.md").string()}}), "not a regular file");
         EXPECT_TRUE(h.ok("all_tasks").empty());
       }},
      {"_project.md",
       [](Harness&, const stdfs::path& ws) { return ws / "Alpha" / "_project.md"; },
       [](Harness& h, const stdfs::path& ws) {
         (void)h.call("project_detail", {{"path", (ws / "Alpha").string()}});
         (void)h.call("workspace_folders");
       }},
      {"activity.jsonl",
       [](Harness&, const stdfs::path& ws) { return ws / ".quorvance" / "activity.jsonl"; },
       [](Harness& h, const stdfs::path&) { EXPECT_TRUE(h.ok("activity_list").empty()); }},
      {"transcript",
       [](Harness& h, const stdfs::path&) { return h.home() / ".claude" / "projects" / "p" / (kSid + ".jsonl"); },
       [](Harness& h, const stdfs::path& ws) {
         EXPECT_TRUE(h.ok("last_session", {{"cwd", (ws / "Alpha").string()}}).is_null());
       }},
  };
  for (const auto& c : cases) {
    Harness h;
    const stdfs::path ws = h.make_workspace();
    h.make_project(ws, "Alpha", "active", "## Do zrobienia\n- [ ] a\n");
    const stdfs::path fifo = c.fifo(h, ws);
    make_fifo(fifo);
    EXPECT_TRUE(finishes(fifo, [&] { c.check(h, ws); })) << c.what << " hung";
  }
}

TEST(Readers, ModelFilesAndDocumentsAreNotWaitedOn) {
  testing::TempDir t;
  const char* const files[] = {"config.json", "tokenizer.json", "model.safetensors"};
  for (const char* f : files) {
    const stdfs::path model = t.path() / f;  // a folder of its own for each case
    Harness::write(model / "config.json", R"({"model_type":"model2vec","normalize":true,"hidden_dim":4})");
    Harness::write(model / "tokenizer.json", wordpiece_json().dump());
    make_fifo(model / f);
    EXPECT_TRUE(finishes(model / f, [&] {
      auto m = qvx_index::Model2VecEmbedder::load(model, std::nullopt);
      ASSERT_FALSE(m.ok()) << f;
      EXPECT_NE(m.error().find("not a regular file"), std::string::npos) << f << ": " << m.error();
    })) << f << " hung";
  }
  // The document extraction hands no FIFO to an outside tool or a reader.
  for (const char* name : {"a.md", "a.pdf", "a.docx", "a.png"}) {
    const stdfs::path doc = t.path() / "docs" / name;
    make_fifo(doc);
    EXPECT_TRUE(finishes(doc, [&] {
      auto out = qvx_index::FullExtractor().extract(doc);
      EXPECT_EQ(out, qvx_index::ExtractOutcome::error("not a regular file")) << name;
    })) << name << " hung";
  }
}

// The index tools as the agents run them, each with a FIFO where it reads:
// the process must end by itself, well within the runner's time-out.
TEST(Readers, IndexToolsEndWithAFifoInTheProject) {
  Harness h;
  const stdfs::path project = h.root() / "ws" / "proj";
  Harness::write(project / "_project.md", "---\nstatus: active\n---\n");
  Harness::write(project / "notes" / "koty.md", "# Koty\nKot mruczy.\n");
  make_fifo(project / "notes" / "pipe.md");
  auto run = [&](std::vector<std::string> args) {
    args[0] = std::string(testing::binary_dir()) + "/" + args[0];
    auto env = process::current_env();
    env.erase("QVX_MODEL_DIR");
    auto r = process::run({.argv = args, .env = env, .cwd = project.string(), .timeout_ms = 20000});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    EXPECT_FALSE(r.ok() && r->timed_out) << args[0] << " hung";
    return r.ok() ? *r : process::Output{};
  };
  // The FIFO is no document of the project: never listed, never read.
  auto indexed = run({"qvx-index", "--project", "."});
  EXPECT_EQ(indexed.exit_code, 0) << indexed.err;
  EXPECT_EQ(indexed.out, "indexed=2 unchanged=0 skipped=0 removed=0\n");

  const stdfs::path db = h.root() / "knowledge.db";
  make_fifo(db);
  auto searched = run({"qvx-search", "--db", db.string(), "kot"});
  EXPECT_NE(searched.exit_code, 0);
  EXPECT_NE(searched.err.find(db.string() + ": not a regular file"), std::string::npos) << searched.err;
}

// A record followed by a NUL and anything else is a damaged file, not the
// record: the settings fall back as for any damaged file, a log line is
// skipped.
TEST(Readers, ARecordIsOnlyTheWholeText) {
  using namespace std::string_literals;
  Harness h;
  const stdfs::path ws = h.make_workspace();
  auto good = h.ok("get_config");
  good["background_analysis"] = "agent";
  ASSERT_TRUE(fs::write_atomic(h.config_file(), jsonx::pretty(good) + "\n \t").ok());
  EXPECT_EQ(h.ok("get_config")["background_analysis"], "agent");  // white space after it is fine
  ASSERT_TRUE(fs::write_atomic(h.config_file(), jsonx::pretty(good) + "\0garbage"s).ok());
  EXPECT_EQ(h.ok("get_config")["background_analysis"], "off");

  ASSERT_TRUE(fs::write_atomic(h.config_file(), jsonx::pretty(good)).ok());  // the workspace again
  activity::log(h.app(), activity::New{"file_status", "doc.md", std::nullopt, std::string("P/doc.md"),
                                        std::string("done"), std::nullopt});
  const stdfs::path log = ws / ".quorvance" / "activity.jsonl";
  const std::string line = Harness::read(log);  // one entry and its line feed
  auto logged = h.ok("activity_list");
  ASSERT_EQ(logged.size(), 1u);
  const std::string id = logged[0]["id"].get<std::string>();
  std::string damaged = line.substr(0, line.size() - 1);
  damaged.replace(damaged.find(id), id.size(), id + "x");
  Harness::write(log, line + damaged + "\0garbage]]]\n"s);
  auto listed = h.ok("activity_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
}

}  // namespace qvx

namespace qvx {

// The model's config.json and tensor header go through the strict reader
// (tokenizer.json keeps its own reading: a vocabulary key given twice is
// taken as the reference tokenizers take it), and a tensor
// header cannot claim a shape whose size wraps round 64 bits: a shape of
// 2^62 x 4 floats would pass as 0 bytes and send the embedder reading far
// outside the file.
TEST(Readers, ModelFilesAreStrictAndTheirShapesSound) {
  using namespace std::string_literals;
  testing::TempDir t;
  const std::string config = R"({"model_type":"model2vec","normalize":true,"hidden_dim":4})";
  auto header_file = [](const std::string& header) {
    std::string h = header;
    while (h.size() % 8) h.push_back(' ');
    uint64_t n = h.size();
    return std::string(reinterpret_cast<const char*>(&n), 8) + h;
  };
  const std::string rows(10 * 4 * 4, '\0');
  const std::string good_header = R"({"embeddings":{"dtype":"F32","shape":[10,4],"data_offsets":[0,160]}})";
  struct Case {
    const char* what;
    std::string config, tokenizer, weights, error;  // error: a part of the load's error
  } cases[] = {
      {"config with a key twice", R"({"normalize":true,"normalize":false})", wordpiece_json().dump(),
       header_file(good_header) + rows, "duplicate key `normalize`"},
      {"config with NUL and more", config + "\0{"s, wordpiece_json().dump(), header_file(good_header) + rows,
       "invalid character NUL"},
      {"header with a key twice", config, wordpiece_json().dump(),
       header_file(R"({"embeddings":{"dtype":"F32","dtype":"F16","shape":[10,4],"data_offsets":[0,160]}})") + rows,
       "duplicate key `dtype`"},
      {"shape that wraps", config, wordpiece_json().dump(),
       header_file(R"({"embeddings":{"dtype":"F32","shape":[4611686018427387904,4],"data_offsets":[0,0]}})") + rows,
       "size does not match its shape"},
      {"shape that wraps to the data's size", config, wordpiece_json().dump(),
       header_file(R"({"embeddings":{"dtype":"F32","shape":[4611686018427387905,4],"data_offsets":[0,16]}})") + rows,
       "size does not match its shape"},
  };
  for (const auto& c : cases) {
    const stdfs::path model = t.path() / c.what;
    Harness::write(model / "config.json", c.config);
    Harness::write(model / "tokenizer.json", c.tokenizer);
    Harness::write(model / "model.safetensors", c.weights);
    auto m = qvx_index::Model2VecEmbedder::load(model, std::nullopt);
    EXPECT_FALSE(m.ok()) << c.what;
    if (!m.ok()) {
      EXPECT_NE(m.error().find(c.error), std::string::npos) << c.what << ": " << m.error();
    }
  }
  // The same folder with sound files loads.
  const stdfs::path model = t.path() / "good";
  Harness::write(model / "config.json", config);
  Harness::write(model / "tokenizer.json", wordpiece_json().dump());
  Harness::write(model / "model.safetensors", header_file(good_header) + rows);
  auto m = qvx_index::Model2VecEmbedder::load(model, std::nullopt);
  EXPECT_TRUE(m.ok()) << m.error();
}

}  // namespace qvx
