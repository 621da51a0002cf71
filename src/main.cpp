// The desktop entry point: one instance per user, the application context
// built on a thread with an 8 MiB stack, then the window shell's event loop
// on the main thread until the tray's quit entry ends it.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "commands.h"
#include "config.h"
#include "platform/gui/gui.h"
#include "platform/single_instance.h"
#include "qvx_index/database.h"
#include "startup.h"
#include "windows.h"
#include "ulvo/ulvo.h"
#include "util/fs.h"
#include "util/log.h"

namespace {

using namespace qvx;

constexpr size_t kContextStack = 8u << 20;

struct ContextJob {
  Result<std::shared_ptr<const platform::gui::Context>> result = err("not built");
};

void* build_context_thread(void* p) {
  static_cast<ContextJob*>(p)->result = platform::gui::build_context();
  return nullptr;
}

// The context is built off the main thread, on a stack of its own size.
std::shared_ptr<const platform::gui::Context> build_context_or_exit() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t t;
  const int rc = pthread_create(&t, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_setname_np(t, "qvx-context");
  pthread_join(t, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "[app] creating the application context failed: %s\n", job.result.error().c_str());
    std::exit(101);
  }
  return job.result.value();
}

}  // namespace

int main() {
  AppState app(platform::Folders::from_environment());

  // A second start hands over to the first and leaves.
  auto instance = platform::SingleInstance::acquire(app.folders().config);
  if (!instance) {
    log::line("app", "no single-instance lock (" + instance.error() + "); starting anyway");
  } else if (!instance.value()) {
    const bool raised = platform::hand_over(app.folders().config);
    log::line("app", raised ? "already running: brought its window forward" : "already running; it did not answer");
    return 0;
  }

  Dispatcher dispatcher(app);
  if (auto v = qvx_index::register_vec0(qvx_index::vec0_library()); !v) log::line("app", v.error());
  AppConfig c = AppConfig::load(app.folders());
  log::line("app", "settings: " + fs::lossy(AppConfig::config_path(app.folders())));
  log::line("app", "workspace: " + fs::lossy(c.workspace_root) +
                       (fs::is_dir(c.workspace_root) ? "" : " (not created yet)"));

  auto ctx = build_context_or_exit();
  std::unique_ptr<startup::Background> background;
  const int status = platform::gui::run(app, dispatcher, ctx, [&](const platform::Desktop& desktop) -> Status {
    app.set_desktop(desktop);
    // The judging service's notice counts as shown only while the main
    // window is on screen.
    ulvo::set_window_query(app, [shell = desktop.shell] { return shell->on_screen("main"); });
    auto bg = startup::run_setup_hook(app, startup::Hooks::real());
    if (!bg) return bg.take_error();
    background = std::move(bg.value());
    if (instance && instance.value()) instance.value()->serve([&app] { platform::show_main(app); });
    return {};
  });

  ulvo::set_window_query(app, nullptr);
  if (instance && instance.value()) instance.value().reset();
  if (background) background->stop();
  // The windows are gone with the event loop: nothing may reach them now.
  app.set_desktop({});
  app.shutdown();
  return status;
}
