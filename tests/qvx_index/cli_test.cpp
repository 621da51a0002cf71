// The index tools as the agents run them: the real qvx-index, qvx-search
// and qvx-graph programs from the build folder, on a project built here.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "qvx_index/database.h"
#include "qvx_index/embed.h"
#include "qvx_index/safetensors.h"
#include "qvx_index/worker.h"
#include "support/harness.h"
#include "support/mutate.h"
#include "support/tree.h"
#include "util/json.h"
#include "util/process.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;

namespace {

using IngestJobKind = qvx_index::IngestJob::Kind;

// What one run of a tool left behind. The code stays -1 when the program could not be run at all,
// a value no test expects, so the exit code check fails as well.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// A Model2Vec folder whose vocabulary puts every word of the fixture on one
// of four axes, so nearest neighbours are known in advance.
void write_model(const stdfs::path& dir, uint64_t dim) {
  stdfs::create_directories(dir);
  // The number is the axis. "rzeka" is also found in the fixture's "rzeką", because the tokenizer
  // below strips accents, while "zwierzak" stands in no fixture file, so only a vector search can
  // lead from it to a text.
  const std::vector<std::pair<std::string, int>> words = {
      {"kot", 0},  {"cat", 0},    {"mruczy", 0}, {"zwierzak", 0}, {"pies", 1}, {"szczeka", 1},
      {"dom", 2},  {"rzeka", 2},  {"garden", 3}, {"roses", 3}};
  // A word's id must equal its row in the table: [UNK] is 0 and word i is i + 1, so "pies" (i = 4)
  // has id 5 and row 5.
  json vocab = {{"[UNK]", 0}};
  std::vector<float> table(dim, 0.0f);  // row 0: [UNK], dropped before pooling
  for (size_t i = 0; i < words.size(); ++i) {
    vocab[words[i].first] = i + 1;
    // Each row is a unit vector along the word's axis: "pies" gives 0 1 0 0 with dim 4, and the
    // same followed by four zeros with dim 8. The dim must be at least 4, or words on the higher
    // axes would get a row of zeros.
    for (uint64_t d = 0; d < dim; ++d) table.push_back(d == static_cast<uint64_t>(words[i].second) ? 1.0f : 0.0f);
  }
  json tok = {{"normalizer", {{"type", "BertNormalizer"}, {"lowercase", true}, {"clean_text", true}, {"strip_accents", true}}},
              {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
              {"added_tokens", json::array({{{"id", 0}, {"content", "[UNK]"}, {"special", true}}})},
              {"model", {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"continuing_subword_prefix", "##"},
                         {"max_input_chars_per_word", 100}, {"vocab", vocab}}}};
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before
  // another program opens the file.
  std::ofstream(dir / "tokenizer.json") << tok.dump();
  std::ofstream(dir / "config.json") << json{{"model_type", "model2vec"}, {"normalize", true}, {"hidden_dim", dim}}.dump();
  // The rows lie one after another as raw floats: with dim 4 that is 11 rows of 4, or 176 bytes,
  // which has to agree with the shape given below.
  std::string bytes(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(float));
  ASSERT_TRUE(qvx_index::write_safetensors(dir / "model.safetensors",
                                           {{"embeddings", qvx_index::Dtype::F32, {words.size() + 1, dim}, bytes}}).ok());
}

// Gives each test its own small project and runs the tools on it as child processes. The expected
// offsets, snippets and counts in the tests follow from the exact bytes written in SetUp, so a
// changed letter there moves the numbers in several tests.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = h.root() / "ws";
    project = ws / "proj";
    Harness::write(project / "_project.md", "---\nstatus: active\n---\n");
    // Two headings give two chunks. The front matter takes 71 bytes, so "# Koty" starts at 71 and
    // "# Psy" at 102, after the blank line. Of the two links, one leads to notes/dom.md and the
    // other to no file, which the graph test needs.
    Harness::write(project / "notes" / "koty.md",
                   "---\ntype: note\nstate: organized\nresource: https://example.org/koty\n---\n"
                   "# Koty\nKot mruczy na kanapie.\n\n# Psy\nPies szczeka. Zobacz [[dom]] i [[nigdzie]].\n");
    Harness::write(project / "notes" / "dom.md", "---\ntype: topic\n---\n# Dom\nDom stoi nad rzeką.\n");
    // Holds "kot" like koty.md but is archived, so it shows whether a search leaves archived files
    // out and whether --include-archived brings them back.
    Harness::write(project / "notes" / "stare.md",
                   "---\ntype: note\nstate: archived\n---\n# Archiwum\nStary kot i pies.\n");
    Harness::write(project / "sources" / "english.md",
                   "Intro to the garden.\n\n# Garden\nThe garden has roses and a cat.\n");
    // The models lie beside the workspace, not inside the project, so their files cannot enter the
    // counts of indexed files.
    write_model(h.root() / "model4", 4);
    write_model(h.root() / "model8", 8);
  }

  // Runs a program of the build folder; `model` sets QVX_MODEL_DIR (empty: none).
  Outcome run(const std::string& program, std::vector<std::string> args, const stdfs::path& cwd,
          const std::string& model = "") {
    auto env = process::current_env();
    // The variable is taken out first, so a model set for the test run itself, or by a test with
    // setenv, reaches the tool only when the caller passes it in.
    env.erase("QVX_MODEL_DIR");
    if (!model.empty()) env["QVX_MODEL_DIR"] = model;
    // The full path becomes argv[0], so the program just built is run and not one of the same name
    // from PATH.
    args.insert(args.begin(), std::string(qvx::testing::binary_dir()) + "/" + program);
    auto r = process::run({.argv = args, .env = env, .cwd = cwd.string(), .timeout_ms = 60000});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return {};
    return {r->exit_code, r->out, r->err};
  }
  // Passes "." with the project as working folder, so the tool has to resolve a relative project
  // path by itself.
  Outcome index(const std::string& model = "") { return run("qvx-index", {"--project", "."}, project, model); }
  Outcome search(std::vector<std::string> args, const std::string& model = "") {
    return run("qvx-search", std::move(args), project, model);
  }
  std::string model4() const { return (h.root() / "model4").string(); }

  // The desktop program's ingest worker, as it starts (real extractor, the
  // model found by QVX_MODEL_DIR): runs one job, then stops as the program
  // does when it quits.
  void worker_job(IngestJobKind kind, const std::string& file = {}) {
    // The harness keeps the events of earlier jobs, so a second call in one test must wait for one
    // more than there already were, not for the first.
    const size_t before = h.events_named("index-updated").size();
    {
      // The inner scope releases the lock before the wait below; it covers only the exchange of
      // the sender and the sending of the job.
      std::lock_guard<std::mutex> lock(h.app().state<qvx_index::IngestSender>().mu);
      h.app().state<qvx_index::IngestSender>().send = qvx_index::start_ingest_worker(h.app());
      ASSERT_TRUE(h.app().state<qvx_index::IngestSender>().send(qvx_index::IngestJob{kind, ws, project, file}));
    }
    // Polls for at most 30 seconds (1500 times 20 ms), enough for the worker to load the model and
    // run a whole rebuild.
    for (int i = 0; i < 1500 && h.events_named("index-updated").size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(h.events_named("index-updated").size(), before);
    std::lock_guard<std::mutex> lock(h.app().state<qvx_index::IngestSender>().mu);
    // With the sender cleared, the next call starts a new worker, which loads its model afresh and
    // must cope with what the earlier one left in the index.
    h.app().state<qvx_index::IngestSender>().send = nullptr;
  }
  // Returns null when the database cannot be opened, so callers check the result before they use
  // it. They keep it in a short scope, which closes the connection before another program works on
  // the same file.
  qvx_index::Conn open() {
    auto db = qvx_index::open_db(qvx_index::project_index_db(project));
    EXPECT_TRUE(db.ok()) << db.error();
    return db.ok() ? std::move(*db) : nullptr;
  }

  Harness h;
  stdfs::path ws, project;
};

