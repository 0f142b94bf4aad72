#pragma once
// Timers of one engine instance, for the UI code it runs. They run on the window
// timer clock (platform/gui/timer_clock.h), so tests drive them with a virtual clock;
// all of an engine's timers stop when the engine goes away.
#include <chrono>
#include <functional>
#include <set>

#include "platform/gui/timer_clock.h"

namespace tarnwick::engine {

class EngineTimers {
 public:
  using TimerId = platform::gui::TimerId;
  EngineTimers() = default;
  ~EngineTimers();
  EngineTimers(const EngineTimers&) = delete;
  EngineTimers& operator=(const EngineTimers&) = delete;

  TimerId startOneShot(std::chrono::milliseconds delay, std::function<void()> fire);
  TimerId startPeriodic(std::chrono::milliseconds interval, std::function<void()> fire);
  void cancel(TimerId id);
  bool isActive(TimerId id) const { return active_.contains(id); }

 private:
  std::set<TimerId> active_;
};

}  // namespace tarnwick::engine
