// What the portal keeps about a team project and the desktop only shows:
// the facts the project handed to the organisation's curator (the records
// of sync/records.h, which the portal client decodes), and the
// people working on it.
//
// Portal answers are read by util/wire.h: keys match exactly, unknown keys
// are ignored, a defaulted key may be missing but not null, and a wrong
// type, a duplicate key, a fraction or a number outside its width makes the
// whole answer unreadable; no partial record is ever returned.
//
// Answers to the page carry every key in the order below, an absent
// optional value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/records.h"
#include "util/json.h"
#include "util/result.h"

namespace qvx::desktop_project {

using FactsSummary = sync::FactsSummary;
using Person = sync::Person;
using SharedFact = sync::SharedFact;
using FactsResponse = sync::FactsResponse;

// The answer of `desktop_project_facts`: the portal's record re-shaped,
// the facts in the portal's order.
struct ProjectFacts {
  FactsSummary summary;
  std::vector<SharedFact> facts;
};
ProjectFacts project_facts(FactsResponse answer);

// The signed-in user's standing in the project.
struct Me {
  int64_t user_id = 0;  // required
  std::string access;   // the page tests only for "viewer"
  bool pm = false;
  bool deputy = false;
  bool recipient = false;  // receives the weekly report
};

struct ProjectPerson {
  int64_t user_id = 0;  // required
  std::string name;
  std::string initials;
  bool owner = false;
  bool pm = false;
  bool deputy = false;
  std::string via;  // passed through unread
};

// A recipient of the project's weekly report.
struct Recipient {
  int64_t user_id = 0;  // required
  std::string name;
  std::optional<int64_t> group_id;
  std::optional<std::string> group_name;
  std::optional<std::string> since;  // as the portal writes it
};

// The portal's answer to the people request and, unchanged, the answer of
// `desktop_project_people`.
struct PeopleResponse {
  Me me;  // required
  std::vector<ProjectPerson> people;
  std::vector<Recipient> recipients;
  bool can_invite = false;
};

// The answer of `desktop_facts_overview`: the counts summed over the
// projects whose facts were read, and how many those were.
struct FactsOverview {
  FactsSummary summary;
  uint32_t projects = 0;
};

// From the answer's bytes: one JSON document, nothing after it.
Result<PeopleResponse> read_people(std::string_view body);

ordered_json to_json(const ProjectFacts& f);
ordered_json to_json(const Me& m);
ordered_json to_json(const ProjectPerson& p);
ordered_json to_json(const Recipient& r);
ordered_json to_json(const PeopleResponse& r);
ordered_json to_json(const FactsOverview& o);

}  // namespace qvx::desktop_project