// The messages are spelled out in full here, so that any change of wording or of the final line
// feed in a tool fails a test.
const char* const kSearchUsage =
    "usage: qvx-search [--project <dir> | --db <path>] \"<query>\" [--k N] [--mode keyword|semantic|hybrid] "
    "[--scope <section>] [--type <t>] [--state <s>] [--include-archived] [--json]\n"
    "(default: --project . \u2014 the central index of the current project)\n";
const char* const kGraphUsage =
    "usage: qvx-graph [--project <dir> | --db <path>] <rel_path>\n"
    "(default: --project . \u2014 the central index of the current project)\n";
// The hit lies inside a link, so the highlight adds a third pair of brackets to the two of
// [[dom]]. The range starts at 102, where the Koty chunk ends.
const char* const kPsyDom =
    "\u2022 notes/koty.md \u2014 Psy\n  # Psy\nPies szczeka. Zobacz [[[dom]]] i [[nigdzie]].\n"
    "  [102..152] uuid=74d1940bd76086637de6753aff4de35c \u00a7Psy\n";
const char* const kHint = "hint: run `qvx-index --project .` from the project folder, then retry\n";

}  // namespace

TEST_F(CliTest, IndexFromInsideTheProjectThenSearchFindsTheSameDatabase) {
  Outcome r = index();
  EXPECT_EQ(r.code, 0) << r.err;
  // Five files: _project.md, three notes and one source. The archived note is indexed too; it is
  // left out only when searching.
  EXPECT_EQ(r.out, "indexed=5 unchanged=0 skipped=0 removed=0\n");
  EXPECT_EQ(r.err, "");
  // Where the desktop program looks for it.
  EXPECT_TRUE(stdfs::exists(qvx_index::project_index_db(project)));
  EXPECT_EQ(index().out, "indexed=0 unchanged=5 skipped=0 removed=0\n");

  // From another folder, by --project; the snippet's line feed is kept.
  Outcome s = run("qvx-search", {"--project", project.string(), "mruczy", "--mode", "keyword"}, h.root());
  EXPECT_EQ(s.code, 0) << s.err;
  // The uuid is compared literally, so it must come out the same each time the fixture is built,
  // and a change in how it is derived shows up here.
  EXPECT_EQ(s.out,
            "\u2022 notes/koty.md \u2014 Koty\n"
            "  # Koty\nKot [mruczy] na kanapie.\n"
            "  [71..102] uuid=b73bf5c07d48092a74523c2853c21f9c \u00a7Koty\n");
  EXPECT_EQ(s.err, "");
}

