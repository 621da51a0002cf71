// Window work runs on the GTK main loop. Calls from other threads post the
// work there and wait for its answer; calls on the main thread run at once.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "util/result.h"

namespace qvx::platform::gui {

inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Queues `fn` on the main loop without waiting.
inline void post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs `fn` on the main loop and returns its answer; `fallback` when the
// loop does not answer in time (it has stopped).
template <class T>
T on_main(std::function<T()> fn, T fallback) {
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> answer = task->get_future();
  post([task] { (*task)(); });
  if (answer.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return fallback;
  try {
    return answer.get();
  } catch (...) {
    return fallback;
  }
}

inline Status on_main_status(std::function<Status()> fn) {
  return on_main<Status>(std::move(fn), err("the window shell is not answering"));
}

}  // namespace qvx::platform::gui
