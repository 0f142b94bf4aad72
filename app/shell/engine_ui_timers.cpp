/*
 * Wraps the engine's timers in handles that cancel when destroyed. Two lifetimes guard them, one
 * ended by the handle's cancel and one belonging to the EngineUiTimers. A queued callback runs,
 * and a handle reaches the engine's timers, only while both are alive.
 */
#include "app/shell/engine_ui_timers.h"

#include "platform/gui/timer_clock.h"

namespace tarnwick::app {

namespace {

class EngineTimer final : public UiTimer {
 public:
  EngineTimer(engine::EngineTimers& timers, LifetimeToken service) : timers_(timers), service_(std::move(service)) {}
  ~EngineTimer() override { cancel(); }
  void setId(engine::EngineTimers::TimerId id) { id_ = id; }
  // Expires once the timer is cancelled, so that its callback, still queued, no longer runs.
  LifetimeToken armed() const { return armed_.token(); }
  // Expiring armed_ makes a second call, such as the destructor's after an explicit cancel, skip
  // the engine.
  void cancel() override {
    if (id_ && !armed_.expired() && service_.alive()) timers_.cancel(id_);
    armed_.expire();
  }
  bool isActive() const override { return !armed_.expired() && service_.alive() && timers_.isActive(id_); }

 private:
  engine::EngineTimers& timers_;
  engine::EngineTimers::TimerId id_ = 0;
  LifetimeToken service_;
  Lifetime armed_;
};

}  // namespace

std::unique_ptr<UiTimer> EngineUiTimers::start(std::chrono::milliseconds interval, bool periodic,
                                               std::function<void()> fn) {
  // The handle comes first because the callback needs its token; the id follows once the engine
  // has started the timer.
  auto timer = std::make_unique<EngineTimer>(timers_, lifetime_.token());
  // A callback that destroyed its own handle stops touching it.
  auto fire = [armed = timer->armed(), service = lifetime_.token(), fn = std::move(fn)] {
    if (armed.alive() && service.alive()) fn();
  };
  timer->setId(periodic ? timers_.startPeriodic(interval, std::move(fire))
                        : timers_.startOneShot(interval, std::move(fire)));
  return timer;
}

std::chrono::milliseconds EngineUiTimers::now() const { return platform::gui::timerClock().now(); }

}  // namespace tarnwick::app