TEST_F(CliTest, KeywordOutputFiltersAndScope) {
  // Indexed without a model, so the cases that give no --mode get keyword results, although hybrid
  // is the default.
  ASSERT_EQ(index().code, 0);
  // The "dom" cases rest on one word found in two files: --type leaves dom.md, while --state and
  // --scope leave the Psy section of koty.md. The section name is the one filter value compared
  // with its case kept, hence no hit for "psy". Offsets count bytes: the chunk of dom.md has 26
  // letters and signs but spans 20..47, as "ą" takes two bytes. In the JSON, score is the hit's
  // place in the list, 0 and then 1.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // No heading and no section: the first line ends in the separator, no § part.
      {{"intro", "--mode", "kw"},
       "\u2022 sources/english.md \u2014 \n  [Intro] to the garden.\n  [0..22] uuid=21028d9b061b71381f530ec8539d653e\n"},
      {{"nothing-like-this"}, "(brak wynik\u00f3w)\n"},
      // The archived file only with --include-archived; --json quoting and null resource.
      {{"kot", "--json"},
       "[{\"rel_path\":\"notes/koty.md\",\"heading\":\"Koty\",\"snippet\":\"# Koty\\n[Kot] mruczy na kanapie.\","
       "\"score\":0,\"char_start\":71,\"char_end\":102,\"source_uuid\":\"b73bf5c07d48092a74523c2853c21f9c\","
       "\"section\":\"Koty\",\"resource\":\"https://example.org/koty\"}]\n"},
      {{"kot", "--include-archived", "--json"},
       "[{\"rel_path\":\"notes/koty.md\",\"heading\":\"Koty\",\"snippet\":\"# Koty\\n[Kot] mruczy na kanapie.\","
       "\"score\":0,\"char_start\":71,\"char_end\":102,\"source_uuid\":\"b73bf5c07d48092a74523c2853c21f9c\","
       "\"section\":\"Koty\",\"resource\":\"https://example.org/koty\"},"
       "{\"rel_path\":\"notes/stare.md\",\"heading\":\"Archiwum\",\"snippet\":\"# Archiwum\\nStary [kot] i pies.\","
       "\"score\":1,\"char_start\":35,\"char_end\":64,\"source_uuid\":\"8fe6b7c25222a549ed2302a6ab7b3b92\","
       "\"section\":\"Archiwum\",\"resource\":null}]\n"},
      // Filter values are lower-cased, then compared exactly.
      {{"dom", "--type", "TOPIC"},
       "\u2022 notes/dom.md \u2014 Dom\n  # [Dom]\n[Dom] stoi nad rzek\u0105.\n"
       "  [20..47] uuid=8867ebfdb8e84ac38d85399356829390 \u00a7Dom\n"},
      {{"dom", "--state", "Organized"}, kPsyDom},
      {{"dom", "--scope", "Psy"}, kPsyDom},
      {{"dom", "--scope", "psy"}, "(brak wynik\u00f3w)\n"},
  };
  // Failed checks do not stop the loop, so one run shows every case that broke, each named by its
  // first argument.
  for (const auto& c : cases) {
    Outcome r = search(c.args);
    EXPECT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliTest, SemanticAndHybridOnAGeneratedModel) {
  // The vectors are made while indexing, so the index run needs the model as much as the search
  // does.
  ASSERT_EQ(index(model4()).code, 0);
  // Expected second in both searches below. It has no full-text snippet, so the text is an excerpt
  // with line feeds turned into blanks and no brackets around hits.
  const std::string garden =
      "\u2022 sources/english.md \u2014 Garden\n  # Garden The garden has roses and a cat.\n"
      "  [22..63] uuid=f9102c0efa8e8a7375de57e60b770e6f \u00a7Garden\n";
  // No word of the query is in the text: the archived "kot" chunk lies second
  // nearest and is passed over, and chunks with no known word are near nothing.
  Outcome sem = search({"zwierzak", "--mode", "semantic", "--k", "2"}, model4());
  EXPECT_EQ(sem.code, 0) << sem.err;
  EXPECT_EQ(sem.out,
            "\u2022 notes/koty.md \u2014 Koty\n  # Koty Kot mruczy na kanapie.\n"
            "  [71..102] uuid=b73bf5c07d48092a74523c2853c21f9c \u00a7Koty\n" + garden);
  EXPECT_EQ(sem.err, "");
  // Both lists agree on the first hit (a full-text snippet); the second is vector-only (an excerpt).
  Outcome hyb = search({"kot", "--k", "2"}, model4());
  EXPECT_EQ(hyb.code, 0) << hyb.err;
  EXPECT_EQ(hyb.out,
            "\u2022 notes/koty.md \u2014 Koty\n  # Koty\n[Kot] mruczy na kanapie.\n"
            "  [71..102] uuid=b73bf5c07d48092a74523c2853c21f9c \u00a7Koty\n" + garden);
  EXPECT_EQ(hyb.err, "");
  // Without a model folder a semantic request quietly becomes a keyword search.
  Outcome plain = search({"--mode", "vec", "zwierzak"});
  EXPECT_EQ(plain.out, "(brak wynik\u00f3w)\n");
  EXPECT_EQ(plain.err, "");
}

