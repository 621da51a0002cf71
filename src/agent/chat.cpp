// The file chat: one headless agent run about the open workspace document,
// in the document's project folder, continuing the page's session.
#include <future>

#include "agent/agent.h"
#include "app_state.h"
#include "agent/runtime.h"
#include "agent/shared.h"
#include "command_args.h"
#include "config.h"
#include "convention/walk.h"
#include "util/fs.h"

namespace qvx::agent {

namespace stdfs = std::filesystem;

namespace {

// The document as the agent should see it: relative to its working folder
// when it lies there, else by its file name.
std::string document_label(const stdfs::path& file, const stdfs::path& cwd, const std::string& given) {
  auto rel = file.lexically_relative(cwd);
  if (!rel.empty() && *rel.begin() != ".." && rel != ".") return fs::lossy(rel);
  if (file.has_filename()) return fs::lossy(file.filename());
  return given;
}

}  // namespace

Result<ordered_json> agent_chat(AppState& app, const CommandArgs& args) {
  const std::string file_arg = args.text("filePath");
  const std::string message = args.text("message");
  const std::optional<std::string> session_id = args.opt_text("sessionId");
  if (session_id && !valid_session_id(*session_id)) return err("bad_session_id");

  const stdfs::path root = AppConfig::load(app.folders()).workspace_root;
  const stdfs::path file = stdfs::path(file_arg).lexically_normal();
  // The agent may edit files where it runs: a link inside the workspace must
  // not give it a folder outside.
  if (!fs::confined(root, file)) return err("outside_workspace");
  const stdfs::path cwd = convention::find_project_root(file, root);
  if (!fs::same_path(cwd, root) && !fs::confined(root, cwd)) return err("outside_workspace");

  std::string prompt = "Pracujesz w Quorvance Vemblespace. Plik roboczy: " + document_label(file, cwd, file_arg) +
                       "\n\nProśba użytkownika:\n" + message;

  auto bin = resolve_claude_bin(app);
  if (!bin) return bin.take_error();

  auto done = std::make_shared<std::promise<Result<Reply>>>();
  auto future = done->get_future();
  app.blocking_pool().submit([done, bin = *bin, cwd = cwd.string(), prompt = std::move(prompt), session_id] {
    try {
      done->set_value(run_claude_headless(bin, cwd, prompt, session_id));
    } catch (const std::exception& e) {
      done->set_value(err(std::string("thread_failed: ") + e.what()));
    }
  });
  Result<Reply> reply = err("thread_failed: no result");
  try {
    reply = future.get();
  } catch (const std::exception& e) {
    return err(std::string("thread_failed: ") + e.what());
  }
  if (!reply) return reply.take_error();
  // The chat's session may have met tool errors too; the harvest checks the
  // id the agent reported.
  if (!reply->session_id.empty()) tell_session_end(app, SessionEnd{reply->session_id, cwd.string(), "document"});

  ordered_json out = ordered_json::object();
  out["reply"] = reply->result;
  out["sessionId"] = reply->session_id;
  return out;
}

}  // namespace qvx::agent
