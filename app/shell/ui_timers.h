#pragma once
// Timers of a window's event loop. UI code never starts a QTimer itself: it asks
// the window's UiTimers, which run on its engine's timers (and so on a virtual
// clock in tests, where no test waits for real time).
#include <chrono>
#include <functional>
#include <memory>

#include "app/shell/future.h"

namespace tarnwick::app {

// A running timer; destroying the handle cancels it.
class UiTimer {
 public:
  virtual ~UiTimer() = default;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};

inline constexpr const char* kDelayCancelled = "The wait was cancelled";

class UiTimers {
 public:
  virtual ~UiTimers() = default;
  // Runs `fn` after `interval`, and again every `interval` when `periodic`.
  // `fn` may cancel or destroy its own timer.
  virtual std::unique_ptr<UiTimer> start(std::chrono::milliseconds interval, bool periodic,
                                         std::function<void()> fn) = 0;
  // Milliseconds of the loop's monotonic clock.
  virtual std::chrono::milliseconds now() const = 0;

  std::unique_ptr<UiTimer> singleShot(std::chrono::milliseconds d, std::function<void()> fn) {
    return start(d, false, std::move(fn));
  }
  std::unique_ptr<UiTimer> periodic(std::chrono::milliseconds d, std::function<void()> fn) {
    return start(d, true, std::move(fn));
  }
  // A future that completes after `d` (for awaiting inside coroutines). It fails with
  // kDelayCancelled when the timers end first; a waiter then returns without touching
  // its window, which may be gone.
  Future<Unit> delay(std::chrono::milliseconds d);
};

}  // namespace tarnwick::app