TEST_F(CliTest, ModelProblemsDegradeWithAWarning) {
  // The folder exists but holds no model files, so the load fails after the folder itself was
  // found.
  stdfs::create_directories(h.root() / "empty-model");
  std::string broken = (h.root() / "empty-model").string();
  Outcome idx = index(broken);
  EXPECT_EQ(idx.code, 0);
  EXPECT_EQ(idx.out, "indexed=5 unchanged=0 skipped=0 removed=0\n");
  // Only the start and the end of the warning are compared; the loader's own reason stands between
  // them and may change its wording.
  EXPECT_TRUE(idx.err.starts_with("warning: embedder load failed (model2vec load " + broken)) << idx.err;
  EXPECT_TRUE(idx.err.ends_with(") \u2192 keyword-only index\n")) << idx.err;
  // Taken with no model set, this is the answer that both fallbacks below must repeat byte for
  // byte.
  const std::string keyword_out = search({"mruczy", "--mode", "keyword"}).out;
  ASSERT_TRUE(keyword_out.starts_with("\u2022 notes/koty.md"));
  Outcome kw = search({"mruczy"}, broken);
  EXPECT_EQ(kw.code, 0);
  EXPECT_EQ(kw.out, keyword_out);
  EXPECT_TRUE(kw.err.starts_with("warning: embedder load failed (model2vec load " + broken)) << kw.err;
  EXPECT_TRUE(kw.err.ends_with(") \u2192 keyword-only\n")) << kw.err;

  // Vectors of another size than the query's: hybrid falls back, semantic fails.
  ASSERT_EQ(index(model4()).code, 0);
  // The index now holds vectors of 4 numbers and this model gives the query 8, so the model loads
  // without trouble and the failure comes only when the nearest chunks are looked up.
  std::string model8 = (h.root() / "model8").string();
  Outcome hyb = search({"mruczy"}, model8);
  EXPECT_EQ(hyb.code, 0);
  EXPECT_EQ(hyb.out, keyword_out);
  EXPECT_TRUE(hyb.err.starts_with("[search] hybrid KNN failed (")) << hyb.err;
  EXPECT_TRUE(hyb.err.ends_with(") \u2192 BM25-only fallback\n")) << hyb.err;
  // A request for semantic search alone has no keyword half to fall back on, so here the same
  // mismatch ends with exit code 1 and no output.
  Outcome sem = search({"mruczy", "--mode", "sem"}, model8);
  EXPECT_EQ(sem.code, 1);
  EXPECT_EQ(sem.out, "");
  EXPECT_TRUE(sem.err.starts_with("search error: ")) << sem.err;
  // The first line feed is also the last character, so the message is exactly one line. On an
  // empty text both sides would be npos and agree, which is why the check of its beginning comes
  // first.
  EXPECT_EQ(sem.err.find('\n'), sem.err.size() - 1);
}

