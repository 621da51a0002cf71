// The Today overview and the Inbox counts on a large workspace, beside `cat`
// of every file each reads (sent to /dev/null in the same run):
//   daily_overview: 50 projects of 200 tasks, 100 documents, 1,000 comments
//   and 300 team fact cards each;
//   inbox_counts: 500 notes and 200 pending digest proposals.
// The workspace is written once to /tmp/qvx-bench/daily and reused.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "auth/identity.h"
#include "comments/comments.h"
#include "commands.h"
#include "config.h"
#include "curation/records.h"
#include "curation/state.h"
#include "daily/overview.h"
#include "daily/inbox_counts.h"
#include "platform/folders.h"
#include "timing.h"
#include "util/fs.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qvx;

// Generates a workspace whose dates, authors and counts follow from loop indices, then times two
// commands on it, each against `cat` of a file list built for that command. Every date is relative
// to kNow, and the app gets a fake clock set to the same moment, so a reused workspace never ages.
// The environment, the workspace setting and the signed-in user must be in place before the first
// command. One untimed call of each command and one `cat` of each list come before the
// measurements.
const stdfs::path kRoot = "/tmp/qvx-bench/daily";
constexpr int kProjects = 50;
constexpr int kTasks = 200;
constexpr int kDocs = 100;
constexpr int kComments = 1000;
constexpr int kCards = 300;
constexpr int kNotes = 500;
constexpr int kProposals = 200;
constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15

void write(const stdfs::path& p, const std::string& content) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string project_name(int i) { return "projekt-" + std::to_string(i); }

// Offsets from -14 to 44 give a real date; the callers here use -12 to 26. For example, 20 makes d
// 35, past the 31 days of January, and so 2027-02-04, while -12 gives 2027-01-03.
std::string date(int day_offset) {
  // 2027-01-15 plus up to ±27 days stays within January and February.
  const int d = 15 + day_offset;
  char buf[16];
  if (d >= 1 && d <= 31) std::snprintf(buf, sizeof buf, "2027-01-%02d", d);
  else std::snprintf(buf, sizeof buf, "2027-02-%02d", d - 31);
  return buf;
}

