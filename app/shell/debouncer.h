#pragma once
// Holds a last value, a delay and an action: a value equal to the last one does nothing;
// another is recorded and restarts the delay, at whose end the action gets the recorded value.
// Cancelling stops the wait and makes every later value do nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "app/shell/ui_timers.h"

namespace tarnwick::app {

template <class T>
class Debouncer {
 public:
  Debouncer(UiTimers& timers, std::chrono::milliseconds delay, T initial, std::function<void(const T&)> action)
      : timers_(timers), delay_(delay), last_(std::move(initial)), action_(std::move(action)) {}

  const T& value() const { return last_; }
  void setValue(T v) {
    if (cancelled_ || v == last_) return;
    last_ = std::move(v);
    timer_ = timers_.singleShot(delay_, [this] {
      timer_.reset();
      if (action_) action_(last_);
    });
  }
  bool isPending() const { return timer_ && timer_->isActive(); }
  void cancel() {
    cancelled_ = true;
    timer_.reset();
  }
  // Runs a pending action at once (an editor that goes still applies what it showed), then
  // cancels.
  void flushAndCancel() {
    const bool pending = isPending();
    cancel();
    if (pending && action_) action_(last_);
  }

 private:
  UiTimers& timers_;
  std::chrono::milliseconds delay_;
  T last_;
  std::function<void(const T&)> action_;
  std::unique_ptr<UiTimer> timer_;
  bool cancelled_ = false;
};

}  // namespace tarnwick::app
