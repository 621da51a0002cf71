// The pending digest proposal and the user's decisions on it: the records of
// one file in <workspace>/.quorvance/memory/pending-digest/, named by the
// proposal's id + ".json".
//
// One JSON form serves the file (pretty: two spaces, "key": value, no final
// line break) and the pages (compact). Writing: keys in the order the structs
// declare them; the keys marked "omitted" below are left out when empty or
// absent, every other key is always written (an absent optional as null).
// Maps are written in byte order of their keys, so suggestion "10" comes
// before "2"; pairs are two-element arrays; floats always carry a fraction
// (1 is written 1.0).
//
// Reading is strict and all-or-nothing: a key given twice, a missing required
// key, a value of the wrong type, or null where null is not allowed makes the
// whole document unreadable. Unknown keys are dropped (and lost when the
// record is written back). Null reads as absent only for `Fact::ulvo`,
// `Fact::label`, `FactVerdict::duplicate_of`, `FactVerdict::duplicate_scope`,
// `DigestReply::journal` and the optional fields of the decision records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qvx::curation {

// A card of the organisation's shared knowledge that a fact corrects.
struct SphereCard {
  std::string id;
  std::string statement;  // as the session saw it
};

// The judging service's verdict on one fact.
struct FactVerdict {
  double supported = 0;                         // 0..1
  double durable = 0;                           // 0..1
  std::optional<std::string> duplicate_of;      // omitted when absent
  std::optional<std::string> duplicate_scope;   // "project" or "company"; omitted when absent
  double confidence = 0;
  std::string decision_id;                      // empty when the service sent none
};

// One proposed piece of knowledge. Identified inside its proposal by
// fact_key(statement) (review.h); the record stores no key of its own.
struct Fact {
  std::string statement;
  std::string kind;  // any text here; the reply parser keeps four kinds
  double importance = 0;
  std::string quote;
  std::string sid;
  std::optional<FactVerdict> ulvo;       // omitted when absent
  std::optional<std::string> label;      // omitted when absent
  std::vector<std::string> corrects;     // card ids; omitted when empty, null unreadable
  std::vector<SphereCard> corrected;     // omitted when empty
};

// One proposed change of status: "task_done", "task_add", "project_status"
// or "file_status" (the reply parser drops other kinds).
struct StatusSuggestion {
  std::string kind;
  std::string path;
  std::string current;
  std::string suggested;
  std::string reason;
};

// The agent's answer after parsing.
struct DigestReply {
  std::optional<std::string> journal;  // written as null when absent
  std::vector<StatusSuggestion> status_suggestions;
  std::vector<Fact> facts;
};

// --- Decisions --------------------------------------------------------------

// The decision on one fact. "decision", "at" and "origin" are required.
struct FactDecision {
  std::string decision;              // "keep", "share" or "reject"
  std::optional<std::string> file;   // the card's bare file name; none for "reject"
  uint64_t at = 0;
  std::string origin;                // "single" or "bulk"
  std::optional<std::string> batch;  // "b{secs}" of the keep-all run; none for "single"
};

// What accepting one status suggestion changed, so an undo reverts exactly
// that. Every field may be absent, all four at once included.
struct Applied {
  std::optional<std::string> prev_status;
  std::optional<std::pair<std::string, uint64_t>> task_from;  // (column, position)
  std::optional<std::pair<std::string, uint64_t>> task_to;
  std::optional<std::pair<std::string, std::string>> task_added;  // (column, task line)
};

// The decision state of one proposal; every field is always written, and a
// missing one reads as empty.
struct Decisions {
  std::map<std::string, FactDecision> facts;  // by fact key
  std::optional<std::string> journal;          // "accepted" or "rejected"
  std::vector<std::string> journal_entries;    // inserted journal texts, oldest first
  std::optional<uint64_t> journal_at;
  std::map<std::string, std::string> suggestions;  // by decimal position: "accepted"/"rejected"
  std::optional<uint64_t> suggestions_at;
  std::map<std::string, Applied> applied;  // by decimal position, for accepted ones
};

// The latest of every fact decision's `at`, `journal_at` and
// `suggestions_at`; none when nothing was decided.
std::optional<uint64_t> last_decision_secs(const Decisions& d);

// --- The proposal -----------------------------------------------------------

struct DigestProposal {
  std::string id;       // also the file name without ".json"
  std::string project;  // the project's folder name, unchanged
  std::string date;     // "d{N}", N = whole UTC days since the epoch
  uint64_t created_secs = 0;
  DigestReply reply;
  Decisions decisions;  // empty when the file has none
};

// "d{N}" for Unix seconds `secs`: N = secs / 86,400.
std::string proposal_day(uint64_t secs);
// The digest run's id: the project with "/" replaced by "_", "-", the day
// (clients/acme on day 20437: "clients_acme-d20437").
std::string digest_proposal_id(std::string_view project, uint64_t secs);
// The bootstrap's id: the same with "-history-" ("acme-history-d20437").
std::string bootstrap_proposal_id(std::string_view project, uint64_t secs);

// A whole proposal file: the proposal, or the reader's error (with line and
// column for text that is not JSON).
Result<DigestProposal> parse_proposal(std::string_view text);
// The file form and the page form of the same record.
std::string proposal_pretty(const DigestProposal& p);
std::string proposal_compact(const DigestProposal& p);

// The JSON of each record in table order.
ordered_json to_json(const SphereCard& c);
ordered_json to_json(const FactVerdict& v);
ordered_json to_json(const Fact& f);
ordered_json to_json(const StatusSuggestion& s);
ordered_json to_json(const DigestReply& r);
ordered_json to_json(const FactDecision& d);
ordered_json to_json(const Applied& a);
ordered_json to_json(const Decisions& d);
ordered_json to_json(const DigestProposal& p);

// Readers of single records for documents that hold them (the agent's reply
// holds facts and suggestions). They throw wire::Bad, naming the member by
// `where`; run them inside wire::decode.
Fact read_fact(const json& v, const std::string& where);
StatusSuggestion read_status_suggestion(const json& v, const std::string& where);
FactDecision read_fact_decision(const json& v, const std::string& where);
DigestReply read_digest_reply(const json& v, const std::string& where);
DigestProposal read_proposal(const json& v);

}  // namespace qvx::curation