void write_project(const stdfs::path& dir, int p) {
  write(dir / "_project.md", "---\nstatus: active\nsharing: team\ncuration: on\ndeadline: " + date(20) +
                                 "\nmilestones:\n  - " + date(3) + " - Wersja beta\n  - " + date(10) +
                                 " - Premiera\n---\n\n# Projekt " + std::to_string(p) + "\n");
  std::string board;
  const char* columns[] = {"Do zrobienia", "W toku", "Zrobione"};
  for (int c = 0; c < 3; ++c) {
    board += "## " + std::string(columns[c]) + "\n";
    // Deals the tasks out in turn, so the columns get 67, 67 and 66 of the 200. The checkbox stays
    // empty even in the third column; only the heading sets those tasks apart.
    for (int t = c; t < kTasks; t += 3) {
      board += "- [ ] Zadanie numer " + std::to_string(t) + " do wykonania";
      // A quarter of the tasks have an assignee, split evenly between the two names, and every
      // even one has a due date. Task 4 is due at offset -8, 2027-01-07, and task 38 at offset 26,
      // 2027-02-10, so overdue and future tasks both occur.
      if (t % 4 == 0) board += " `@" + std::string(t % 8 ? "anna" : "jan") + "`";
      if (t % 2 == 0) board += " `due:" + date(t % 40 - 12) + "`";
      board += "\n";
    }
  }
  write(dir / "TASKS.md", board);
  // The empty name stands for the project's own folder, so a quarter of the documents lie beside
  // _project.md.
  const char* folders[] = {"deliverables", "notes", "sources", ""};
  for (int d = 0; d < kDocs; ++d) {
    const std::string folder = folders[d % 4];
    const std::string name = "dokument-" + std::to_string(d) + ".md";
    // Ten documents per project are in review, five by each author, since every multiple of 20 is
    // also a multiple of 10. The request date is on all of them, drafts included.
    std::string fm = "---\ntitle: Dokument " + std::to_string(d) + "\nstatus: " + (d % 10 ? "draft" : "review") +
                     "\nauthor: " + (d % 20 ? "Jan Kowalski" : "Anna Nowak") + "\nreview_requested: " + date(-2) +
                     "\n---\n\n";
    std::string body;
    for (int l = 0; l < 60; ++l) body += "Akapit dokumentu z treścią, która ciągnie się przez wiele linii.\n";
    write(folder.empty() ? dir / name : dir / folder / name, fm + body);
  }
  for (int c = 0; c < kComments; ++c) {
    const int doc = c % kDocs;
    // Must spell the same path the document loop wrote, or the comment would point at no file: doc
    // 6 gives sources/dokument-6.md, and doc 7 gives dokument-7.md with no slash. Each document
    // gets ten comments.
    const std::string rel = std::string(folders[doc % 4]) + (doc % 4 == 3 ? "" : "/") + "dokument-" +
                            std::to_string(doc) + ".md";
    comments::Comment k;
    k.id = "k" + std::to_string(c);
    // Id 7 is the user that main signs in, so a fifth of the comments are that user's own.
    k.author_id = c % 5 ? 3 : 7;
    k.author_name = c % 5 ? "Jan Kowalski" : "Anna Nowak";
    k.text = "Uwaga do akapitu: warto dopisać przykład i sprawdzić liczby w tabeli numer " + std::to_string(c) + ".";
    k.status = c % 3 ? "active" : "resolved";
    // Steps back half a day at a time over 30 steps, so the oldest comment is 14.5 days before
    // kNow. The factor 1000 turns seconds into milliseconds; the cards' shared_at below stays in
    // seconds.
    k.created_at = (kNow - (c % 30) * 86'400 / 2) * 1000;
    k.updated_at = k.created_at;
    k.md_rel_path = rel;
    write(dir / "comments" / ("dokument-" + std::to_string(doc) + "__0000") / (k.id + ".json"), k.to_file_text());
  }
  for (int f = 0; f < kCards; ++f)
    write(dir / "knowledge" / ("d20000-fakt-" + std::to_string(f) + ".md"),
          "---\nauthor: " + std::string(f % 3 ? "Jan Kowalski" : "Anna Nowak") +
              "\nkind: decision\nvisibility: team\nshared_at: " + std::to_string(kNow - f * 7200) +
              "\n---\n\nFakt numer " + std::to_string(f) + " o projekcie.\n\n> cytat z sesji\n");
}

void ensure_workspace(const stdfs::path& ws) {
  // Written last, so an interrupted build is redone from nothing. The name carries a version:
  // change it here and at the end of this function whenever the generated content changes, or the
  // old workspace is reused.
  if (stdfs::exists(kRoot / "done-v1")) return;
  stdfs::remove_all(ws);
  for (int p = 0; p < kProjects; ++p) write_project(ws / project_name(p), p);
  for (int n = 0; n < kNotes; ++n)
    write(ws / "_inbox" / ("notatka-" + std::to_string(n) + ".md"),
          "---\ncaptured_at: " + std::to_string(kNow - n * 60) + "\n---\n# Notatka " + std::to_string(n) +
              "\nTreść notatki z pomysłem.\nDruga linia.\n");
  for (int i = 0; i < kProposals; ++i) {
    curation::DigestProposal prop;
    prop.project = project_name(i % kProjects);
    prop.created_secs = static_cast<uint64_t>(kNow - 3600 - i * 4000);
    // Each project gets four proposals, 200,000 seconds apart. The index at the end keeps the file
    // names distinct whatever the first part comes to.
    prop.id = curation::digest_proposal_id(prop.project, prop.created_secs) + "-" + std::to_string(i);
    prop.date = curation::proposal_day(prop.created_secs);
    prop.reply.journal = "Praca nad raportem.";
    for (int f = 0; f < 6; ++f) {
      curation::Fact fact;
      fact.statement = "Ustalenie " + std::to_string(i) + "." + std::to_string(f) + " z sesji.";
      fact.kind = "decision";
      fact.quote = "cytat";
      prop.reply.facts.push_back(fact);
    }
    // The second suggestion fits the generated files: document 1 lies in notes and has the status
    // draft.
    prop.reply.status_suggestions = {{"task_done", "TASKS.md#Zadanie numer 3", "", "", "zrobione w sesji"},
                                     {"file_status", "notes/dokument-1.md", "draft", "review", "gotowe"}};
    write(curation::pending_dir(ws) / (prop.id + ".json"), curation::proposal_pretty(prop));
  }
  write(kRoot / "done-v1", "1");
}

// A missing folder adds nothing. Without recurse, subfolders are skipped; comments need it because
// their files lie one level down, in a folder per document.
void add_dir(std::vector<std::string>& out, const stdfs::path& dir, bool recurse = false) {
  if (!stdfs::is_directory(dir)) return;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    if (e.is_directory()) {
      if (recurse) add_dir(out, e.path(), true);
    } else {
      out.push_back(e.path().string());
    }
  }
}

