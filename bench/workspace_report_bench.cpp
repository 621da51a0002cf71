// The commands the dashboard calls on every refresh that read many files
// whole: analyze_workspace and project_backlinks (the whole workspace) and
// project_detail (one project's four folders), on generated workspaces of
// Markdown files with front matter and wikilinks, each beside `cat` of the
// very files the command reads, sent to /dev/null: the least any reader of
// those bytes must do. The goal is at most 3x cat at 10,000 files.
//
// project_detail is timed twice: on one ordinary project of the workspace
// (250 files) and on a workspace that is a single project holding every
// file in its four folders, the worst case for its file list and orphans.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "commands.h"
#include "config.h"
#include "workspace/project_detail.h"
#include "workspace/report.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFilesPerProject = 250;
const char* const kFolders[] = {"", "deliverables", "sources", "notes", "notes/meetings", "inbox"};
const char* const kStatuses[] = {"draft", "review", "done", "new", "stale"};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void write(const stdfs::path& p, const std::string& content) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// A document of about 1.5 KiB: front matter, prose, and links to two
// neighbours by their bare names.
std::string document(size_t i, size_t in_project) {
  char head[256];
  std::snprintf(head, sizeof head,
                "---\ntitle: Document %zu\nstatus: %s\nauthor: Author %zu\ntags: [alpha, t%zu]\ntype: note\n---\n\n"
                "# Document %zu\n\nSee [[doc-%05zu]] and [[doc-%05zu]].\n\n",
                i, kStatuses[i % std::size(kStatuses)], i % 7, i % 13, i, (i + 1) % in_project, (i * 7) % in_project);
  std::string body = head;
  while (body.size() < 1500) body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod. ";
  return body + "\n";
}

// One project of `files` Markdown files: description, board (one task per
// ten documents, linking to one), status file, and documents spread over
// the usual folders (with one level of nesting under notes).
void generate_project(const stdfs::path& proj, const std::string& name, size_t files) {
  write(proj / "_project.md", "---\ntitle: " + name + "\nstatus: active\ndescription: A generated project\n"
                              "milestones:\n- 2025-06-01 — Beta\n---\n\n# " + name + "\n");
  write(proj / "STATUS.md", "## Changes\n- one\n## Needs attention\n- two\n## Next steps\n- three\n");
  std::string tasks = "## Todo\n";
  size_t docs = files > 3 ? files - 3 : 0;
  for (size_t i = 0; i < docs; i += 10) {
    char line[96];
    std::snprintf(line, sizeof line, "- [ ] work on [[doc-%05zu]] `@ola` `due: 2025-07-01`\n", i);
    tasks += line;
  }
  write(proj / "TASKS.md", tasks + "## Done\n");
  for (size_t i = 0; i < docs; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "doc-%05zu.md", i);
    write(proj / kFolders[i % std::size(kFolders)] / file, document(i, docs));
  }
}

stdfs::path bench_base() { return stdfs::temp_directory_path() / "qvx-bench"; }

// Made once under the temporary folder and reused by later runs.
stdfs::path cached(const std::string& key, const std::function<void(const stdfs::path&)>& make) {
  stdfs::path dir = bench_base() / key;
  stdfs::path done = bench_base() / (key + ".done");
  if (stdfs::exists(done)) return dir;
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  stdfs::create_directories(dir);
  make(dir);
  std::ofstream(done) << "ok\n";
  return dir;
}

// `files` Markdown files in projects of 250.
stdfs::path many_projects(size_t files) {
  return cached("md-ws-" + std::to_string(files), [&](const stdfs::path& dir) {
    for (size_t p = 0, left = files; left > 0; ++p) {
      size_t n = std::min(kFilesPerProject, left);
      char name[32];
      std::snprintf(name, sizeof name, "Project %03zu", p);
      generate_project(dir / name, name, n);
      left -= n;
    }
  });
}

// One project holding all `files` Markdown files.
stdfs::path one_project(size_t files) {
  return cached("md-one-" + std::to_string(files),
                [&](const stdfs::path& dir) { generate_project(dir / "Big", "Big", files); });
}

bool is_md(const stdfs::path& p) {
  const std::string n = p.filename().native();
  return n.size() >= 3 && n.ends_with(".md");
}

std::vector<std::string> md_below(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && is_md(e.path())) out.push_back(e.path().string());
  return out;
}

