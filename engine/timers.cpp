/*
 * Starts and stops timers on the shared timer clock and keeps the running ids in one set: ids
 * enter at start, leave on cancel or just before a one-shot fires, and the rest are stopped at
 * destruction.
 */
#include "engine/timers.h"

#include <memory>

namespace tarnwick::engine {

EngineTimers::~EngineTimers() {
  // A callback dropped here may cancel other timers of this engine; they find none.
  auto ids = std::move(active_);
  active_.clear();
  for (auto id : ids) platform::gui::timerClock().stop(id);
}

EngineTimers::TimerId EngineTimers::startOneShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  // The id is known only after start returns, so the callback reads it through this slot.
  auto slot = std::make_shared<TimerId>(0);
  auto id = platform::gui::timerClock().start(delay, false, [this, slot, fire = std::move(fire)] {
    active_.erase(*slot);
    fire();
  });
  *slot = id;
  active_.insert(id);
  return id;
}

EngineTimers::TimerId EngineTimers::startPeriodic(std::chrono::milliseconds interval, std::function<void()> fire) {
  auto id = platform::gui::timerClock().start(interval, true, std::move(fire));
  active_.insert(id);
  return id;
}

void EngineTimers::cancel(TimerId id) {
  if (active_.erase(id)) platform::gui::timerClock().stop(id);
}

}  // namespace tarnwick::engine
