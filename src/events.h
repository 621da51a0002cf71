// The event bus: every event reaches every page and every back-end listener
// (the tray refresher, a test's recorder). Emit failures are ignored.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace qvx {

class EventBus {
 public:
  using Listener = std::function<void(const std::string& name, const std::optional<json>& payload)>;

  // Returns an id for unsubscribe().
  int subscribe(Listener fn);
  void unsubscribe(int id);
  void emit(const std::string& name, std::optional<json> payload = std::nullopt);

 private:
  std::mutex mu_;
  std::vector<std::pair<int, Listener>> listeners_;
  int next_id_ = 1;
};

}  // namespace qvx
