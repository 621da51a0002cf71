// The daily overview: what needs the user now, this week and since the last
// visit, gathered from every live project's files on each call.
#include <algorithm>
#include <ctime>
#include <set>

#include "comments/comments.h"
#include "config.h"
#include "curation/proposals.h"
#include "curation/returns.h"
#include "daily/overview.h"
#include "knowledge_news/news.h"
#include "knowledge_news/team_facts.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"
#include "workspace/projects.h"

namespace qvx::daily {

namespace stdfs = std::filesystem;

using convention::Date;
using convention::format_date;
using convention::parse_date;
using knowledge_news::TeamFact;
using knowledge_news::team_facts_by_others;
using projects::Project;
using projects::live_projects;
using projects::md_count;
using projects::parse_milestone;
using projects::project_md_path;
using projects::read_head;

namespace {

// The furthest back that overview_for lets `since` reach, so a first visit with `since` 0 does not
// list every old comment and fact.
constexpr int64_t kLookBackSecs = 1'209'600;  // 14 days

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(const Date& d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year.
  const int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down: y = -1
  // gives -400 / 400 = -1, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = d.month > 2 ? d.month - 3 : d.month + 9;
  // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: April has mp = 1
  // and gives 155 / 5 = 31.
  const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01. That date gives era 4, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

Date local_date_of(int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // localtime_r fails when the year does not fit its field; the epoch date then stands in, so
  // callers get a real date in every case.
  if (!::localtime_r(&t, &tm)) return Date{1970, 1, 1};
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// A date in the value's first 10 bytes (the whole trimmed value when it is
// shorter, or when byte 10 is inside a character): "2025-03-10T09:00" reads
// as 2025-03-10.
std::optional<Date> leading_date(std::string_view value) {
  std::string_view t = text::trim(value);
  // The size test must come before looking at byte 10. A value of exactly 10 bytes is parsed whole
  // whichever branch is taken.
  return parse_date(t.size() >= 10 && text::is_char_start(t, 10) ? t.substr(0, 10) : t);
}

bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// Drops every leading "@" for display, so "@@anna" becomes "anna"; a blank before the sign keeps
// it in place.
std::string strip_at(std::string_view s) {
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  return std::string(s);
}

bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

bool md_name(std::string_view name) { return name.size() > 2 && name.ends_with(".md") && name[0] != '.'; }

// `path` opens the file. `rel` is the "/"-separated text shown and hashed, and since its file name
// may have had invalid bytes replaced, it must not be used to find the file again.
struct DocCard {
  stdfs::path path;
  std::string rel;
  convention::Frontmatter fm;
};

// Reads the Markdown files directly in three subfolders, then those in the project root. A file
// whose head cannot be read or has no parsable front matter is left out.
std::vector<DocCard> project_docs(const stdfs::path& dir) {
  std::vector<DocCard> out;
  auto add = [&](const stdfs::path& p, std::string rel) {
    auto head = read_head(p);
    if (!head) return;
    auto fm = convention::parse_frontmatter(*head);
    if (!fm) return;
    out.push_back(DocCard{p, std::move(rel), std::move(*fm)});
  };
  for (const char* sub : {"deliverables", "notes", "sources"}) {
    for (const auto& e : fs::list_dir(dir / sub)) {
      const std::string n = e.name();
      if (md_name(n) && e.is_file()) add(e.path, std::string(sub) + "/" + text::repair_utf8(n));
    }
  }
  static const std::set<std::string> kSkip = {"TASKS.md", "STATUS.md", "CLAUDE.md", "AGENTS.md", "_project.md"};
  for (const auto& e : fs::list_dir(dir)) {
    const std::string n = e.name();
    if (md_name(n) && !kSkip.contains(n) && e.is_file()) add(e.path, text::repair_utf8(n));
  }
  return out;
}

// Everything gathered for one overview, bucket by bucket.
struct Gather {
  // Held by reference, so the input must outlive the Gather. build_overview fills the fields by
  // position, so their order matters.
  const OverviewInput& in;
  int64_t today_days;
  DailyOverview out;
  // Candidates 7 to 120 days ahead from all projects; build_overview sorts them and keeps the
  // nearest.
  std::vector<DayItem> beyond;

  // Whole calendar days from today, free of clock changes: 0 is today, negative is past, and
  // 2025-03-01 seen from 2025-02-27 is 2.
  int64_t offset(const Date& d) const { return days_from_civil(d) - today_days; }

  void due_tasks(const Project& p, const std::string& pmd) {
    auto board = fs::read_file(p.path / "TASKS.md");
    if (!board) return;
    const convention::Tasks tasks = convention::parse_tasks(*board);
    for (const auto& col : tasks.columns) {
      if (convention::is_done_column(col.title)) continue;
      for (size_t pos = 0; pos < col.tasks.size(); ++pos) {
        const convention::Task& t = col.tasks[pos];
        if (t.done) continue;
        // A task without an assignee counts as the user's. An assigned one must match one of
        // in.names, so with no names, as when nobody is signed in, every assigned task is skipped.
        if (t.assignee && !text::trim(*t.assignee).empty()) {
          const std::string who = auth::normalise_name(*t.assignee);
          if (who.empty() || in.names.empty() || !contains(in.names, who)) continue;
        }
        if (!t.due) continue;
        auto due = leading_date(*t.due);
        if (!due) continue;
        const int64_t days = offset(*due);
        const std::string date = format_date(*due);
        DayItem it = item("due", t.text, p.name, "task", pmd);
        // Replaces the key item() made from the title, because two tasks may share the same text.
        // Column and position tell them apart, so a task that moves within the board gets a new
        // key.
        it.key = item_key(p.name, "due", t.text + "|" + date + "|" + col.title + "|" + std::to_string(pos));
        it.task_text = t.text;
        it.date = date;
        it.day_offset = days;
        it.overdue = days < 0;
        // The two ranges overlap, so `now` takes a copy before `week` takes the item itself. A
        // task at -1 goes to `now` only, at 2 to both, at 5 to `week` only and at 7 to neither.
        if (days < 3) out.now.push_back(it);
        if (days >= 0 && days <= 6) out.week.push_back(std::move(it));
      }
    }
  }

  void milestones(const Project& p, const std::string& pmd) {
    struct Entry {
      Date date;
      std::string label;
      bool deadline;
    };
    std::vector<Entry> entries;
    if (auto it = p.frontmatter.lists.find("milestones"); it != p.frontmatter.lists.end())
      for (const auto& v : it->second)
        if (auto m = parse_milestone(v)) entries.push_back({m->date, m->label, false});
    // Added after the milestones, so a deadline on the same day as a milestone comes second in
    // gathering order.
    if (auto d = p.frontmatter.get("deadline"))
      if (auto date = leading_date(*d)) entries.push_back({*date, "Termin projektu", true});
    const bool done = p.frontmatter.get("status") == std::optional<std::string>("done");

    for (const Entry& e : entries) {
      const int64_t days = offset(e.date);
      // An unfinished project's deadline stays in view once it has passed.
      if (days < 0 && !(e.deadline && !done)) continue;
      const std::string kind = e.deadline ? "deadline" : "milestone";
      const std::string date = format_date(e.date);
      // A milestone carrying exactly this label is treated as unnamed and gets a message without a
      // label argument.
      const bool unnamed = !e.deadline && e.label == "Kamień milowy";
      DayItem it = item(kind, e.label, p.name, "project", pmd);
      // Built from the original kind, label and date. The copy made for `now` keeps this key
      // although its kind becomes "due", so both entries for one date share it.
      it.key = item_key(p.name, kind, e.label + "|" + date);
      it.date = date;
      it.day_offset = days;
      if (e.deadline) it.title_msg = msg("day.deadlineMark");
      else if (unnamed) it.title_msg = msg("day.unnamedMilestone");

      // A done project raises nothing in `now`, but its coming dates still reach `week` and
      // `beyond`.
      if (days < 3 && !done) {
        // The copy must be taken here, before `it` is moved into `week` below.
        DayItem copy = it;
        copy.kind = "due";
        copy.overdue = days < 0;
        if (e.deadline) {
          copy.title = "Termin projektu " + p.name;
          copy.title_msg = msg("day.deadline", {{"project", p.name}});
        } else {
          copy.title = "Kamień milowy: " + e.label;
          copy.title_msg = unnamed ? msg("day.unnamedMilestone") : msg("day.milestone", {{"label", e.label}});
        }
        out.now.push_back(std::move(copy));
      }
      // Days 0 to 6 go to `week` and 7 to 120 to `beyond`. An overdue deadline matches neither
      // range and shows in `now` alone, and a date 121 days away is dropped.
      if (days >= 0 && days <= 6) out.week.push_back(std::move(it));
      else if (days >= 7 && days <= 120) beyond.push_back(std::move(it));
    }
  }

  void reviews(const Project& p) {
    for (const DocCard& doc : project_docs(p.path)) {
      if (doc.fm.get("status") != std::optional<std::string>("review")) continue;
      const auto author = doc.fm.get("author");
      // `review_by` is read only when there is no `reviewer` value at all; a blank `reviewer` does
      // not fall back to it.
      auto reviewer = doc.fm.get("reviewer");
      if (!reviewer) reviewer = doc.fm.get("review_by");
      std::optional<Date> requested;
      if (auto r = doc.fm.get("review_requested")) requested = leading_date(*r);

      // Authorship is tested against the full names, while the reviewer test below uses in.names,
      // which also holds single words of the display name and the e-mail's local part.
      const bool own = author && auth::is_me(*author, in.full_names);
      // What passes is the user's own document, one with no reviewer named, or one naming the
      // user. blank() is tested first, so the reviewer is present when dereferenced.
      if (!own && !blank(reviewer) && !auth::is_me(*reviewer, in.names)) continue;

      // For "notes/plan.md" this gives "plan.md". A root file has no slash, so rfind returns npos,
      // adding 1 wraps to 0 and the whole name is kept.
      const std::string name = doc.rel.substr(doc.rel.rfind('/') + 1);
      // Created with doc.rel as its title so that the key is derived from the relative path. The
      // titles set below replace only the text, and the key stays the same whoever the reviewer
      // is.
      DayItem it = item("review", doc.rel, p.name, "file", fs::lossy(doc.path));
      if (requested) {
        it.date = format_date(*requested);
        it.day_offset = offset(*requested);
      }
      if (!own) {
        it.title = "Uwagi do " + name;
        it.title_msg = msg("day.reviewForMe", {{"name", name}});
        if (!blank(author)) {
          const std::string who = strip_at(*author);
          it.meta = "prosi " + who;
          it.meta_msg = msg("day.reviewAsks", {{"who", who}});
        }
        // Somebody else's document asks the user to act, so it goes to `now` whatever its request
        // date; the user's own goes to `waiting_on`.
        out.now.push_back(std::move(it));
      } else {
        if (!blank(reviewer)) {
          const std::string who = strip_at(*reviewer);
          it.title = who + " · uwagi do " + name;
          it.title_msg = msg("day.waitingOn", {{"who", who}, {"name", name}});
        } else {
          it.title = "Czekasz na uwagi do " + name;
          it.title_msg = msg("day.waitingOnAnyone", {{"name", name}});
        }
        out.waiting_on.push_back(std::move(it));
      }
    }
  }

  void comments(const Project& p) {
    // Looks exactly one level down, for .json files in the folders of "comments"; files lying
    // directly in "comments" are ignored.
    for (const auto& folder : fs::list_dir(p.path / "comments")) {
      if (!folder.is_folder()) continue;
      for (const auto& f : fs::list_dir(folder.path)) {
        if (f.path.extension() != ".json") continue;
        auto body = fs::read_file(f.path);
        if (!body) continue;
        auto c = comments::Comment::from_json_text(*body);
        if (!c) continue;
        // With a signed-in user the id decides, so a changed display name does not turn their own
        // comments into news. Names are compared only without an identity.
        const bool own = in.signed_in ? c->author_id == in.identity_id : auth::is_me(c->author_name, in.full_names);
        // created_at is divided down to seconds to match in.since: 1700000000999 becomes
        // 1700000000. The test below is strict, so a comment from the same second as `since` is
        // not new.
        const int64_t ts = c->created_at / 1000;
        if (ts <= in.since || c->status != "active" || own || text::trim(c->md_rel_path).empty()) continue;
        // Comment files arrive from other members; a document path that
        // leaves the project must not become something the page opens.
        if (!curation::safe_rel(c->md_rel_path)) continue;
        DayItem it = item("comment", c->author_name + ": " + truncate(c->text), p.name, "file",
                          fs::lossy(p.path / c->md_rel_path));
        // Keyed by the comment's id, since two comments may have the same author and text.
        it.key = item_key(p.name, "comment", c->id);
        it.ts = ts;
        it.meta = c->md_rel_path;
        out.since.push_back(std::move(it));
      }
    }
  }

  void facts(const Project& p) {
    for (const TeamFact& f : team_facts_by_others(p, in.full_names, in.now)) {
      if (f.ts <= in.since) continue;
      DayItem it = item("fact", f.author + ": " + truncate(f.statement), p.name, "file", f.path);
      // Keyed by the card's file name, so rewording the fact or its author leaves the key
      // unchanged.
      it.key = item_key(p.name, "fact", f.file);
      it.ts = f.ts;
      it.meta = "nowe w wiedzy projektu";
      it.meta_msg = msg("day.newInKnowledge");
      out.since.push_back(std::move(it));
    }
  }

  void proposals(const stdfs::path& ws, const std::vector<Project>& live) {
    const uint64_t now = unsigned_secs(in.now);
    for (const auto& lp : curation::load_all(ws)) {
      const curation::DigestProposal& prop = lp.proposal;
      if (curation::proposal_expired(prop, now)) continue;
      // Matched by exact folder name against the live projects; a proposal for an archived or
      // removed project adds neither facts nor items.
      auto project = std::find_if(live.begin(), live.end(), [&](const Project& p) { return p.name == prop.project; });
      if (project == live.end()) continue;
      const size_t n = curation::open_facts(prop).size();
      if (n > 0) {
        // Facts add up over proposals while the project is listed once: two proposals with 2 and 3
        // open facts for one project give 5 facts and one name.
        out.shareable_facts += n;
        if (!contains(out.shareable_projects, prop.project)) out.shareable_projects.push_back(prop.project);
      }
      for (size_t i : curation::open_suggestions(prop)) {
        // `i` is the position in the reply's full suggestion list, not among the open ones, so the
        // key made from it below does not shift when an earlier suggestion is closed.
        const curation::StatusSuggestion& s = prop.reply.status_suggestions[i];
        if (s.kind != "task_done") continue;
        DayItem it = item("task_done", "Agent proponuje odhaczenie: " + s.path, prop.project, "inbox", "");
        // Set by hand, because proposals() runs after build_overview has stamped the items of each
        // project.
        it.project_path = project_md_path(project->path);
        it.title_msg = msg("day.taskDoneProposal", {{"path", s.path}});
        it.key = item_key(prop.project, "task_done", prop.id + "|" + std::to_string(i) + "|" + s.path);
        // Used for sorting only. Unlike comments and facts, a suggestion is not compared with
        // in.since and shows while it is open and its proposal has not expired.
        it.ts = static_cast<int64_t>(prop.created_secs);
        it.meta = s.reason;
        out.since.push_back(std::move(it));
      }
    }
  }
};

// Absent values sort before present ones.
template <typename T>
bool absent_first(const std::optional<T>& a, const std::optional<T>& b) {
  // Two absent values give false both ways and so count as equal, which the strict ordering of
  // std::stable_sort requires.
  if (!a || !b) return !a && b;
  return *a < *b;
}

}  // namespace

ordered_json Circles::to_json() const {
  ordered_json j;
  j["projects"] = projects;
  j["shared_projects"] = shared_projects;
  j["private_facts"] = private_facts;
  j["team_facts"] = team_facts;
  return j;
}

ordered_json DailyOverview::to_json() const {
  auto list = [](const std::vector<DayItem>& items) {
    ordered_json a = ordered_json::array();
    for (const auto& i : items) a.push_back(i.to_json());
    return a;
  };
  ordered_json j;
  j["today"] = today;
  j["me"] = jsonx::or_null(me);
  j["now"] = list(now);
  j["waiting_on"] = list(waiting_on);
  j["week"] = list(week);
  j["beyond"] = beyond ? beyond->to_json() : ordered_json(nullptr);
  j["since"] = list(since);
  j["shareable_facts"] = shareable_facts;
  j["shareable_projects"] = shareable_projects;
  j["circles"] = circles.to_json();
  return j;
}

// The order is full name, words, then the e-mail part. For "Anna Nowak" with the local part
// "anowak" that makes up to four names; a one-word name is added once, as its word repeats it.
std::vector<std::string> my_names(const std::optional<std::string>& display_name, const std::string& email) {
  std::vector<std::string> out;
  auto add = [&](std::string_view raw) {
    std::string n = auth::normalise_name(raw);
    if (!n.empty() && !contains(out, n)) out.push_back(std::move(n));
  };
  if (display_name) {
    add(*display_name);
    // Words split at any white space, as a name typed with a non-breaking
    // space still has two parts.
    std::string word;
    text::for_each_char(*display_name, [&](char32_t cp, std::string_view bytes) {
      if (text::is_space(cp)) {
        add(word);
        word.clear();
      } else {
        word.append(bytes);
      }
    });
    // The last word has no white space after it, so the loop leaves it to be added here.
    add(word);
  }
  // Without an "@" find returns npos and the whole text is used; an empty e-mail adds nothing.
  add(std::string_view(email).substr(0, email.find('@')));
  return out;
}

DailyOverview empty_overview() { return DailyOverview{}; }

DailyOverview build_overview(const stdfs::path& ws, const OverviewInput& in) {
  // `today` is turned into a day number once, so every offset in this overview is measured from
  // the same day.
  Gather g{in, days_from_civil(in.today), {}, {}};
  g.out.today = format_date(in.today);
  const std::vector<Project> live = live_projects(ws);
  for (const Project& p : live) {
    const std::string pmd = project_md_path(p.path);
    Circles& c = g.out.circles;
    ++c.projects;
    if (p.frontmatter.get("sharing") == std::optional<std::string>("team")) ++c.shared_projects;
    c.private_facts += md_count(p.path / ".quorvance" / "knowledge");
    c.team_facts += md_count(p.path / "knowledge");

    // The gatherers only append, so everything from these sizes onward belongs to the current
    // project. A gatherer that inserted or sorted earlier would break the stamping below.
    const size_t since_before = g.out.since.size(), waiting_before = g.out.waiting_on.size(),
                 now_before = g.out.now.size(), week_before = g.out.week.size(), beyond_before = g.beyond.size();
    g.due_tasks(p, pmd);
    g.milestones(p, pmd);
    g.reviews(p);
    g.comments(p);
    g.facts(p);
    // Every item of this project knows where its _project.md is.
    auto stamp = [&](std::vector<DayItem>& v, size_t from) {
      for (size_t i = from; i < v.size(); ++i) v[i].project_path = pmd;
    };
    stamp(g.out.since, since_before);
    stamp(g.out.waiting_on, waiting_before);
    stamp(g.out.now, now_before);
    stamp(g.out.week, week_before);
    stamp(g.beyond, beyond_before);
  }
  g.proposals(ws, live);

  DailyOverview& o = g.out;
  std::stable_sort(o.week.begin(), o.week.end(), [](const DayItem& a, const DayItem& b) {
    if (a.day_offset != b.day_offset) return absent_first(a.day_offset, b.day_offset);
    return a.title < b.title;
  });
  std::stable_sort(g.beyond.begin(), g.beyond.end(),
                   [](const DayItem& a, const DayItem& b) { return absent_first(a.day_offset, b.day_offset); });
  // The sort is stable, so on equal days the project that comes first in live_projects wins, and
  // within a project a milestone comes before the deadline.
  if (!g.beyond.empty()) o.beyond = g.beyond.front();
  std::stable_sort(o.since.begin(), o.since.end(), [](const DayItem& a, const DayItem& b) {
    // Items without a time go last; this test also guards the dereferences below.
    if (!a.ts || !b.ts) return a.ts.has_value() && !b.ts;
    return *a.ts > *b.ts;
  });
  std::stable_sort(o.waiting_on.begin(), o.waiting_on.end(), [](const DayItem& a, const DayItem& b) {
    // Dates are compared as text, which follows the calendar because format_date pads years to
    // four digits. Documents without a request date come first.
    if (a.date != b.date) return absent_first(a.date, b.date);
    return a.title < b.title;
  });
  // A member is not moved implicitly on return; without std::move all the lists would be copied.
  return std::move(g.out);
}

DailyOverview overview_for(const stdfs::path& ws, const std::optional<auth::Identity>& identity, int64_t since,
                           int64_t now) {
  OverviewInput in;
  std::optional<std::string> display;
  if (identity) {
    in.signed_in = true;
    in.identity_id = identity->id;
    // A missing or blank name falls back to the e-mail, which then also serves as `me` and as the
    // display name for matching.
    display = blank(identity->name) ? identity->email : *identity->name;
    in.names = my_names(display, identity->email);
    in.full_names = auth::my_full_names(display, identity->email);
  }
  // A `since` older than 14 days is raised to that limit; a more recent one is kept as given.
  in.since = std::max(since, now - kLookBackSecs);
  in.now = now;
  in.today = local_date_of(now);
  DailyOverview o = build_overview(ws, in);
  o.me = display;
  // Only `since` is passed on, so the other lists are unaffected. The read state belongs to a key
  // such as "u42", or to "local" when nobody is signed in.
  knowledge_news::hide_read(o.since, ws, identity ? "u" + std::to_string(identity->id) : "local");
  return o;
}

std::pair<uint64_t, uint64_t> day_counts(AppState& app, const stdfs::path& ws) {
  const int64_t now = app.clock().now_unix();
  // Midnight UTC of the current day. The second modulo keeps the remainder positive before 1970:
  // for -1 it is 86399, giving -86400. The counts below use `now` items, which do not depend on
  // this value.
  const int64_t day_start = now - ((now % 86400) + 86400) % 86400;
  const DailyOverview o = overview_for(ws, auth::load_identity(app), day_start, now);
  std::set<std::string> seen;
  uint64_t items = 0, overdue = 0;
  for (const DayItem& it : o.now) {
    // Items sharing a key count once, and the first one met decides whether it is overdue.
    if (!seen.insert(it.key).second) continue;
    ++items;
    if (it.overdue) ++overdue;
  }
  return {items, overdue};
}

Result<ordered_json> cmd_daily_overview(AppState& app, const CommandArgs& args) {
  const AppConfig c = AppConfig::load(app.folders());
  // No configured or existing workspace folder is a normal answer, not an error.
  if (c.workspace_root.empty() || !fs::is_dir(c.workspace_root)) return empty_overview().to_json();
  auto identity = auth::load_identity(app);
  // Without the argument `since` is 0, which overview_for raises to 14 days before `now`.
  const int64_t since = args.opt_i64("sinceSecs").value_or(0);
  const int64_t now = app.clock().now_unix();
  // The job holds its own copies of the path, identity and times, so it needs neither `c` nor
  // `app` while it runs, and `now` is the time of the call rather than of the job's start.
  return on_blocking_pool(app, "daily_overview", [ws = c.workspace_root, identity = std::move(identity), since, now] {
    return Result<ordered_json>(overview_for(ws, identity, since, now).to_json());
  });
}

}  // namespace qvx::daily
