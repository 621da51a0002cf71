// Every reader of files someone else writes, fed seeded mutations of real
// files through its real entry point: no crash or sanitizer report, no
// hang, a clean error or a sound result, and a command that only reads
// leaves its input as it was. QVX_FUZZ_COUNT raises the number of inputs
// per family for a long run (support/mutate.h).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "workspace/activity.h"
#include "agent/codex.h"
#include "agent/transcript.h"
#include "config.h"
#include "convention/convention.h"
#include "curation/pending.h"
#include "curation/state.h"
#include "convention/cards.h"
#include "knowledge/collections.h"
#include "agent/transcript_digest.h"
#include "memory/proposals.h"
#include "platform/shell_env.h"
#include "qvx_index/embed.h"
#include "qvx_index/extract.h"
#include "qvx_index/safetensors.h"
#include "qvx_index/tokenizer.h"
#include "qvx_index/tokenizer_fixture.h"
#include "support/env.h"
#include "support/harness.h"
#include "support/mutate.h"
#include "support/tree.h"
#include "sync/records.h"
#include "sync/vemble/records.h"
#include "util/fs.h"
#include "util/fs_read.h"
#include "util/json.h"
#include "util/process.h"
#include "util/text.h"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;
namespace fuzz = testing::fuzz;
using testing::Harness;

const std::string kSid = "11111111-2222-3333-4444-555555555555";

// What a reader must leave as it found it: the bytes, the inode, the time
// of the last change.
struct Stamp {
  std::string bytes;
  ino_t ino = 0;
  struct timespec mtime {};
  static Stamp of(const stdfs::path& p) {
    Stamp s;
    s.bytes = Harness::read(p);
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) s.ino = st.st_ino, s.mtime = st.st_mtim;
    return s;
  }
  bool operator==(const Stamp& o) const {
    return bytes == o.bytes && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// Writes the input, runs the read-only commands, and checks that each one
// answered (a value or a non-empty error) and the file stayed as it was.
void commands_leave_file(Harness& h, const stdfs::path& file, const std::string& input,
                         const std::vector<std::pair<std::string, json>>& calls) {
  Harness::write(file, input);
  const Stamp before = Stamp::of(file);
  for (const auto& [name, args] : calls) {
    CommandResult r = h.call(name, args);
    if (r.ok) {
      // The value can be sent to the page; an answer written as text reads back.
      const std::string reply = reply_text(r);
      if (!r.text.empty()) EXPECT_TRUE(jsonx::parse(reply).ok()) << name << ": " << r.text;
    } else {
      EXPECT_FALSE(r.error.empty()) << name;
    }
  }
  EXPECT_TRUE(Stamp::of(file) == before) << file << " changed by a read";
}

std::string lines(std::initializer_list<std::string> ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

std::vector<std::string> golden(const char* dir) {
  return fuzz::files_under(std::string(testing::source_dir()) + "/tests/" + dir);
}

}  // namespace

TEST(FuzzReaders, ClaudeTranscripts) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  const stdfs::path cwd = ws / "Alpha";
  stdfs::create_directories(cwd);
  const std::string c = jsonx::compact(json(cwd.string()));
  const std::vector<std::string> corpus = {
      lines({R"({"type":"summary","summary":"Plan","leafUuid":"u1"})",
             R"({"type":"user","cwd":)" + c + R"(,"sessionId":")" + kSid +
                 R"(","message":{"role":"user","content":"Zrób plan kwartalny"},"uuid":"u2","timestamp":"2025-06-01T10:00:00Z"})",
             R"({"type":"assistant","cwd":)" + c +
                 R"(,"message":{"role":"assistant","content":[{"type":"text","text":"Dobrze."},{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/x"}}]}})",
             R"({"type":"user","isMeta":true,"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})",
             R"({"type":"assistant","isSidechain":true,"message":{"role":"assistant","content":[{"type":"text","text":"boczna"}]}})"}),
      lines({R"({"type":"user","cwd":)" + c + R"(,"message":{"role":"user","content":"żółć 🚀"}})"}),
  };
  const stdfs::path file = h.home() / ".claude" / "projects" / "-ws-Alpha" / (kSid + ".jsonl");
  fuzz::run("claude-transcript", corpus, 150, [&](const std::string& in, uint64_t) {
    commands_leave_file(h, file, in,
                        {{"transcript_last", {{"id", kSid}}},
                         {"last_session", {{"cwd", cwd.string()}}},
                         {"session_context", {{"cwd", cwd.string()}}}});
    // The digest's reader of the same lines.
    std::vector<std::string> all;
    (void)fs::read_lines(file, [&](std::string& l) { return all.push_back(l), true; });
    (void)agent::build_digest(all);
  });
}

