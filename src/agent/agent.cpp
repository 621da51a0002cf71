#include "agent/agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/shell_env.h"
#include "util/json.h"
#include "util/process.h"
#include "util/text.h"

namespace qvx::agent {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Invalid UTF-8 from the agent counts as no text at all.
std::string utf8_or_empty(std::string s) { return text::is_valid_utf8(s) ? std::move(s) : std::string(); }

std::string start_error(const std::string& runner_error) {
  static const std::string prefix = "spawn failed: ";
  std::string detail = runner_error.starts_with(prefix) ? runner_error.substr(prefix.size()) : runner_error;
  return "agent_start_failed: " + detail;
}

}  // namespace

std::optional<std::string> run_login_shell(const std::string& command) {
  process::Spec spec;
  spec.argv = {platform::login_shell(), "-lc", command};
  spec.timeout_ms = 30'000;  // a profile that hangs must not hang us
  auto r = process::run(spec);
  if (!r || !r->success()) return std::nullopt;
  std::string out = trimmed(text::repair_utf8(r->out));
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::pair<std::string, std::string>> load_user_env() {
  std::vector<std::pair<std::string, std::string>> out;
  auto text = run_login_shell("env");
  if (!text) return out;
  size_t start = 0;
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::optional<std::string> find_bin(const std::string& name) {
  // The login shell's answer is checked by find_tool: aliases and functions
  // print names, not paths, and are not accepted.
  return platform::find_program(name);
}

std::optional<std::string> find_agent_bin(const std::string& name) {
  if (name != "claude" && name != "codex") return std::nullopt;
  return find_bin(name);
}

Result<Reply> run_claude_print(std::string bin, std::string cwd, std::string prompt,
                               const std::vector<std::string>& extra, int timeout_secs) {
  process::Spec spec;
  spec.argv = {std::move(bin), "-p", "--output-format", "json"};
  spec.argv.insert(spec.argv.end(), extra.begin(), extra.end());
  spec.cwd = std::move(cwd);
  spec.stdin_text = std::move(prompt);
  spec.timeout_ms = timeout_secs * 1000;
  // One byte over the limit tells "exactly the limit" from "more".
  spec.max_output = kMaxAgentOutput + 1;
  auto env = process::current_env();
  for (auto& [k, v] : load_user_env()) env[k] = v;
  spec.env = std::move(env);

  auto r = process::run(spec);
  if (!r) return err(start_error(r.error()));
  if (r->timed_out) return err("agent_timeout: " + std::to_string(timeout_secs));
  if (r->out.size() > kMaxAgentOutput || r->err.size() > kMaxAgentOutput)
    return err("agent_output_too_large: " + std::to_string(kMaxAgentOutput));

  std::string out = utf8_or_empty(std::move(r->out));
  std::string errtext = utf8_or_empty(std::move(r->err));
  if (!r->success()) {
    std::string e = trimmed(errtext);
    return err(e.empty() ? trimmed(out) : e);
  }

  size_t brace = out.find('{');
  std::string_view body = brace == std::string::npos ? std::string_view() : std::string_view(out).substr(brace);
  auto parsed = jsonx::parse(body);
  if (!parsed) {
    return err("Niepoprawny JSON z claude. stdout=" + trunc(out, 400) + " stderr=" + trunc(errtext, 200));
  }
  const json& j = *parsed;
  auto member = [&j](const char* key) -> const json* {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  const json* is_error = member("is_error");
  const json* result = member("result");
  if (is_error && is_error->is_boolean() && is_error->get<bool>()) {
    if (result && result->is_string()) return err(trimmed(result->get<std::string>()));
    return err("Błąd agenta");
  }
  if (!result || !result->is_string()) return err("agent_reply_shape: " + trunc(out, 400));
  Reply reply;
  reply.result = result->get<std::string>();
  if (const json* sid = member("session_id"); sid && sid->is_string()) reply.session_id = sid->get<std::string>();
  return reply;
}

Result<std::string> run_claude_readonly(std::string bin, std::string cwd, std::string prompt) {
  static const std::vector<std::string> extra = {
      "--permission-mode", "plan", "--tools", "", "--setting-sources", "", "--strict-mcp-config",
      "--model", "claude-sonnet-5-5"};
  auto r = run_claude_print(std::move(bin), std::move(cwd), std::move(prompt), extra, 180);
  if (!r) return r.take_error();
  return std::move(r->result);
}

Result<Reply> run_claude_headless(std::string bin, std::string cwd, std::string prompt,
                                  std::optional<std::string> session_id) {
  std::vector<std::string> extra = {"--permission-mode", "acceptEdits"};
  if (session_id) {
    if (!valid_session_id(*session_id)) return err("bad_session_id");
    extra.push_back("--resume");
    extra.push_back(*session_id);
  }
  return run_claude_print(std::move(bin), std::move(cwd), std::move(prompt), extra, 120);
}

std::string trunc(const std::string& s, size_t n) {
  std::string t = trimmed(s);
  if (text::char_count(t) <= n) return t;
  return text::truncate_chars(t, n) + "\u2026";
}

bool valid_session_id(std::string_view id) {
  // The id also follows "--resume" or "--session-id" on the agent's command
  // line, where a leading "-" would make it an option of its own.
  if (id.empty() || id.size() > 128 || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace qvx::agent
