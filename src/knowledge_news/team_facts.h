// A team project's shared knowledge as the user's overviews read it.
//
// A project's shared knowledge is its "knowledge" folder: one Markdown card
// per fact, front matter saying who wrote it and when it was shared or
// captured, the fact on the first body line. These readers never write and
// report nothing: a card they cannot use is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workspace/projects.h"

namespace qvx::knowledge_news {

// One fact written by somebody other than the user (never serialised).
struct TeamFact {
  std::string project;                 // the project's name
  std::string file;                    // the card's file name (invalid UTF-8 replaced)
  std::string path;                    // the card's full path as text
  std::string author;                  // `author` as written, untrimmed
  std::string statement;               // fact_statement of the card's head
  std::optional<std::string> captured; // `captured` as "%Y-%m-%d" when it parses
  std::optional<std::string> kind;     // `kind` as written
  int64_t ts = 0;                      // Unix seconds of the fact
  bool source_session = false;         // `source_session` present and not blank
};

// The cards of `project`'s knowledge folder ("*.md", no leading ".") whose
// non-blank `author` is none of `my_names` (normalised, as
// auth::me_full_names gives them). ts is `shared_at` when that is a signed
// decimal integer, else 23:59:59 local time of the `captured` day (the
// earlier one when the clock shows that time twice; a day without it skips
// the card), else the card is skipped; a ts after `now` becomes `now`.
// Newest first, then by file name in byte order.
std::vector<TeamFact> team_facts_by_others(const projects::Project& project, const std::vector<std::string>& my_names,
                                           int64_t now);

}  // namespace qvx::knowledge_news