TEST_F(CliTest, ArgumentRules) {
  ASSERT_EQ(index().code, 0);
  // Number of hits in the JSON output, or -1 when the output is no JSON array. The last argument
  // of parse turns exceptions off, so human output gives a discarded value instead of ending the
  // test.
  auto count = [&](std::vector<std::string> args) {
    Outcome r = search(args);
    EXPECT_EQ(r.code, 0) << r.err;
    auto v = json::parse(r.out, nullptr, false);
    return v.is_array() ? static_cast<int>(v.size()) : -1;
  };
  const std::vector<std::string> two = {"--include-archived", "--json"};  // "kot" has two hits then
  // Puts the two flags after the tested arguments, so the count also shows that the parser goes on
  // correctly behind an odd --k value.
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.end(), two.begin(), two.end());
    return a;
  };
  EXPECT_EQ(count(with({"kot"})), 2);
  EXPECT_EQ(count(with({"--k", "1", "kot"})), 1);
  EXPECT_EQ(count(with({"--k", "+1", "kot"})), 1);
  EXPECT_EQ(count(with({"--k", "abc", "kot"})), 2);   // not a count: 8, and abc is consumed
  // The value is neither taken as a limit nor read as an option, and the query after it is still
  // found.
  EXPECT_EQ(count(with({"--k", "-1", "kot"})), 2);
  EXPECT_EQ(count(with({"--k", "99999999999999999999999", "kot"})), 2);  // capped, not refused
  EXPECT_EQ(count(with({"kot", "zzz", "--k", "1"})), 1);  // zzz is ignored
  // Written without with(), which would put --include-archived right behind --k and so make it the
  // value.
  EXPECT_EQ(count({"--include-archived", "kot", "--json", "--k"}), 2);  // --k last: no value
  // --mode consumes --json, so the output is human.
  Outcome r = search({"--mode", "--json", "mruczy"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("\u2022 notes/koty.md"));
}

