/*
 * Pins the JSON form in which proposals are stored, along with the rules for ids, day numbers and
 * the time of the last decision. Golden texts go through parse_proposal and back out through
 * proposal_pretty or proposal_compact, and the pretty output is compared byte for byte. Most
 * refusal cases are made by patching a golden text with replaced, so an edit to a golden text,
 * even to its indentation, can also break the patches that search in it.
 */
#include "curation/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvx::curation {
namespace {

// Every record, every optional field present: the file form byte for byte.
const char* kFull = R"({
  "id": "clients_acme-d20437",
  "project": "clients/acme",
  "date": "d20437",
  "created_secs": 1765800000,
  "reply": {
    "journal": "Shipped the importer.",
    "status_suggestions": [
      {
        "kind": "task_done",
        "path": "Import CSV",
        "current": "open",
        "suggested": "done",
        "reason": "merged"
      }
    ],
    "facts": [
      {
        "statement": "Imports run nightly.",
        "kind": "procedure",
        "importance": 0.75,
        "quote": "we run it at night",
        "sid": "s-1",
        "ulvo": {
          "supported": 0.9,
          "durable": 1.0,
          "duplicate_of": "card-7",
          "duplicate_scope": "company",
          "confidence": 0.8,
          "decision_id": "dec-1"
        },
        "label": "sesja 15.12 10:00 · Claude Code",
        "corrects": [
          "card-3"
        ],
        "corrected": [
          {
            "id": "card-3",
            "statement": "Imports run hourly."
          }
        ]
      },
      {
        "statement": "CSV files use semicolons.",
        "kind": "gotcha",
        "importance": 2.0,
        "quote": "split on ;",
        "sid": "s-2"
      }
    ]
  },
  "decisions": {
    "facts": {
      "0a1b2c3d4e5f": {
        "decision": "keep",
        "file": "2025-12-15-imports.md",
        "at": 1765800100,
        "origin": "bulk",
        "batch": "b1765800100"
      },
      "ffffffffffff": {
        "decision": "reject",
        "file": null,
        "at": 1765800150,
        "origin": "single",
        "batch": null
      }
    },
    "journal": "accepted",
    "journal_entries": [
      "## 15.12 — digest: clients/acme\n\nShipped."
    ],
    "journal_at": 1765800200,
    "suggestions": {
      "10": "rejected",
      "2": "accepted"
    },
    "suggestions_at": 1765800300,
    "applied": {
      "2": {
        "prev_status": null,
        "task_from": [
          "Todo",
          3
        ],
        "task_to": [
          "Done",
          0
        ],
        "task_added": null
      }
    }
  }
})";

// A proposal as an older or newer writer may leave it: keys in another
// order, nulls where absence is allowed, integers for floats, unknown keys,
// no decisions.
const char* kSparse =
    R"({"extra":{"x":1},"reply":{"facts":[)"
    R"({"sid":"x","quote":"q","importance":1,"kind":"k","statement":"S","label":null,"ulvo":null,"corrects":[],"future":true},)"
    R"({"statement":"T","kind":"k","importance":-0.5,"quote":"q","sid":"y",)"
    R"("ulvo":{"supported":1,"durable":0,"confidence":0.7,"duplicate_of":null}}],)"
    R"("status_suggestions":[]},"created_secs":5,"date":"d0","project":"acme","id":"acme-d0"})";

// What writing makes of the sparse text: members take a fixed order, the unknown "extra" and
// "future" are dropped, and integers become floats, 1 to 1.0. In a fact, an absent or null label
// or verdict and an empty corrects list are left out, yet a null journal is written. The missing
// decisions object appears with its defaults, and a verdict without decision_id gets an empty one.
const char* kSparseWritten = R"({
  "id": "acme-d0",
  "project": "acme",
  "date": "d0",
  "created_secs": 5,
  "reply": {
    "journal": null,
    "status_suggestions": [],
    "facts": [
      {
        "statement": "S",
        "kind": "k",
        "importance": 1.0,
        "quote": "q",
        "sid": "x"
      },
      {
        "statement": "T",
        "kind": "k",
        "importance": -0.5,
        "quote": "q",
        "sid": "y",
        "ulvo": {
          "supported": 1.0,
          "durable": 0.0,
          "confidence": 0.7,
          "decision_id": ""
        }
      }
    ]
  },
  "decisions": {
    "facts": {},
    "journal": null,
    "journal_entries": [],
    "journal_at": null,
    "suggestions": {},
    "suggestions_at": null,
    "applied": {}
  }
})";

// Changes the first occurrence only. A pattern that is not found fails the test and returns the
// text as it was, so a case that has lost its target cannot pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CurationRecords, FilesReadAndWriteBackToTheirGoldenText) {
  struct Case {
    const char* name;
    std::string input;
    std::string written;
  };
  // The full text must come back identical. The third case puts an empty decisions object in place
  // of the unknown "extra" member and must end in the same defaults as having no decisions at all.
  const std::vector<Case> cases = {
      {"full", kFull, kFull},
      {"sparse", kSparse, kSparseWritten},
      {"empty decisions object", replaced(kSparse, R"("extra":{"x":1})", R"("decisions":{})"), kSparseWritten},
  };
  for (const auto& c : cases) {
    auto p = parse_proposal(c.input);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error();
    EXPECT_EQ(proposal_pretty(*p), c.written) << c.name;
  }
}

