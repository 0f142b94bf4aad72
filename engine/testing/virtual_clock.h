#pragma once
// The engine's timers on a virtual clock: while a VirtualClock lives, every window
// timer and engine timer of the process runs on it, and the test moves time with
// advance(); nothing waits for real time.
#include <chrono>

#include "platform/gui/timer_clock.h"

namespace tarnwick::engine::testing {

class VirtualClock {
 public:
  VirtualClock();
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Moves time forward, firing due timers in due order, then runs posted Qt events
  // (deferred deletes included) so the views are settled when it returns.
  void advance(std::chrono::milliseconds d);
  // Fires the timers due now (zero-length delays).
  void flush() { advance(std::chrono::milliseconds(0)); }
  std::chrono::milliseconds now() const { return clock_.now(); }
  size_t activeTimers() const { return clock_.activeTimers(); }

 private:
  platform::gui::VirtualTimerClock clock_;
};

}  // namespace tarnwick::engine::testing
