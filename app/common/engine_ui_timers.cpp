/*
 * Runs a window's timers on its engine instance and guards them with two shared flags. One flag
 * belongs to the handle and the other to the timer service; a callback runs while both are true.
 * Both outlive the objects they describe, so a queued callback or a late handle can test them
 * safely after either has gone.
 */
#include "app/common/engine_ui_timers.h"

#include "platform/gui/timer_clock.h"

namespace tarnwick::app {

namespace {

class EngineTimer final : public UiTimer {
 public:
  EngineTimer(engine::EngineTimers& timers, std::shared_ptr<bool> alive, std::shared_ptr<bool> serviceAlive)
      : timers_(timers), alive_(std::move(alive)), serviceAlive_(std::move(serviceAlive)) {}
  ~EngineTimer() override { cancel(); }
  void setId(engine::EngineTimers::TimerId id) { id_ = id; }
  void cancel() override {
    // The service flag is tested before `timers_` is touched, as that reference may dangle once
    // the service is destroyed. An id of 0 means the timer was not started yet.
    if (id_ && *alive_ && *serviceAlive_) timers_.cancel(id_);
    *alive_ = false;
  }
  bool isActive() const override { return *alive_ && *serviceAlive_ && timers_.isActive(id_); }

 private:
  engine::EngineTimers& timers_;
  engine::EngineTimers::TimerId id_ = 0;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<bool> serviceAlive_;
};

}  // namespace

std::unique_ptr<UiTimer> EngineUiTimers::start(std::chrono::milliseconds interval, bool periodic,
                                               std::function<void()> fn) {
  // `alive` lets a callback that destroyed its own handle stop touching it.
  auto alive = std::make_shared<bool>(true);
  auto timer = std::make_unique<EngineTimer>(timers_, alive, serviceAlive_);
  auto fire = [alive, serviceAlive = serviceAlive_, fn = std::move(fn)] {
    if (*alive && *serviceAlive) fn();
  };
  timer->setId(periodic ? timers_.startPeriodic(interval, std::move(fire))
                        : timers_.startOneShot(interval, std::move(fire)));
  return timer;
}

std::chrono::milliseconds EngineUiTimers::now() const { return platform::gui::timerClock().now(); }

}  // namespace tarnwick::app
