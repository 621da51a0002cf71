// qvx-invoke NAME [JSON-ARGS]: runs one command in-process with the current
// environment (HOME, XDG folders) and prints its JSON result (exit 0) or its
// error text (exit 1). Test builds only.
//
// QVX_TEST_WRITE_KILL_AT=N kills the process (SIGKILL) at the writer's Nth
// system call, for the tests of what a crash in the middle of a write leaves.
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "app_state.h"
#include "commands.h"
#include "util/json.h"
#include "write_faults.h"

int main(int argc, char** argv) {
  using namespace qvx;
  // The user's locale from the environment, as GTK sets it in the desktop
  // program, so a run under pl_PL.UTF-8 behaves as the users' program does.
  std::setlocale(LC_ALL, "");
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: qvx-invoke NAME ['{\"key\": value}']\n");
    return 2;
  }
  json args = json::object();
  if (argc == 3) {
    auto parsed = jsonx::parse(argv[2]);
    if (!parsed) {
      std::fprintf(stderr, "qvx-invoke: arguments are not valid JSON: %s\n", parsed.error().c_str());
      return 2;
    }
    args = std::move(parsed.value());
  }
  std::optional<testing::WriteFault> kill;
  if (const char* at = std::getenv("QVX_TEST_WRITE_KILL_AT")) {
    int n = 0;
    std::from_chars(at, at + std::strlen(at), n);
    if (n > 0) kill.emplace(testing::WriteFaultPlan{.call = {}, .nth = n, .kill = true});
  }
  AppState app(platform::Folders::from_environment());
  Dispatcher dispatcher(app);
  CommandResult r = dispatcher.call(argv[1], std::move(args));
  app.shutdown();
  if (r.ok) {
    std::cout << value_text(r) << "\n";
    return 0;
  }
  std::cout << r.error << "\n";
  return 1;
}
