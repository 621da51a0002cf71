#include "knowledge/ask.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app_state.h"
#include "command_args.h"
#include "config.h"
#include "knowledge/collections.h"
#include "sync/client/client.h"
#include "util/log.h"
#include "util/text.h"

namespace qvx::knowledge {
namespace {

using sync::client::QuorvanceClient;

constexpr size_t kCommentChars = 1000;

bool is_i64(const json& v) {
  if (!v.is_number_integer()) return false;
  return !v.is_number_unsigned() || v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

ordered_json text_or_null(const std::optional<std::string>& s) { return jsonx::or_null(s); }

ordered_json citations_json(const std::vector<json>& sources) {
  ordered_json out = ordered_json::array();
  for (const auto& c : map_citations(sources)) out.push_back(c.to_json());
  return out;
}

std::optional<std::string> source_document(const json& source) {
  if (auto d = first_string(source, {"document", "document_name", "source_document"})) return d;
  if (!source.is_object()) return std::nullopt;
  auto it = source.find("source_documents");
  if (it == source.end() || !it->is_array() || it->empty()) return std::nullopt;
  const json& first = it->front();
  if (first.is_string()) return first.get<std::string>();
  return first_string(first, {"name"});
}

std::vector<int64_t> source_pages(const json& source) {
  std::vector<int64_t> pages;
  if (!source.is_object()) return pages;
  for (const char* key : {"page_numbers", "pageNumbers", "pages"}) {
    auto it = source.find(key);
    if (it == source.end() || !it->is_array()) continue;
    for (const auto& p : *it)
      if (is_i64(p)) pages.push_back(p.get<int64_t>());
    break;
  }
  return pages;
}

std::filesystem::path knowledge_dir(const AppConfig& c) {
  return c.workspace_root / ".quorvance" / "knowledge";
}

// The owning team from the knowledge tree; none without a workspace (a
// relative path would read whatever folder the program runs in).
std::optional<int64_t> collection_team(const AppConfig& c, uint32_t collection_id) {
  if (c.workspace_root.empty()) return std::nullopt;
  auto id = team_id_for_collection(knowledge_dir(c), collection_id);
  if (!id || *id > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(*id);
}

// The client for a rating or a report: the owning team, else the selected one.
Result<QuorvanceClient> feedback_client(AppState& app, uint32_t collection_id) {
  AppConfig c = AppConfig::load(app.folders());
  return sync::client::portal_client(app, collection_team(c, collection_id));
}

// Earlier (question, answer) pairs of a conversation, oldest first.
using ChatHistory = std::vector<std::pair<std::string, std::string>>;

ChatHistory history_arg(const CommandArgs& args) {
  ChatHistory out;
  for (const auto& pair : args.raw("history")) out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  return out;
}

// ---- the portal calls of a question and of the feedback on its answer ----
// A question may keep the server busy far longer than other calls, so the
// client for one question is built with `ask_options`. Request bodies are
// written with their keys in alphabetical order: `json` keeps its keys in
// byte order, which is the order the server's signature checks expect for
// these ASCII keys.

json question_body(const std::string& question, const ChatHistory& history) {
  json pairs = json::array();
  for (const auto& [q, a] : history) pairs.push_back(json::array({q, a}));
  json body = json::object();
  body["chat_history"] = std::move(pairs);
  body["mode"] = "full";
  body["question"] = question;
  return body;
}

std::string collection_route(uint32_t collection_id) { return "collections/" + std::to_string(collection_id); }

// POST B + "/api/v1/desktop/collections/{id}/ask" {chat_history, mode
// "full", question}: the desktop mapping ("offline", "RouteMissing" for a
// server without the route, "AssistantUnavailable:{until}", ...); a body
// that is lost or does not read is "unknown".
Result<sync::DesktopAskResponse> desktop_ask(const QuorvanceClient& client, uint32_t collection_id,
                                                     const std::string& question, const ChatHistory& history) {
  http::Request r;
  r.method = "POST";
  r.url = client.desktop_url(collection_route(collection_id) + "/ask");
  r.json_body(question_body(question, history));
  return client.desktop_record<sync::DesktopAskResponse>(std::move(r), sync::read_desktop_ask);
}

// The older route, POST B + "/api/v1/collections/{id}/ask" with the same
// body and `stream` false, bearer only (no accept, no team): the HTTP
// client's own text when nothing is sent or the body does not read,
// "NotFound" for 404, else `check_status`.
Result<sync::AskResponse> older_ask(const QuorvanceClient& client, uint32_t collection_id,
                                            const std::string& question, const ChatHistory& history) {
  json body = question_body(question, history);
  body["stream"] = false;
  http::Request r = client.bearer_request("/api/v1/" + collection_route(collection_id) + "/ask");
  r.method = "POST";
  r.json_body(body);
  http::Reply rep = client.send(r);
  if (!rep.answered()) return err(rep.failure_message);
  if (rep.status == 404) return err("NotFound");
  QVX_TRY(QuorvanceClient::check_status(rep.status));
  if (rep.body_error) return err(*rep.body_error);
  auto a = sync::read_ask(rep.body);
  if (!a.ok()) return err("error decoding response body: " + a.error());
  return a;
}

// PATCH B + "/api/messages/{id}/feedback" {feedbackId, feedbackType}
// with the desktop mapping; the answer is dropped.
Status message_feedback(const QuorvanceClient& client, int64_t message_id, std::optional<int64_t> feedback_id,
                        const std::string& feedback_type) {
  json body = json::object();
  body["feedbackId"] = feedback_id ? json(*feedback_id) : json(nullptr);
  body["feedbackType"] = feedback_type;
  http::Request r;
  r.method = "PATCH";
  r.url = client.base() + "/api/messages/" + std::to_string(message_id) + "/feedback";
  r.json_body(body);
  auto answer = client.desktop_send(std::move(r));
  if (!answer.ok()) return answer.take_error();
  return {};
}

// POST B + "/api/v1/collections/{id}/feedback" with the desktop mapping:
// the answer's JSON (null for an empty body).
Result<json> collection_feedback(const QuorvanceClient& client, uint32_t collection_id, const json& body) {
  http::Request r;
  r.method = "POST";
  r.url = client.base() + "/api/v1/" + collection_route(collection_id) + "/feedback";
  r.json_body(body);
  auto text = client.desktop_send(std::move(r));
  if (!text.ok()) return text.take_error();
  if (QuorvanceClient::text_is_blank(*text)) return json(nullptr);
  auto j = jsonx::parse(*text);
  if (!j.ok()) return QuorvanceClient::unreadable(j.error());
  return j;
}

}  // namespace

ordered_json Citation::to_json() const {
  ordered_json j;
  j["id"] = text_or_null(id);
  j["title"] = text_or_null(title);
  j["document"] = text_or_null(document);
  j["pages"] = pages;
  return j;
}

std::optional<std::string> first_string(const json& v, std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return std::nullopt;
  for (auto key : keys) {
    auto it = v.find(key);
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::vector<Citation> map_citations(const std::vector<json>& sources) {
  std::vector<Citation> out;
  for (const auto& s : sources) {
    Citation c;
    c.document = source_document(s);
    c.pages = source_pages(s);
    c.id = first_string(s, {"card_id", "knowledgeId", "knowledge_id", "id"});
    c.title = first_string(s, {"title"});
    if (c.id || c.title || c.document) out.push_back(std::move(c));
  }
  return out;
}

ordered_json desktop_answer_json(const sync::DesktopAskResponse& r) {
  ordered_json card_ids = ordered_json::array();
  std::optional<double> min_score;
  for (const auto& s : r.sources) {
    if (auto id = first_string(s, {"card_id", "knowledgeId", "knowledge_id"})) card_ids.push_back(*id);
    if (!s.is_object()) continue;
    auto score = s.find("score");
    if (score == s.end() || !score->is_number()) continue;
    double v = score->get<double>();
    if (!min_score || v < *min_score) min_score = v;
  }
  ordered_json conversation = nullptr;
  if (r.conversation_id && r.conversation_id->is_string()) conversation = r.conversation_id->get<std::string>();
  else if (r.conversation_id && r.conversation_id->is_number()) conversation = r.conversation_id->dump();

  ordered_json j;
  j["answer"] = r.answer;
  j["cardIds"] = std::move(card_ids);
  j["citations"] = citations_json(r.sources);
  j["conversationId"] = std::move(conversation);
  j["didKnow"] = jsonx::or_null(r.did_know_answer);
  j["message"] = text_or_null(r.message);
  j["messageId"] = jsonx::or_null(r.message_id);
  j["minScore"] = jsonx::or_null(min_score);
  return j;
}

ordered_json older_answer_json(const sync::AskResponse& r) {
  ordered_json j;
  j["answer"] = r.answer;
  j["citations"] = citations_json(r.sources.empty() ? r.results : r.sources);
  j["message"] = text_or_null(r.message);
  return j;
}

Result<json> report_answer_body(const std::string& question, const std::string& answer,
                                const std::vector<std::string>& card_ids, const std::string& kind,
                                std::optional<double> confidence, const std::optional<std::string>& comment,
                                const std::optional<std::string>& conversation_id) {
  if (kind != "missing" && kind != "incorrect" && kind != "outdated") return err("Invalid:type");
  const std::string_view asked = text::trim(question);
  if (asked.empty()) return err("Invalid:question");
  json note = nullptr;
  if (comment) {
    std::string_view trimmed = text::trim(*comment);
    if (!trimmed.empty()) note = text::truncate_chars(trimmed, kCommentChars);
  }
  // Keys in byte order (`json`), which is alphabetical here.
  json body = json::object();
  body["agentResponse"] = answer;
  body["confidenceScore"] = confidence && std::isfinite(*confidence) ? json(*confidence) : json(nullptr);
  body["conversationId"] = conversation_id ? json(*conversation_id) : json(nullptr);
  body["feedbackType"] = kind;
  body["retrievedCardIds"] = card_ids;
  body["userComment"] = std::move(note);
  body["userMessage"] = std::string(asked);
  return body;
}

Result<ordered_json> cmd_knowledge_ask(AppState& app, const CommandArgs& args) {
  const std::string question = args.text("query");
  if (text::trim(question).empty()) return err("empty_question");
  auto who = sync::client::signed_in(app, "Unauthorized");
  if (!who.ok()) return who.take_error();
  const AppConfig& c = who->config;
  const auto collection_id = static_cast<uint32_t>(args.u64("collectionId"));
  const auto history = history_arg(args);
  const http::Options limits = sync::client::ask_options(app);

  if (c.backend_profile == std::optional<std::string>("portal")) {
    auto team = collection_team(c, collection_id);
    if (!team) team = c.selected_team_id;
    auto client = who->client(team, limits);
    if (!client.ok()) return client.take_error();
    auto answer = desktop_ask(*client, collection_id, question, history);
    if (answer.ok()) return desktop_answer_json(*answer);
    if (answer.error() != "RouteMissing") return answer.take_error();
  }
  auto client = who->client(std::nullopt, limits);
  if (!client.ok()) return client.take_error();
  auto answer = older_ask(*client, collection_id, question, history);
  if (!answer.ok()) return answer.take_error();
  return older_answer_json(*answer);
}

Result<ordered_json> cmd_knowledge_rate_answer(AppState& app, const CommandArgs& args) {
  auto client = feedback_client(app, static_cast<uint32_t>(args.u64("collectionId")));
  if (!client.ok()) return client.take_error();
  QVX_TRY(message_feedback(*client, args.i64("messageId"), std::nullopt, "up"));
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_knowledge_report_answer(AppState& app, const CommandArgs& args) {
  const std::string kind = args.text("kind");
  std::optional<double> confidence;
  if (args.has("confidence")) confidence = args.f64("confidence");
  auto body = report_answer_body(args.text("question"), args.text("answer"), args.list_text("cardIds"), kind,
                                 confidence, args.opt_text("comment"), args.opt_text("conversationId"));
  if (!body.ok()) return body.take_error();
  auto client = feedback_client(app, static_cast<uint32_t>(args.u64("collectionId")));
  if (!client.ok()) return client.take_error();
  auto answer = collection_feedback(*client, static_cast<uint32_t>(args.u64("collectionId")), *body);
  if (!answer.ok()) return answer.take_error();
  const json* id = answer->is_object() && answer->contains("id") ? &answer->at("id") : nullptr;
  if (!id || !is_i64(*id)) return err("API error: no id");
  const int64_t report_id = id->get<int64_t>();
  // The report exists on the server now; a failed link only loses the
  // answer's rating, so it is told on standard error and not to the page.
  if (auto message_id = args.opt_i64("messageId")) {
    Status linked = message_feedback(*client, *message_id, report_id, "down:" + kind);
    if (!linked.ok()) log::line("knowledge", "rating link: " + linked.error());
  }
  return ordered_json(report_id);
}

}  // namespace qvx::knowledge
