#include "knowledge_news/team_facts.h"

#include <algorithm>
#include <ctime>

#include "auth/identity.h"
#include "convention/cards.h"
#include "util/fs.h"
#include "util/text.h"

namespace qvx::knowledge_news {

using convention::Date;
using projects::Project;

namespace {

// 23:59:59 local time on `d`: of the readings of that wall time, the
// earlier; none when the day has no such second (a clock change skips it).
std::optional<int64_t> end_of_local_day(const Date& d) {
  std::optional<int64_t> best;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    // mktime moves a reading that does not apply; only one that reads back
    // as the same wall time is a real one.
    std::tm back{};
    if (!::localtime_r(&t, &back)) continue;
    if (back.tm_year != d.year - 1900 || back.tm_mon != d.month - 1 || back.tm_mday != d.day ||
        back.tm_hour != 23 || back.tm_min != 59 || back.tm_sec != 59)
      continue;
    if (!best || t < *best) best = static_cast<int64_t>(t);
  }
  return best;
}

}  // namespace

std::vector<TeamFact> team_facts_by_others(const Project& project, const std::vector<std::string>& my_names,
                                           int64_t now) {
  std::vector<TeamFact> out;
  for (const auto& e : fs::list_dir(project.path / "knowledge")) {
    const std::string name = e.name();
    if (name.empty() || name[0] == '.' || e.path.extension() != ".md") continue;
    auto head = projects::read_head(e.path);
    if (!head) continue;
    auto fm = convention::parse_frontmatter(*head);
    if (!fm) continue;
    auto author = fm->get("author");
    if (!author || text::trim(*author).empty() || auth::is_me(*author, my_names)) continue;

    std::optional<Date> captured;
    if (auto c = fm->get("captured")) captured = convention::parse_captured(*c);
    std::optional<int64_t> ts;
    if (auto s = fm->get("shared_at")) ts = text::parse_int64(text::trim(*s));
    if (!ts && captured) ts = end_of_local_day(*captured);
    if (!ts) continue;

    TeamFact f;
    f.project = project.name;
    f.file = text::repair_utf8(name);
    f.path = fs::lossy(e.path);
    f.author = *author;
    f.statement = convention::fact_statement(*head);
    if (captured) f.captured = convention::format_date(*captured);
    f.kind = fm->get("kind");
    f.ts = std::min(*ts, now);
    auto session = fm->get("source_session");
    f.source_session = session && !text::trim(*session).empty();
    out.push_back(std::move(f));
  }
  std::stable_sort(out.begin(), out.end(), [](const TeamFact& a, const TeamFact& b) {
    return a.ts != b.ts ? a.ts > b.ts : a.file < b.file;
  });
  return out;
}

}  // namespace qvx::knowledge_news
