// The portal calls behind questions to a collection and the feedback on
// their answers. Declared in client.h with the rest of the client.
#include "sync/client/client.h"

#include "util/log.h"

namespace qvx::sync::client {
namespace {

// `json` keeps its keys in byte order, which is the alphabetical order the
// server's signature checks expect for these ASCII keys.
json ask_body(const std::string& question, const ChatHistory& history) {
  // Each turn becomes a two-element array: one question "Q" with answer "A" gives [["Q","A"]].
  // Without history the key is still sent, as an empty array.
  json pairs = json::array();
  for (const auto& [q, a] : history) pairs.push_back(json::array({q, a}));
  json body = json::object();
  body["chat_history"] = std::move(pairs);
  body["mode"] = "full";
  body["question"] = question;
  return body;
}

// Has no leading slash, since the callers put their own prefix before it; collection 7 gives
// "collections/7".
std::string collection_path(uint32_t collection_id) { return "collections/" + std::to_string(collection_id); }

}  // namespace

http::Options ask_options(AppState& app) {
  if (const auto& set = app.state<sync::client::ClientOptions>().http) return *set;
  http::Options o = default_options();
  o.total_timeout = std::chrono::seconds(120);
  o.connect_timeout = std::chrono::seconds(10);
  return o;
}

Result<DesktopAskResponse> QuorvanceClient::desktop_ask(uint32_t collection_id, const std::string& question,
                                                        const ChatHistory& history) const {
  http::Request r;
  r.method = "POST";
  r.url = desktop_url(collection_path(collection_id) + "/ask");
  r.json_body(ask_body(question, history));
  return desktop_record<DesktopAskResponse>(std::move(r), read_desktop_ask);
}

Result<AskResponse> QuorvanceClient::ask(uint32_t collection_id, const std::string& question,
                                         const ChatHistory& history) const {
  // This route takes the bearer without the team header and judges by status alone, so a transport
  // failure gives the HTTP client's own text and not "offline".
  json body = ask_body(question, history);
  // Asks for the answer in one piece, because read_ask below takes the complete body.
  body["stream"] = false;
  http::Request r;
  r.method = "POST";
  r.url = base_ + "/api/v1/" + collection_path(collection_id) + "/ask";
  r.bearer = token_;
  r.json_body(body);
  http::Reply rep = http_.send(r);
  if (!rep.answered()) return err(rep.failure_message);
  // Taken out before check_status, which would turn a 404 into an "API error: 404" text.
  if (rep.status == 404) return err("NotFound");
  // The status is judged before the lost body, so a 429 whose body broke off is still
  // "RateLimited".
  QVX_TRY(check_status(rep.status));
  if (rep.body_error) return err(*rep.body_error);
  auto a = read_ask(rep.body);
  if (!a.ok()) return err("error decoding response body: " + a.error());
  return a;
}

Status QuorvanceClient::message_feedback(int64_t message_id, std::optional<int64_t> feedback_id,
                                         const std::string& feedback_type) const {
  json body = json::object();
  // Without an earlier feedback the key is sent as an explicit null, not left out.
  body["feedbackId"] = feedback_id ? json(*feedback_id) : json(nullptr);
  body["feedbackType"] = feedback_type;
  http::Request r;
  r.method = "PATCH";
  r.url = base_ + "/api/messages/" + std::to_string(message_id) + "/feedback";
  r.json_body(body);
  auto answer = desktop_send(std::move(r));
  // Only success or failure matters here; the text of a 2xx answer is dropped.
  if (!answer.ok()) return answer.take_error();
  return {};
}

Result<json> QuorvanceClient::collection_feedback(uint32_t collection_id, const json& body) const {
  http::Request r;
  r.method = "POST";
  r.url = base_ + "/api/v1/" + collection_path(collection_id) + "/feedback";
  r.json_body(body);
  // The route lies outside "/api/v1/desktop/", but desktop_send still adds the team header and
  // gives the desktop error strings.
  auto text = desktop_send(std::move(r));
  if (!text.ok()) return text.take_error();
  // A blank 2xx body counts as success; handing it to the parser could turn it into "unknown".
  if (text_is_blank(*text)) return json(nullptr);
  auto j = jsonx::parse(*text);
  if (!j.ok()) return unreadable(j.error());
  return j;
}

}  // namespace qvx::sync::client
