#pragma once
// A value that tells its listeners when it changes; pages rebuild on it.
#include <functional>
#include <map>
#include <utility>

namespace tarnwick::app {

template <class T>
class Reactive {
 public:
  using Listener = std::function<void(const T&)>;
  explicit Reactive(T v = T{}) : value_(std::move(v)) {}

  const T& get() const { return value_; }
  // Notifies only on a change, like the reactive values the pages read.
  void set(T v) {
    if (v == value_) return;
    value_ = std::move(v);
    auto listeners = listeners_;  // a listener may remove itself
    for (auto& [id, l] : listeners) l(value_);
  }
  int listen(Listener l) {
    listeners_.emplace(++lastId_, std::move(l));
    return lastId_;
  }
  void unlisten(int id) { listeners_.erase(id); }

 private:
  T value_;
  std::map<int, Listener> listeners_;
  int lastId_ = 0;
};

}  // namespace tarnwick::app