TEST_F(CliTest, ErrorsGoToStandardErrorWithTheirExitCodes) {
  // The project has a good index, so each error below comes from the arguments or the path in its
  // case.
  ASSERT_EQ(index().code, 0);
  Harness::write(h.root() / "not-a-db", "plain text, not SQLite");
  // Even the folder of this file is missing; the tool must report that and not create a database
  // there.
  const std::string missing_db = (h.root() / "none" / "knowledge.db").string();
  const std::string nowhere = (h.root() / "nowhere").string();
  const std::string elsewhere = (h.root() / "elsewhere").string();
  // This folder exists but was never indexed, unlike "nowhere", which does not exist. The first
  // gives a database error with a hint (1), the second a project error (2).
  stdfs::create_directories(elsewhere);
  // Exit code 2 stands for a call that cannot be carried out as given, 1 for a database that is
  // missing or unreadable. Where both --project and --db are wrong, the project is reported, so it
  // is checked first. An option takes the next argument whatever it looks like, so "--project
  // --json" names a folder called --json.
  struct Case {
    std::string program;
    std::vector<std::string> args;
    // The cases pass a path here; it converts to std::string by itself because native paths are
    // made of char on POSIX.
    std::string cwd;
    int code;
    std::string err;
  } cases[] = {
      {"qvx-search", {}, project, 2, kSearchUsage},
      {"qvx-search", {"   "}, project, 2, kSearchUsage},
      {"qvx-search", {"--k", "foo"}, project, 2, kSearchUsage},
      {"qvx-search", {"--project", "--json", "kot"}, project, 2, "project dir not found: --json\n"},
      {"qvx-search", {"--project", nowhere, "--db", missing_db, "kot"}, project, 2, "project dir not found: " + nowhere + "\n"},
      {"qvx-search", {"--db", missing_db, "kot"}, project, 1, "db error: index db not found: " + missing_db + "\n" + kHint},
      {"qvx-search", {"kot"}, elsewhere, 1,
       "db error: index db not found: " + qvx_index::project_index_db(elsewhere).string() + "\n" + kHint},
      {"qvx-search", {"--db", (h.root() / "not-a-db").string(), "kot"}, project, 1, "search error: file is not a database\n"},
      {"qvx-graph", {}, project, 2, kGraphUsage},
      {"qvx-graph", {"--verbose"}, project, 2, kGraphUsage},
      {"qvx-graph", {"--project", nowhere, "a.md"}, project, 2, "project dir not found: " + nowhere + "\n"},
      {"qvx-graph", {"--db", missing_db, "a.md"}, project, 1, "db error: index db not found: " + missing_db + "\n" + kHint},
      {"qvx-index", {}, project, 2, "usage: qvx-index --project <dir>\n"},
      {"qvx-index", {"--project"}, project, 2, "usage: qvx-index --project <dir>\n"},
      {"qvx-index", {"--project", nowhere}, project, 2, "project dir not found: " + nowhere + "\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.program, c.args, c.cwd);
    // Some cases have no arguments at all, so the first one is read only if it is there.
    std::string what = c.program + " " + (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.out, "") << what;
  }
}

TEST_F(CliTest, GraphListsOutgoingThenIncomingEdges) {
  ASSERT_EQ(index().code, 0);
  // Each line holds relation, direction, path and title, split by tabs. A link to no file keeps
  // its line with an empty path and the link's own text as title. The second case shows that the
  // unknown option and the second path are passed over, the third that a file without edges gives
  // empty output and still code 0.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"notes/koty.md"}, "related_to\tout\tnotes/dom.md\ttopic notes/dom.md\nrelated_to\tout\t\tnigdzie\n"},
      {{"--verbose", "notes/dom.md", "ignored.md"}, "related_to\tin\tnotes/koty.md\tnote notes/koty.md\n"},
      {{"--db", qvx_index::project_index_db(project).string(), "sources/english.md"}, ""},
  };
  for (const auto& c : cases) {
    Outcome r = run("qvx-graph", c.args, project);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}


namespace {

// Every vector of the index by chunk id, as stored.
std::map<int64_t, std::string> stored_vectors(qvx_index::Db& db) {
  std::map<int64_t, std::string> out;
  // The blobs are read as hex text, so a failed comparison prints something readable.
  auto st = db.prepare("SELECT rowid, hex(embedding) FROM chunks_vec");
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
  if (!st.ok()) return out;
  EXPECT_TRUE(st->each([&] { out[st->int64(0)] = st->text(1); }).ok());
  return out;
}

int64_t count_chunks(qvx_index::Db& db) {
  // Gives -1 on failure, which no number of stored vectors can equal, so the comparisons in the
  // test below fail too.
  auto st = db.prepare("SELECT COUNT(*) FROM chunks");
  return st.ok() && *st->step() ? st->int64(0) : -1;
}

}  // namespace

TEST_F(CliTest, TheDesktopWorkerAndQvxIndexTakeTurnsOnOneIndex) {
  // The worker runs inside this process and reads the variable here; the tools started by run()
  // get theirs from its argument.
  ASSERT_EQ(::setenv("QVX_MODEL_DIR", model4().c_str(), 1), 0);  // restored by the harness
  worker_job(IngestJobKind::Rebuild);
  std::map<int64_t, std::string> first;
  int64_t marked = 0;
  {
    auto db = open();
    ASSERT_TRUE(db);
    first = stored_vectors(*db);
    ASSERT_FALSE(first.empty());
    // As many vectors as chunks: the rebuild left no chunk without one.
    EXPECT_EQ(static_cast<int64_t>(first.size()), count_chunks(*db));
    EXPECT_EQ(qvx_index::meta_get(*db, "embed_model_id"), "potion-multilingual-128M");
    // One vector no embedding gives: a tool that embeds it again, having
    // taken the index for another model's, puts the model's vector back.
    auto st = db->prepare("SELECT id FROM chunks WHERE rel_path='sources/english.md' ORDER BY ord LIMIT 1");
    ASSERT_TRUE(st.ok() && *st->step());
    // The Intro chunk, whose only known word is "garden". The model gives it 0 0 0 1, so 0.5 in
    // all four places cannot come from embedding it again.
    marked = st->int64(0);
    ASSERT_TRUE(db->exec("DELETE FROM chunks_vec WHERE rowid=" + std::to_string(marked)).ok());
    ASSERT_TRUE(qvx_index::insert_vec(*db, marked, {0.5f, 0.5f, 0.5f, 0.5f}).ok());
    // Read again after the change, so the later comparisons include the marked vector.
    first = stored_vectors(*db);
  }

  Outcome r = index(model4());
  EXPECT_EQ(r.code, 0) << r.err;
  // The map the worker wrote after its rebuild is new to qvx-index, and
  // stays out of the index.
  EXPECT_EQ(r.out, "indexed=0 unchanged=5 skipped=1 removed=0\n");
  EXPECT_EQ(r.err, "");
  {
    auto db = open();
    ASSERT_TRUE(db);
    // Equal ids and equal vectors: the run neither embedded anything again nor replaced a chunk by
    // a new one with another id.
    EXPECT_EQ(stored_vectors(*db), first);
  }

  // The program starts again and a file changes: only its new chunk is
  // embedded, every other vector stays where it was.
  Harness::write(project / "notes" / "dom.md", "---\ntype: topic\n---\n# Dom\nDom stoi nad rzek\u0105.\n\n# Ogr\u00f3d\nRoses.\n");
  worker_job(IngestJobKind::Upsert, "notes/dom.md");
  {
    auto db = open();
    ASSERT_TRUE(db);
    auto now = stored_vectors(*db);
    // The sizes are compared before the loop below, since now[id] adds an empty entry for an id
    // that is gone. That empty text then differs from the stored vector and fails the check.
    EXPECT_EQ(static_cast<int64_t>(now.size()), count_chunks(*db));
    EXPECT_EQ(now.size(), first.size() + 1);
    for (const auto& [id, v] : first) EXPECT_EQ(now[id], v) << id;
    EXPECT_EQ(qvx_index::meta_get(*db, "embed_needs_reembed"), "0");
  }

  // The agents' search finds by vector what the desktop wrote.
  Outcome sem = search({"roses", "--mode", "semantic", "--k", "1"}, model4());
  EXPECT_EQ(sem.code, 0) << sem.err;
  EXPECT_TRUE(sem.out.starts_with("\u2022 notes/dom.md \u2014 Ogr\u00f3d\n")) << sem.out;
  EXPECT_EQ(sem.err, "");
}

TEST_F(CliTest, QvxIndexNamesTheFilesThatFailedAndDoesNotReportSuccess) {
  // The status command answers only for paths inside the configured workspace, so the fixture's
  // folder must be made the workspace first.
  ASSERT_TRUE(h.update_config([&](AppConfig& c) { c.workspace_root = ws; }).ok());
  // The bytes c5 82 are a valid letter, while ff can stand nowhere in UTF-8, so the file fails on
  // that one byte.
  Harness::write(project / "notes" / "bad.txt", std::string("z\xc5\x82y bajt \xff\n"));
  const std::string failed = "index error: notes/bad.txt: stream did not contain valid UTF-8\n";
  Outcome r = index();
  // The other five files are indexed all the same; the exit code tells that the run was not
  // complete.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "indexed=5 unchanged=0 skipped=0 removed=0 errors=1\n");
  EXPECT_EQ(r.err, failed);

  // The status shows the file among the skipped ones, with why.
  auto s = h.ok("index_status", {{"project", project.string()}});
  EXPECT_EQ(s["indexed"], 5);
  EXPECT_EQ(s["skipped"], 1);
  // Looked up by path, so the check does not depend on where the file stands in the list.
  ordered_json bad;
  for (const auto& f : s["files"])
    if (f["rel_path"] == "notes/bad.txt") bad = f;
  EXPECT_EQ(bad, ordered_json::parse(R"({"chunks":0,"reason":"stream did not contain valid UTF-8",)"
                                     R"("rel_path":"notes/bad.txt","status":"skipped"})"));

  // Each run tries it again and says so again, until it is mended.
  r = index();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "indexed=0 unchanged=5 skipped=0 removed=0 errors=1\n");
  EXPECT_EQ(r.err, failed);
  // The same text without the bad byte: the file now counts as newly indexed and the exit code
  // returns to 0.
  Harness::write(project / "notes" / "bad.txt", "z\xc5\x82y bajt\n");
  r = index();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "indexed=1 unchanged=5 skipped=0 removed=0\n");
  EXPECT_EQ(r.err, "");
  s = h.ok("index_status", {{"project", project.string()}});
  EXPECT_EQ(s["indexed"], 6);
  EXPECT_EQ(s["skipped"], 0);
}

}  // namespace qvx

