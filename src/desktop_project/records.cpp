/*
 * Decodes the portal's people answer into records and writes records back out as JSON for the
 * page. read_people drives the decoding: it opens the top-level object and hands the nested parts
 * to me_at, person_at and recipient_at. The to_json overloads go the other way, the outer ones
 * relying on the inner ones for their parts, and the order of their assignments is the key order
 * the page receives.
 */
#include "desktop_project/records.h"

#include "util/wire.h"

namespace qvx::desktop_project {
namespace {

Me me_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  Me m;
  m.user_id = o.req_i64("userId");
  m.access = o.def_str("access", "");
  m.pm = o.def_bool("pm", false);
  m.deputy = o.def_bool("deputy", false);
  m.recipient = o.def_bool("recipient", false);
  return m;
}

// Only userId must be there: {"userId": 7} gives a person with empty texts and all flags false.
ProjectPerson person_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  ProjectPerson p;
  p.user_id = o.req_i64("userId");
  p.name = o.def_str("name", "");
  p.initials = o.def_str("initials", "");
  p.owner = o.def_bool("owner", false);
  p.pm = o.def_bool("pm", false);
  p.deputy = o.def_bool("deputy", false);
  p.via = o.def_str("via", "");
  return p;
}

// The group and the start stay optional rather than defaulting, so that to_json can write null
// instead of a made-up 0 or empty text.
Recipient recipient_at(const json& j, const std::string& where) {
  wire::Obj o(j, where);
  Recipient r;
  r.user_id = o.req_i64("userId");
  r.name = o.def_str("name", "");
  r.group_id = o.opt_i64("groupId");
  r.group_name = o.opt_str("groupName");
  r.since = o.opt_str("since");
  return r;
}

}  // namespace

// Takes the answer by value, so a caller that moves it in pays for no copy of the facts list.
ProjectFacts project_facts(FactsResponse answer) {
  return ProjectFacts{answer.summary, std::move(answer.facts)};
}

Result<PeopleResponse> read_people(std::string_view body) {
  return wire::decode_body<PeopleResponse>(body, [](const json& j) {
    wire::Obj o(j, "");
    PeopleResponse r;
    // The one required part: without "me" the whole answer is unreadable, whereas missing lists
    // read as empty and a missing canInvite as false.
    r.me = me_at(o.req_any("me"), "me");
    r.people = o.def_list<ProjectPerson>("people", person_at);
    r.recipients = o.def_list<Recipient>("recipients", recipient_at);
    r.can_invite = o.def_bool("canInvite", false);
    return r;
  });
}

ordered_json to_json(const ProjectFacts& f) {
  ordered_json j;
  j["summary"] = sync::to_json(f.summary);
  j["facts"] = jsonx::array_of(f.facts);
  return j;
}

ordered_json to_json(const Me& m) {
  ordered_json j;
  j["userId"] = m.user_id;
  j["access"] = m.access;
  j["pm"] = m.pm;
  j["deputy"] = m.deputy;
  j["recipient"] = m.recipient;
  return j;
}

ordered_json to_json(const ProjectPerson& p) {
  ordered_json j;
  j["userId"] = p.user_id;
  j["name"] = p.name;
  j["initials"] = p.initials;
  j["owner"] = p.owner;
  j["pm"] = p.pm;
  j["deputy"] = p.deputy;
  j["via"] = p.via;
  return j;
}

ordered_json to_json(const Recipient& r) {
  ordered_json j;
  j["userId"] = r.user_id;
  j["name"] = r.name;
  // A recipient without a group still carries the key, as null, so the page sees the same shape
  // for each recipient.
  j["groupId"] = jsonx::or_null(r.group_id);
  j["groupName"] = jsonx::or_null(r.group_name);
  j["since"] = jsonx::or_null(r.since);
  return j;
}

ordered_json to_json(const PeopleResponse& r) {
  ordered_json j;
  j["me"] = to_json(r.me);
  j["people"] = jsonx::array_of(r.people);
  j["recipients"] = jsonx::array_of(r.recipients);
  j["canInvite"] = r.can_invite;
  return j;
}

ordered_json to_json(const FactsOverview& o) {
  ordered_json j;
  j["summary"] = sync::to_json(o.summary);
  j["projects"] = o.projects;
  return j;
}

}  // namespace qvx::desktop_project
