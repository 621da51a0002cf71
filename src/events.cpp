#include "events.h"

namespace qvx {

int EventBus::subscribe(Listener fn) {
  std::lock_guard<std::mutex> lock(mu_);
  int id = next_id_++;
  listeners_.emplace_back(id, std::move(fn));
  return id;
}

void EventBus::unsubscribe(int id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->first == id) {
      listeners_.erase(it);
      return;
    }
  }
}

void EventBus::emit(const std::string& name, std::optional<json> payload) {
  std::vector<Listener> copy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, fn] : listeners_) copy.push_back(fn);
  }
  // Listeners run outside the lock so one may subscribe or emit in turn.
  for (auto& fn : copy) {
    try {
      fn(name, payload);
    } catch (...) {
    }
  }
}

}  // namespace qvx