// The Markdown files project_detail reads whole: those directly in the
// project folder and in its three standard sub-folders.
std::vector<std::string> md_of_project(const stdfs::path& proj) {
  std::vector<std::string> out;
  for (const char* sub : {"", "deliverables", "sources", "notes"}) {
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(sub[0] ? proj / sub : proj, ec))
      if (e.is_regular_file() && is_md(e.path())) out.push_back(e.path().string());
  }
  return out;
}

// Seconds one `cat FILES... > /dev/null` takes.
double time_cat(const std::vector<std::string>& files) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>("cat")};
  for (const auto& f : files) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cat", &fa, nullptr, argv.data(), environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

// An application state whose settings name `ws` as the workspace.
struct App {
  std::unique_ptr<qvx::AppState> state;
  explicit App(const stdfs::path& ws) {
    qvx::platform::Folders f;
    f.home = bench_base() / "home";
    f.config = bench_base() / "home" / "config";
    f.data = bench_base() / "home" / "data";
    stdfs::create_directories(f.config);
    state = std::make_unique<qvx::AppState>(f);
    (void)qvx::config::update(state->settings_lock().mu, f, [&](qvx::AppConfig& c) { c.workspace_root = ws; });
  }
};

// Times `run` against cat of `files` and reports both with their ratio.
void measure(benchmark::State& state, const std::vector<std::string>& files, const std::function<size_t()>& run) {
  run();  // warm the page cache as cat's first run does
  std::vector<double> cmd_s;
  size_t out_size = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    out_size = run();
    cmd_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  time_cat(files);
  std::vector<double> cat_s;
  for (size_t i = 0; i < std::max<size_t>(5, cmd_s.size()) && i < 30; ++i) cat_s.push_back(time_cat(files));
  double c = median(cmd_s), k = median(cat_s);
  state.counters["md_read"] = static_cast<double>(files.size());
  state.counters["cmd_ms"] = c * 1e3;
  state.counters["cat_ms"] = k * 1e3;
  state.counters["ratio"] = k > 0 ? c / k : 0;
  state.counters["result_KiB"] = static_cast<double>(out_size) / 1024.0;
}

size_t call(qvx::AppState& app, qvx::Result<qvx::ordered_json> (*fn)(qvx::AppState&, const qvx::CommandArgs&),
            const qvx::json& args, benchmark::State& state) {
  qvx::CommandArgs a(args);
  auto r = fn(app, a);
  if (!r) {
    state.SkipWithError(r.error().c_str());
    return 0;
  }
  return r->dump().size();  // the page receives the text
}

void BM_AnalyzeWorkspace(benchmark::State& state) {
  stdfs::path ws = many_projects(static_cast<size_t>(state.range(0)));
  App app(ws);
  qvx::json args = qvx::json::object();
  measure(state, md_below(ws), [&] { return call(*app.state, qvx::workspace_report::analyze_workspace, args, state); });
}

void BM_ProjectBacklinks(benchmark::State& state) {
  stdfs::path ws = many_projects(static_cast<size_t>(state.range(0)));
  App app(ws);
  qvx::json args = {{"path", (ws / "Project 000" / "deliverables" / "doc-00001.md").string()}};
  measure(state, md_below(ws), [&] { return call(*app.state, qvx::workspace_report::project_backlinks, args, state); });
}

void BM_ProjectDetailOneOfMany(benchmark::State& state) {
  stdfs::path ws = many_projects(static_cast<size_t>(state.range(0)));
  App app(ws);
  stdfs::path proj = ws / "Project 000";
  qvx::json args = {{"path", proj.string()}};
  measure(state, md_of_project(proj), [&] { return call(*app.state, qvx::project_detail::project_detail, args, state); });
}

void BM_ProjectDetailOneBigProject(benchmark::State& state) {
  stdfs::path ws = one_project(static_cast<size_t>(state.range(0)));
  App app(ws);
  stdfs::path proj = ws / "Big";
  qvx::json args = {{"path", proj.string()}};
  measure(state, md_of_project(proj), [&] { return call(*app.state, qvx::project_detail::project_detail, args, state); });
}

BENCHMARK(BM_AnalyzeWorkspace)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectBacklinks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectDetailOneOfMany)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectDetailOneBigProject)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