TEST(CurationRecords, ThePageFormIsTheSameRecordCompact) {
  auto p = parse_proposal(kFull);
  ASSERT_TRUE(p.ok()) << p.error();
  auto compact = proposal_compact(*p);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // A quote, colon and space together would be an indented-style separator. The "digest:
  // clients/acme" inside the journal entry does not match, as no quote precedes its colon.
  EXPECT_EQ(compact.find("\": "), std::string::npos);
  // Keys are ordered as text, which places "10" before "2".
  EXPECT_NE(compact.find(R"("suggestions":{"10":"rejected","2":"accepted"})"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("task_from":["Todo",3])"), std::string::npos) << compact;
  auto again = parse_proposal(compact);
  ASSERT_TRUE(again.ok()) << again.error();
  // Going through the compact form and back loses nothing, including the difference between null
  // and absent members.
  EXPECT_EQ(proposal_pretty(*again), kFull);
}

TEST(CurationRecords, OneBadMemberMakesTheWholeFileUnreadable) {
  const std::string full = kFull;
  // Spans the quote and the sid of the second fact, so that the comma between them goes too.
  // Cutting the sid alone would leave a trailing comma, and the text would fail as bad JSON
  // instead of for the missing member.
  const std::string fact2 = R"("quote": "split on ;",)" "\n" R"(        "sid": "s-2")";
  // Apart from the last entry, the texts keep valid JSON syntax, so the refusal comes from the one
  // member that was changed. Null is allowed for a label but not for corrects or decisions. In the
  // "null decisions" case the old object moves under the unknown key "x" to keep the braces
  // balanced. A repeated key is refused; neither value wins.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"null corrects", replaced(full, R"("corrects": [)" "\n" R"(          "card-3")" "\n" R"(        ])",
                                 R"("corrects": null)")},
      {"fact without sid", replaced(full, fact2, R"("quote": "split on ;")")},
      {"fact without statement", replaced(full, R"("statement": "CSV files use semicolons.",)", "")},
      {"importance as text", replaced(full, R"("importance": 2.0)", R"("importance": "2")")},
      {"decision without origin", replaced(full, R"("origin": "bulk",)", "")},
      {"decision without at", replaced(full, R"("at": 1765800150,)", "")},
      {"negative at", replaced(full, R"("at": 1765800150)", R"("at": -1)")},
      {"fractional at", replaced(full, R"("at": 1765800150)", R"("at": 1765800150.5)")},
      {"pair given as text", replaced(full, R"("task_added": null)", R"("task_added": "Todo")")},
      {"pair of three", replaced(full, R"("Done",)", R"("Done", "x",)")},
      {"null decisions", replaced(full, R"("decisions": {)", R"("decisions": null, "x": {)")},
      {"null label is fine but a number is not", replaced(full, R"("label": "sesja 15.12 10:00 · Claude Code")",
                                                          R"("label": 7)")},
      {"duplicate key", replaced(full, R"("date": "d20437",)", R"("date": "d20437", "date": "d20438",)")},
      {"missing reply facts", replaced(kSparse, R"("status_suggestions":[])", R"("x":[])")},
      {"verdict without confidence", replaced(kSparse, R"("confidence":0.7,)", "")},
      {"not JSON", "{\"id\": "},
  };
  // One wrong member is enough: the parser returns no partial proposal, even when the remaining
  // members are fine.
  for (const auto& [name, text] : cases) EXPECT_FALSE(parse_proposal(text).ok()) << name;
}

TEST(CurationRecords, ParseErrorsNameLineAndColumn) {
  // The bare x sits on the second line. The column number is left open, so the test does not
  // depend on where exactly the reader stops.
  auto p = parse_proposal("{\n  \"id\": x\n}");
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().find("line 2, column"), std::string::npos) << p.error();
}

TEST(CurationRecords, IdsAndDaysFollowTheUtcDayNumber) {
  // 1765800000 is noon of day 20437, as 20437 × 86400 is 1765756800 and 43200 seconds remain. The
  // slash in the project becomes an underscore, which lets the id serve as a single file name.
  EXPECT_EQ(digest_proposal_id("clients/acme", 1765800000), "clients_acme-d20437");
  // The first second of day 20437; the next check uses the last second of the same day, so both
  // edges of the division are covered.
  EXPECT_EQ(bootstrap_proposal_id("acme", 20437ull * 86400), "acme-history-d20437");
  EXPECT_EQ(proposal_day(20438ull * 86400 - 1), "d20437");
  EXPECT_EQ(proposal_day(0), "d0");
}

TEST(CurationRecords, LastDecisionTimeIsTheLatestOfAllThree) {
  Decisions d;
  // No decision gives an empty optional and not 0, which would read as a decision made in 1970.
  EXPECT_EQ(last_decision_secs(d), std::nullopt);
  d.facts["a"].at = 50;
  d.facts["b"].at = 70;
  d.suggestions_at = 60;
  // The later fact, 70, beats both the other fact at 50 and the suggestions at 60. Setting the
  // journal time to 90 then moves the result past the facts.
  EXPECT_EQ(last_decision_secs(d), 70u);
  d.journal_at = 90;
  EXPECT_EQ(last_decision_secs(d), 90u);
}

}  // namespace
}  // namespace qvx::curation