// This list is the yardstick for the ratio, so it has to change along with what the overview
// reads. A fresh workspace gives 1,402 files per project and 200 proposals, 70,300 in all.
std::vector<std::string> daily_files(const stdfs::path& ws) {
  std::vector<std::string> out;
  for (int p = 0; p < kProjects; ++p) {
    const stdfs::path dir = ws / project_name(p);
    out.push_back((dir / "_project.md").string());
    out.push_back((dir / "TASKS.md").string());
    for (const char* sub : {"deliverables", "notes", "sources"}) add_dir(out, dir / sub);
    // Picks up the documents in the project's own folder; the two files already added are left out
    // so that `cat` does not read them twice.
    for (const auto& e : stdfs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".md" && e.path().filename() != "_project.md" &&
          e.path().filename() != "TASKS.md")
        out.push_back(e.path().string());
    add_dir(out, dir / "comments", true);
    add_dir(out, dir / "knowledge");
  }
  add_dir(out, curation::pending_dir(ws));
  return out;
}

std::vector<std::string> inbox_files(const stdfs::path& ws) {
  std::vector<std::string> out;
  add_dir(out, ws / "_inbox");
  add_dir(out, curation::pending_dir(ws));
  for (int p = 0; p < kProjects; ++p) out.push_back((ws / project_name(p) / "_project.md").string());
  return out;
}

stdfs::path list_file(const std::string& name, const std::vector<std::string>& files) {
  const stdfs::path list = kRoot / name;
  std::ofstream out(list, std::ios::binary | std::ios::trunc);
  // Paths end in a zero byte, as `xargs -0` expects. The stream closes when the function returns,
  // so the list is complete before `cat_all` opens it.
  for (const auto& f : files) out << f << '\0';
  return list;
}

void cat_all(const stdfs::path& list) {
  const std::string cmd = "xargs -0 cat < '" + list.string() + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
}

ordered_json run(AppState& app, Result<ordered_json> (*cmd)(AppState&, const CommandArgs&)) {
  const json none = json::object();
  auto r = cmd(app, CommandArgs(none));
  if (!r) {
    std::fprintf(stderr, "command failed: %s\n", r.error().c_str());
    return nullptr;
  }
  return std::move(r.value());
}

}  // namespace

int main() {
  // Pins the local day on every machine: kNow is 09:00 on 15 January in this zone.
  setenv("TZ", "Europe/Warsaw", 1);
  const stdfs::path ws = kRoot / "ws";
  ensure_workspace(ws);
  const stdfs::path home = kRoot / "home";
  stdfs::remove_all(home);
  stdfs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  const auto folders = platform::Folders::from_environment();

  AppState app(folders, std::make_shared<FakeClock>(kNow));
  (void)config::update(app.settings_lock().mu, folders, [&](AppConfig& c) { c.workspace_root = ws; });
  // The id and name match the author of every fifth comment, every twentieth document and every
  // third card, so the records include both the user's own and other people's.
  auth::Identity me;
  me.id = 7;
  me.email = "anowak@example.com";
  me.name = "Anna Nowak";
  (void)auth::store_identity(app, me);

  const auto dfiles = daily_files(ws);
  const auto ifiles = inbox_files(ws);
  const stdfs::path dlist = list_file("daily.lst", dfiles);
  const stdfs::path ilist = list_file("inbox.lst", ifiles);

  const ordered_json o = run(app, daily::cmd_daily_overview);  // warms the page cache
  const ordered_json c = run(app, inbox::cmd_inbox_counts);
  std::printf("workspace %s: %d projects × (%d tasks, %d documents, %d comments, %d cards); %d notes, %d proposals\n",
              ws.c_str(), kProjects, kTasks, kDocs, kComments, kCards, kNotes, kProposals);
  std::printf("overview: %zu now, %zu week, %zu since, %zu waiting; counts %s\n", o["now"].size(), o["week"].size(),
              o["since"].size(), o["waiting_on"].size(), c.dump().c_str());
  cat_all(dlist);
  cat_all(ilist);

  // A command and its `cat` get the same count, so both sides of a ratio are measured alike. At
  // 900 ms against 400 ms the ratio would be 2.25, within the goal.
  const double overview = bench::time_ms([&] { run(app, daily::cmd_daily_overview); }, 5);
  const double dcat = bench::time_ms([&] { cat_all(dlist); }, 5);
  const double counts = bench::time_ms([&] { run(app, inbox::cmd_inbox_counts); }, 9);
  const double icat = bench::time_ms([&] { cat_all(ilist); }, 9);
  std::printf("daily_overview: %.1f ms; cat of the same %zu files: %.1f ms; ratio %.2f (goal <= 3)\n", overview,
              dfiles.size(), dcat, overview / dcat);
  std::printf("inbox_counts: %.1f ms; cat of the same %zu files: %.1f ms; ratio %.2f (goal <= 3)\n", counts,
              ifiles.size(), icat, counts / icat);
  app.shutdown();
  return 0;
}