TEST(FuzzReaders, CodexSessions) {
  Harness h;
  const stdfs::path home = h.root() / "codex-home";
  ::setenv("CODEX_HOME", home.c_str(), 1);  // the harness restores it
  const stdfs::path cwd = h.make_workspace() / "Alpha";
  stdfs::create_directories(cwd);
  const std::string c = jsonx::compact(json(cwd.string()));
  const std::vector<std::string> corpus = {lines({
      R"({"timestamp":"2025-12-14T10:20:30.123Z","type":"session_meta","payload":{"id":"0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","cwd":)" + c + R"(,"originator":"codex_cli_rs"}})",
      R"({"type":"turn_context","payload":{"cwd":)" + c + R"(,"model":"gpt-5"}})",
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Popraw testy"}]}})",
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Gotowe."}]}})",
      R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}","call_id":"c1"}})",
      R"({"type":"event_msg","payload":{"type":"token_count","info":null}})",
  })};
  const stdfs::path file =
      home / "sessions" / "2025" / "12" / "14" / "rollout-2025-12-14T10-20-30-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
  fuzz::run("codex-session", corpus, 150, [&](const std::string& in, uint64_t) {
    Harness::write(file, in);
    const Stamp before = Stamp::of(file);
    (void)agent::recent_sessions(home / "sessions", {cwd}, std::chrono::hours(24 * 365 * 100));
    std::vector<std::string> converted;
    (void)fs::read_lines(file, [&](std::string& l) {
      if (auto line = agent::to_claude_line(l)) {
        EXPECT_TRUE(jsonx::parse(*line).ok()) << *line;  // a converted line is a line the readers take
        converted.push_back(*line);
      }
      return true;
    });
    (void)agent::build_digest(converted);
    (void)h.call("session_context", {{"cwd", cwd.string()}});
    EXPECT_TRUE(Stamp::of(file) == before);
  });
}

TEST(FuzzReaders, FrontMatterAndBoards) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  const stdfs::path p = h.make_project(ws, "Alpha", "active", "");
  std::vector<std::string> front = golden("knowledge_pages/golden");
  for (auto& g : golden("sync/golden")) front.push_back(g);
  front.push_back("---\ntitle: Alpha\nstatus: active\ntype: project\nlead: \"Anna Nowak\"\nmodified: 2025-06-01\n"
                  "milestones:\n  - 2025-07-01 Wersja beta\n  - \"2025-08-15: Premiera\"\ntags: [a, b]\n---\n\n# Alpha\n");
  fuzz::run("front-matter", front, 200, [&](const std::string& in, uint64_t) {
    if (auto fm = convention::parse_frontmatter(in)) (void)fm;
    commands_leave_file(h, p / "_project.md", in,
                        {{"project_detail", {{"path", p.string()}}}, {"workspace_folders", {}}, {"daily_overview", {}}});
  });

  const std::vector<std::string> boards = {
      "## Do zrobienia\n- [ ] Plan kwartalny → [[deliverables/plan]]\n- [ ] Budżet\n\n## W toku\n- [ ] Raport\n  - "
      "podpunkt\n\n## Zrobione\n- [x] Start (2025-06-01)\n",
      "# Zadania\n\n## To do\n- [ ] a\n* [ ] b\n\n## Done\n- [X] c\n",
  };
  fuzz::run("task-board", boards, 200, [&](const std::string& in, uint64_t) {
    auto tasks = convention::parse_tasks(in);
    (void)convention::to_json(tasks);
    commands_leave_file(h, p / "TASKS.md", in, {{"read_tasks", {{"path", p.string()}}}, {"all_tasks", {}}});
  });
}

