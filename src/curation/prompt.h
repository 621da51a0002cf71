// The digest prompt: the one template the curation's read-only agent run
// gets, in Polish, asking for one JSON object that parse_digest_reply_capped
// reads. The project digest fills it with the day's session material; the
// project bootstrap fills the same template with older sessions and its own
// wording of what the material is and what the journal entry says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvx::curation {

// The eight values of the template, in the order they occur in the text.
// They are inserted as they are: nothing is escaped, quoted or shortened.
struct PromptFill {
  std::string_view project;       // the project's name
  std::string_view material;      // what the material below is
  std::string_view journal_says;  // what the journal entry is to give
  size_t max_task_add = 0;        // the same caps the reply is parsed with
  size_t max_facts = 0;
  std::string_view project_md;    // the whole _project.md, or empty
  std::string_view tasks_md;      // the whole TASKS.md, or empty
  std::string_view sessions;      // the session material
};

// The project digest's wording of the material and of the journal entry.
inline constexpr std::string_view kDigestMaterial = "skrót dzisiejszych sesji agentów (transkrypty pracy poza apką)";
inline constexpr std::string_view kDigestJournal = "co zrobiono i co zostało";

// The filled template; it ends without a line break.
std::string digest_prompt(const PromptFill& fill);

}  // namespace qvx::curation
