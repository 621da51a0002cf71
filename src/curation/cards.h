// Fact cards: a kept fact is a small Markdown card in the project's private
// fact folder, <workspace>/<project>/.quorvance/knowledge/; a shared fact is
// that card moved into the team knowledge folder <workspace>/<project>/
// knowledge/, which the team-project sync uploads like any project file.
//
// Card names are "<date>-<slug>.md", then "<date>-<slug>-1.md", "-2.md" … :
// the first one that neither folder holds in any form (file, folder, link).
// Names handed between these operations and stored in a decision's `file`
// are bare file names, never paths.
//
// No lock of their own: the review decisions call them under the pending
// lock; `promote_fact` and the notes call them without it. Taking a name
// and writing the file are one step (an exclusive creation), so two writers
// never end up sharing a card, and a promotion never replaces a team card.
// Nothing is rolled back: a card written before a later step failed stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.h"
#include "curation/shared_state.h"
#include "curation/records.h"
#include "util/result.h"

namespace qvx::curation {

// Who decides and when, fixed once per command.
struct ReviewerStamp {
  std::string date;                   // local "%Y-%m-%d"
  std::optional<std::string> author;  // the signed-in user's name; none when nobody is
  uint64_t at = 0;                    // Unix seconds
};

std::filesystem::path private_fact_dir(const std::filesystem::path& workspace, const std::string& project);
std::filesystem::path team_knowledge_dir(const std::filesystem::path& workspace, const std::string& project);

// A card's name with every trailing ".md" removed ("a.md.md" → "a").
std::string card_stem(std::string name);

// The private card of a kept fact: front matter (kind, importance,
// source_session, source_label, corrects, visibility: private, captured,
// author, origin), the statement, the quote block. The label is the fact's
// own when it has one (even empty), else the session's label from `labels`.
std::string render(SessionLabelCache& labels, const Fact& fact, const ReviewerStamp& stamp, std::string_view origin);

// Writes `bytes` as `dir`/`first_name`, else `dir`/"{stem}-1.md",
// "{stem}-2.md" …, the first name that is free in `dir` and, when given, in
// `also_taken_in`; the bare name written. A name that appears meanwhile is
// never overwritten.
Result<std::string> create_first_free(const std::filesystem::path& dir, const std::string& first_name,
                                      const std::string& stem, std::string_view bytes,
                                      const std::optional<std::filesystem::path>& also_taken_in = std::nullopt);

// Renders the fact's card and writes it for the proposal's project and day.
Result<std::string> write_private(SessionLabelCache& labels, const std::filesystem::path& workspace,
                                  const DigestProposal& proposal, const Fact& fact, const ReviewerStamp& stamp,
                                  std::string_view origin);
// Writes `body` unchanged as a new card in the private fact folder (created
// when missing), named from `date` and fact_slug(statement); the bare name.
Result<std::string> write_private_body(const std::filesystem::path& workspace, const std::string& project,
                                       const std::string& date, const std::string& statement, std::string_view body);

// Moves the private card `card_name` to the team knowledge folder as
// `target_name`: its front matter's first "visibility: private" becomes
// "visibility: team" and "shared_at: {now}" (a card without it moves
// unchanged), and "knowledge/{target_name}" joins shared-by-me.json.
// Errors: "bad_fact_file" (a name that is empty, holds a slash or
// backslash, starts with "." or does not end with ".md"), "fact_gone",
// "fact_file_exists", the system's texts (a failed removal of the private
// card leaves both copies and no shared-by-me entry).
Status promote_fact_as(const std::filesystem::path& workspace, const std::string& project, const std::string& card_name,
                       const std::string& target_name, uint64_t now);

// Removes the card a decision created: none for a decision without a file,
// the team card for "share", else the private one. A card already gone is
// no error; an edited one is removed all the same. "bad_fact_file" for a
// name with a slash or backslash or a leading ".".
Status revert_fact_files(const std::filesystem::path& workspace, const std::string& project, const FactDecision& d);

}  // namespace qvx::curation