TEST(FuzzReaders, FactCards) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  const stdfs::path p = h.make_project(ws, "Alpha");
  std::vector<std::string> corpus = golden("sync/golden");
  corpus.push_back("---\ntype: fact\nstatus: active\ncaptured: 2025-06-01\nauthor: Anna Nowak\nsource: sesja\n---\n\n"
                   "Faktury zwracamy w ciągu 14 dni.\n");
  corpus.push_back("---\ntype: decision\ncaptured: \"2025-06-01T10:00:00Z\"\n---\n# Decyzja\n\nUżywamy SQLite.\n");
  fuzz::run("fact-card", corpus, 200, [&](const std::string& in, uint64_t) {
    (void)convention::fact_statement(in);
    (void)knowledge::parse_card_meta(in, "knowledge/fakt.md");
    commands_leave_file(h, p / "knowledge" / "fakt.md", in, {{"desktop_facts_overview", {}}, {"daily_overview", {}}});
    commands_leave_file(h, p / ".quorvance" / "knowledge" / "prywatny.md", in,
                        {{"agent_knowledge", {{"project", "Alpha"}}}, {"project_knowledge_news", {{"project", "Alpha"}}}});
  });
}

TEST(FuzzReaders, WorkspaceStateFiles) {
  Harness h;
  const stdfs::path ws = h.make_workspace();
  h.make_project(ws, "Alpha");

  memory::JournalProposal jp;
  jp.session_id = kSid;
  jp.project = "Alpha";
  jp.date = "2025-06-01";
  jp.title = "Schemat bazy";
  jp.topics = {"db"};
  jp.decisions = {"SQLite"};
  jp.body = "Ustaliliśmy schemat.";
  fuzz::run("memory-proposal", {jsonx::pretty(memory::to_json(jp))}, 150, [&](const std::string& in, uint64_t) {
    commands_leave_file(h, memory::pending_path(ws, kSid), in, {{"list_memory_proposals", {}}, {"inbox_counts", {}}});
  });

  const auto dp = testing::pending_proposal("d-1", 1'750'000'000, "Alpha");
  fuzz::run("digest-proposal", {curation::proposal_pretty(dp)}, 150, [&](const std::string& in, uint64_t) {
    commands_leave_file(h, curation::pending_dir(ws) / "d-1.json", in,
                        {{"list_digest_proposals", {}}, {"session_review_peek", {}}, {"inbox_counts", {}}});
  });

  const std::vector<std::string> pools = {jsonx::compact(json::array({{{"sid", kSid}, {"transcript", "/t/a.jsonl"}}})),
                                          jsonx::compact(json{{std::string("Alpha") + '\0' + kSid, 1024}, {kSid, 7}})};
  fuzz::run("pool-and-ledger", pools, 200, [&](const std::string& in, uint64_t) {
    Harness::write(curation::pool_path(ws, "Alpha"), in);
    Harness::write(curation::ledger_path(ws), in);
    (void)curation::pool_read(ws, "Alpha");
    (void)curation::ledger_offset(ws, "Alpha", kSid);
  });

  activity::log(h.app(), activity::New{"file_status", "doc.md", std::string("Alpha"), std::string("Alpha/doc.md"),
                                        std::string("done"), std::nullopt});
  const stdfs::path log = ws / ".quorvance" / "activity.jsonl";
  fuzz::run("activity", {Harness::read(log) + Harness::read(log)}, 150, [&](const std::string& in, uint64_t) {
    commands_leave_file(h, log, in, {{"activity_list", {{"limit", 50}}}});
  });

  const std::string roots = jsonx::pretty(
      json{{"version", 1}, {"roots", json::array({{{"path", (h.root() / "code").string()}, {"project", "Alpha"}}})}});
  fuzz::run("linked-roots", {roots}, 150, [&](const std::string& in, uint64_t) {
    commands_leave_file(h, ws / ".quorvance" / "linked-roots.json", in, {{"list_linked_roots", {}}});
  });
}

TEST(FuzzReaders, Settings) {
  Harness h;
  h.make_workspace();
  auto good = h.ok("get_config");
  good["background_analysis"] = "agent";
  const std::vector<std::string> corpus = {jsonx::pretty(good), jsonx::compact(good)};
  fuzz::run("settings", corpus, 200, [&](const std::string& in, uint64_t) {
    Harness::write(h.config_file(), in);
    const Stamp before = Stamp::of(h.config_file());
    // A damaged file gives the defaults; never a failure.
    auto c = h.call("get_config");
    EXPECT_TRUE(c.ok) << c.error;
    EXPECT_TRUE(Stamp::of(h.config_file()) == before);
  });
}

TEST(FuzzReaders, PortalAnswers) {
  std::vector<std::string> corpus = golden("knowledge_pages/golden");
  corpus.push_back(R"({"teams":[{"id":1,"name":"Zespół","slug":"t","collections":[{"id":2,"name":"C","callbackId":"cb","cardCount":3,"lastModified":"2025-06-01T10:00:00Z"}]}]})");
  corpus.push_back(R"({"cards":[{"knowledgeId":"k","title":"t","knowledgeType":"fact","statement":"s","importanceScore":1,"confidenceScore":0.5,"governed":true,"entities":[{"name":"ACME","type":"org"}],"pageNumbers":[1,2],"queryableAs":["q"],"updatedAt":"u","createdAt":"c"}],"collection":{"id":1,"name":"C","callbackId":"cb"},"pagination":{"page":1,"limit":500,"totalCount":1,"hasNextPage":false}})");
  corpus.push_back(R"({"answer":"Tak.","sources":[{"knowledgeId":"k","title":"t","score":0.9}],"confidence":0.7})");
  corpus.push_back(R"({"files":[{"path":"plan.md","hash":"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262","size":12,"version":3}],"projectVersion":7})");
  corpus.push_back(R"({"ok":true,"version":4,"hash":"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"})");
  corpus.push_back(R"({"projects":[{"id":5,"name":"Alpha","role":"owner"}]})");
  fuzz::run("portal-answer", corpus, 300, [&](const std::string& in, uint64_t) {
    (void)sync::read_manifest(in);
    (void)sync::read_cards(in);
    (void)sync::read_ask(in);
    (void)sync::read_desktop_ask(in);
    (void)sync::read_facts(in);
    (void)sync::vemble::read_manifest_resp(in);
    (void)sync::vemble::read_confirm_ok(in);
    (void)sync::vemble::read_conflict(in);
    (void)sync::vemble::read_create_project(in);
    (void)sync::vemble::read_remote_projects(in);
  });
}

TEST(FuzzReaders, Tokenizer) {
  fuzz::run("tokenizer", {wordpiece_json().dump(), wordpiece_json().dump(2)}, 300, [&](const std::string& in, uint64_t) {
    auto tok = qvx_index::Tokenizer::parse(in);
    if (!tok.ok()) {
      EXPECT_FALSE(tok.error().empty());
      return;
    }
    const size_t vocab = (*tok)->vocab_size();
    for (uint32_t id : (*tok)->encode("Hello, unaffable world! 中 żółć"))
      EXPECT_LT(id, vocab) << "a token id outside the vocabulary";
  });
}

TEST(FuzzReaders, ModelFolder) {
  testing::TempDir t;
  const stdfs::path model = t.path() / "model";
  const std::string config = R"({"model_type":"model2vec","architectures":["StaticModel"],"normalize":true,"hidden_dim":4,"apply_pca":4,"apply_zipf":true})";
  std::string rows;
  for (int i = 0; i < 10 * 4; ++i) {
    float f = static_cast<float>(i) / 7.0f;
    rows.append(reinterpret_cast<const char*>(&f), 4);
  }
  const stdfs::path good = t.path() / "good.safetensors";
  ASSERT_TRUE(qvx_index::write_safetensors(good, {{"embeddings", qvx_index::Dtype::F32, {10, 4}, rows}}).ok());
  const std::string weights = Harness::read(good);
  auto reset = [&] {
    Harness::write(model / "config.json", config);
    Harness::write(model / "tokenizer.json", wordpiece_json().dump());
    Harness::write(model / "model.safetensors", weights);
  };
  auto load_and_embed = [&] {
    auto m = qvx_index::Model2VecEmbedder::load(model, std::nullopt);
    if (!m.ok()) {
      EXPECT_FALSE(m.error().empty());
      return;
    }
    auto v = (*m)->embed({"hello world", "żółć"});
    ASSERT_TRUE(v.ok()) << v.error();
    for (const auto& one : *v) EXPECT_EQ(one.size(), (*m)->dim());
  };

  fuzz::run("safetensors", {weights}, 300, [&](const std::string& in, uint64_t) {
    reset();
    Harness::write(model / "model.safetensors", in);
    if (auto f = qvx_index::SafetensorsFile::open(model / "model.safetensors"); f.ok()) {
      for (const auto& [name, tv] : (*f)->tensors()) {
        // The byte count the header gives must be the shape's, without wrapping.
        unsigned __int128 n = qvx_index::dtype_size(tv.dtype);
        for (uint64_t d : tv.shape) n = n * d > (static_cast<unsigned __int128>(1) << 64) ? (static_cast<unsigned __int128>(1) << 64) : n * d;
        EXPECT_EQ(n, static_cast<unsigned __int128>(tv.bytes)) << name;
        EXPECT_LE(tv.bytes, in.size()) << name;
      }
    }
    load_and_embed();
  });
  fuzz::run("model-config", {config}, 200, [&](const std::string& in, uint64_t) {
    reset();
    Harness::write(model / "config.json", in);
    load_and_embed();
  });
}

TEST(FuzzReaders, DocumentExtraction) {
  testing::TempDir t;
  const std::vector<std::string> corpus = {
      "---\nstatus: draft\n---\n# Raport kwartalny\n\nTreść **dokumentu** z [[linkiem]] i tabelą:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n",
      "<!doctype html><html><head><title>Strona</title><style>p{}</style><script>x()</script></head><body><h1>Tytuł</h1>"
      "<p>Akapit &amp; encja &#x17C; &nbsp;</p><!-- komentarz --></body></html>",
      "kolumna;druga\n1;\"dwa; trzy\"\n",
  };
  const qvx_index::FullExtractor extractor;
  fuzz::run("document", corpus, 200, [&](const std::string& in, uint64_t seed) {
    static const char* const kExt[] = {"md", "html", "txt", "csv"};
    const stdfs::path doc = t.path() / (std::string("dokument.") + kExt[seed % 4]);
    Harness::write(doc, in);
    const Stamp before = Stamp::of(doc);
    auto out = extractor.extract(doc);
    if (out.kind == qvx_index::ExtractOutcome::Kind::Text) {
      EXPECT_TRUE(text::is_valid_utf8(out.value));
    }
    EXPECT_TRUE(Stamp::of(doc) == before);
  });
}

namespace {

// A PDF of the given objects (object 1 the catalogue), its
// cross-reference offsets right.
std::string pdf_of(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objects.size(); ++i) {
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t a : at) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", a);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string stream_of(const std::string& dict, const std::string& data) {
  return "<< " + (dict.empty() ? "" : dict + " ") + "/Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page PDF with a text layer: the line in 12-point Helvetica at
// `at` on a letter page, or in a page the size of `media_box`.
std::string tiny_pdf(const std::string& line, const std::string& media_box = "0 0 612 792",
                     const std::string& at = "72 720") {
  return pdf_of({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box +
          "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      stream_of("", "BT /F1 12 Tf " + at + " Td (" + line + ") Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  });
}

}  // namespace

// PDF and office documents go to outside tools (pdftotext, pandoc): a
// damaged one gets a text, a skip or an error, within the tools' time
// limits, and is left as it was. Few cases a run: each starts a tool.
TEST(FuzzReaders, PdfAndOfficeDocuments) {
  testing::TempDir t;
  const auto pdftotext = platform::find_program("pdftotext");
  const auto pandoc = platform::find_program("pandoc");
  if (!pdftotext || !pandoc) GTEST_SKIP() << "pdftotext and pandoc are needed (scripts/setup installs them)";
  // The OCR fall-back's tools are left out: a page rendered and read by OCR
  // costs seconds, and its own tests cover it.
  const qvx_index::FullExtractor extractor([&](const std::string& name) -> std::optional<std::string> {
    if (name == "pdftotext") return pdftotext;
    if (name == "pandoc") return pandoc;
    return std::nullopt;
  });
  auto check = [&](const stdfs::path& doc, const std::string& in) {
    Harness::write(doc, in);
    const Stamp before = Stamp::of(doc);
    const auto out = extractor.extract(doc);
    switch (out.kind) {
      case qvx_index::ExtractOutcome::Kind::Text: EXPECT_TRUE(text::is_valid_utf8(out.value)); break;
      case qvx_index::ExtractOutcome::Kind::Skip:
      case qvx_index::ExtractOutcome::Kind::Error: EXPECT_FALSE(out.value.empty()); break;
    }
    EXPECT_TRUE(Stamp::of(doc) == before);
  };

  const std::string pdf = tiny_pdf("Raport kwartalny zespolu Alfa: tresc dokumentu do indeksu.");
  {  // the unmutated fixture reads, so the mutations start from a good file
    Harness::write(t.path() / "whole.pdf", pdf);
    const auto whole = extractor.extract(t.path() / "whole.pdf");
    ASSERT_EQ(whole.kind, qvx_index::ExtractOutcome::Kind::Text) << whole.value;
    EXPECT_NE(whole.value.find("Raport kwartalny"), std::string::npos);
  }
  fuzz::run("pdf", {pdf}, 4, [&](const std::string& in, uint64_t) { check(t.path() / "dokument.pdf", in); });

  Harness::write(t.path() / "src.md", "# Raport\n\nTreść **dokumentu** kwartalnego.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
  process::Spec made;
  made.argv = {*pandoc, (t.path() / "src.md").string(), "-o", (t.path() / "src.docx").string()};
  auto ran = process::run(made);
  ASSERT_TRUE(ran.ok() && ran->success());
  const std::string docx = Harness::read(t.path() / "src.docx");
  fuzz::run("docx", {docx}, 4, [&](const std::string& in, uint64_t) { check(t.path() / "dokument.docx", in); });
}

namespace {

// A picture in 1-bit rows (a set bit is white), as a scanner's PDF holds it.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::string rows;
};

// The page of `pdf` as pdftoppm renders it in grey at `dpi`, thresholded.
// Empty when the tool or the picture fails.
Bitmap render_bits(const std::string& pdftoppm, const stdfs::path& pdf, const stdfs::path& prefix, int dpi) {
  process::Spec s;
  s.argv = {pdftoppm, "-gray", "-r", std::to_string(dpi), "-singlefile", pdf.string(), prefix.string()};
  auto r = process::run(s);
  if (!r.ok() || !r->success()) return {};
  const std::string pgm = Harness::read(prefix.string() + ".pgm");
  // "P5", width, height, the largest value, each after white space, then
  // one white-space byte and a byte per pixel.
  size_t at = 2;
  int fields[3] = {};
  for (int& f : fields) {
    while (at < pgm.size() && std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
    auto [end, ec] = std::from_chars(pgm.data() + at, pgm.data() + pgm.size(), f);
    if (ec != std::errc()) return {};
    at = static_cast<size_t>(end - pgm.data());
  }
  ++at;
  Bitmap b{fields[0], fields[1], {}};
  const size_t stride = (static_cast<size_t>(b.width) + 7) / 8;
  if (pgm.compare(0, 2, "P5") != 0 || fields[2] != 255 || pgm.size() < at + size_t(b.width) * b.height) return {};
  b.rows.assign(stride * b.height, '\0');
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (static_cast<unsigned char>(pgm[at + size_t(y) * b.width + x]) >= 128)
        b.rows[y * stride + x / 8] = static_cast<char>(b.rows[y * stride + x / 8] | (0x80 >> (x % 8)));
  return b;
}

// An image-only PDF of `pages` pages, each the whole picture on a page of
// `width` x `height` points: what a scanner writes, with no text layer.
std::string scanned_pdf(const Bitmap& b, int width, int height, int pages) {
  const std::string box = "0 0 " + std::to_string(width) + " " + std::to_string(height);
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [" + box +
                           "] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >> >>";
  std::string kids = "3 0 R";
  for (int i = 1; i < pages; ++i) kids += " " + std::to_string(5 + i) + " 0 R";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
      page,
      stream_of("", "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im1 Do Q"),
      stream_of("/Type /XObject /Subtype /Image /Width " + std::to_string(b.width) + " /Height " +
                    std::to_string(b.height) + " /ColorSpace /DeviceGray /BitsPerComponent 1",
                b.rows),
  };
  for (int i = 1; i < pages; ++i) objects.push_back(page);
  return pdf_of(objects);
}

}  // namespace

// A PDF without a text layer goes through pdftoppm and tesseract. A
// damaged scan gets a text or one of the OCR skips, within the tools'
// limits; the file is left as it was, and no page image or work folder
// stays behind, also when tesseract fails or is killed. A real page costs
// about a second: the suite runs a few cases.
TEST(FuzzReaders, ScannedPdfThroughOcr) {
  testing::TempDir t;
  const auto pdftotext = platform::find_program("pdftotext");
  const auto pdftoppm = platform::find_program("pdftoppm");
  const auto tesseract = platform::find_program("tesseract");
  if (!pdftotext || !pdftoppm || !tesseract)
    GTEST_SKIP() << "pdftotext, pdftoppm and tesseract are needed (scripts/setup installs them)";
  const std::string fakes = std::string(testing::source_dir()) + "/tests/fakes/";

  // A picture of a line of text at the reader's 150 dpi, on a page small
  // enough that one page renders and reads in about a second.
  const std::string kLine = "Raport kwartalny zespolu Alfa";
  Harness::write(t.path() / "line.pdf", tiny_pdf(kLine, "0 0 240 30", "4 10"));
  const Bitmap picture = render_bits(*pdftoppm, t.path() / "line.pdf", t.path() / "line", 150);
  ASSERT_GT(picture.width, 0) << "pdftoppm did not render the line";
  const std::vector<std::string> corpus = {scanned_pdf(picture, 240, 30, 1), scanned_pdf(picture, 240, 30, 2)};

  // The work folders go to a temporary folder of the test's own, so that
  // whatever a case leaves there is seen.
  const stdfs::path tmp = t.path() / "tmp";
  const stdfs::path docs = t.path() / "docs";
  stdfs::create_directories(tmp);
  stdfs::create_directories(docs);
  testing::ScopedEnv env;
  env.set("TMPDIR", tmp.string());
  std::string ocr = *tesseract;
  const qvx_index::FullExtractor extractor([&](const std::string& name) -> std::optional<std::string> {
    if (name == "pdftotext") return pdftotext;
    if (name == "pdftoppm") return pdftoppm;
    if (name == "tesseract") return ocr;
    return std::nullopt;
  });
  auto names_in = [](const stdfs::path& dir) {
    std::string out;
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) out += " " + e.path().lexically_relative(dir).string();
    return out;
  };

  {  // the unmutated scan reads page by page, so the mutations start from a good file
    Harness::write(docs / "skan.pdf", corpus[1]);
    const auto whole = extractor.extract(docs / "skan.pdf");
    ASSERT_EQ(whole.kind, qvx_index::ExtractOutcome::Kind::Text) << whole.value;
    const size_t first = whole.value.find("Raport kwartalny");
    ASSERT_NE(first, std::string::npos) << whole.value;
    EXPECT_NE(whole.value.find("Raport kwartalny", first + 1), std::string::npos) << "one page read: " << whole.value;
    EXPECT_TRUE(stdfs::is_empty(tmp)) << names_in(tmp);
  }

  int texts = 0, skips = 0;
  std::chrono::milliseconds longest{0};
  fuzz::run("ocr-pdf", corpus, 4, [&](const std::string& in, uint64_t seed) {
    // Some cases with a tesseract that fails or is killed: the page images
    // are there by then and must go all the same, and nothing is read.
    const bool reads = seed % 6 != 3 && seed % 6 != 5;
    ocr = reads ? *tesseract : fakes + (seed % 6 == 3 ? "fake_tool_killed.sh" : "fake_tool_fail.sh");
    const stdfs::path doc = docs / "skan.pdf";
    Harness::write(doc, in);
    const Stamp before = Stamp::of(doc);
    const auto started = std::chrono::steady_clock::now();
    const auto out = extractor.extract(doc);
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
    switch (out.kind) {
      case qvx_index::ExtractOutcome::Kind::Text: {
        ++texts;
        EXPECT_TRUE(text::is_valid_utf8(out.value));
        EXPECT_FALSE(qvx_index::nearly_empty(out.value));
        if (!reads) {  // then only a text layer the mutation made can give it
          auto layer = qvx_index::run_with_timeout({*pdftotext, "-enc", "UTF-8", "-q", doc.string(), "-"}, 120);
          EXPECT_TRUE(layer.ok() && !qvx_index::nearly_empty(*layer)) << "OCR text with a failing tesseract: " << out.value;
        }
        break;
      }
      case qvx_index::ExtractOutcome::Kind::Skip:
        ++skips;
        EXPECT_TRUE(out.value == "render PDF do OCR nie powiódł się" || out.value == "OCR nie wydobył tekstu")
            << out.value;
        break;
      case qvx_index::ExtractOutcome::Kind::Error: ADD_FAILURE() << "a damaged scan is a skip: " << out.value; break;
    }
    EXPECT_TRUE(Stamp::of(doc) == before);
    EXPECT_TRUE(stdfs::is_empty(tmp)) << "left in the temporary folder:" << names_in(tmp);
    EXPECT_EQ(names_in(docs), " skan.pdf");
  });
  std::printf("ocr-pdf: %d texts, %d skips; longest case %lld ms\n", texts, skips,
              static_cast<long long>(longest.count()));
}

}  // namespace qvx