namespace qvx {

// A rebuild killed (SIGKILL, the whole process group) at seeded moments:
// the next run completes it, a further run finds nothing to do, and the
// index answers with the files as they are now, never with a half-written
// state.
TEST_F(CliTest, ARebuildKilledAtAnyMomentIsCompletedByTheNextRun) {
  constexpr int kNotes = 200;
  // The five files of the fixture and the bulk notes; zmienna.md comes on top, so a complete index
  // has 206 files.
  const int total = kNotes + 5;
  // The fixed seed gives the same series of delays on each run, and the delay is named in the
  // messages, so a failure can be repeated.
  testing::fuzz::Rng rng(43);
  int interrupted = 0;
  for (int round = 0; round < 6; ++round) {
    const std::string word = "slowo" + std::to_string(round);
    Harness::write(project / "notes" / "zmienna.md", "# Zmienna\n" + word + "\n");
    // The bulk notes hold the word with an "x" behind it, a different word to the search.
    // Otherwise 200 more hits could push zmienna.md out of the short result list.
    for (int i = 0; i < kNotes; ++i)  // every round rebuilds them all
      Harness::write(project / "bulk" / ("n" + std::to_string(i) + ".md"),
                     "# Notatka " + std::to_string(i) + "\n" + std::string(2000, 'a') + " " + word + "x\n");
    auto env = process::current_env();
    env.erase("QVX_MODEL_DIR");
    const int kill_after_ms = 5 + static_cast<int>(rng.below(80));
    // Started directly and not through run(), whose timeout is fixed at 60 seconds; here the
    // timeout is what kills the program.
    auto killed = process::run({.argv = {std::string(qvx::testing::binary_dir()) + "/qvx-index", "--project", "."},
                                .env = env,
                                .cwd = project.string(),
                                .timeout_ms = kill_after_ms});
    ASSERT_TRUE(killed.ok());
    // Adds 1 if the timeout struck. A quick run may finish first, and the checks below hold for
    // that round as well.
    interrupted += killed->timed_out;
    const std::string where = "killed after " + std::to_string(kill_after_ms) + " ms";
    // Its counts are not compared, as they depend on how far the killed run got; only the next run
    // has a fixed answer, all 206 files unchanged.
    Outcome done = index();
    ASSERT_EQ(done.code, 0) << where << ": " << done.err;
    Outcome again = index();
    EXPECT_EQ(again.out, "indexed=0 unchanged=" + std::to_string(total + 1) + " skipped=0 removed=0\n") << where;
    Outcome found = search({word, "--mode", "keyword"});
    EXPECT_EQ(found.code, 0) << where << ": " << found.err;
    EXPECT_NE(found.out.find("notes/zmienna.md"), std::string::npos) << where << ": " << found.out;
    // From the second round on, the word of the round before must be gone from the index, or old
    // text would have outlived the rewritten file.
    if (round > 0) {
      Outcome stale = search({"slowo" + std::to_string(round - 1), "--mode", "keyword"});
      EXPECT_EQ(stale.out.find("notes/zmienna.md"), std::string::npos) << where << ": " << stale.out;
    }
  }
  // Only recorded in the test report and not checked, because how many runs are cut short depends
  // on the speed of the machine.
  RecordProperty("rebuilds_interrupted", interrupted);
}

}  // namespace qvx

