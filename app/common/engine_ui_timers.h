#pragma once
// A window's UiTimers on the timers of its UI-engine instance.
#include "app/common/ui_timers.h"
#include "engine/timers.h"

namespace tarnwick::app {

class EngineUiTimers final : public UiTimers {
 public:
  explicit EngineUiTimers(engine::EngineTimers& timers) : timers_(timers) {}
  // Handles that outlive this object (held by callbacks still queued) no longer touch it.
  ~EngineUiTimers() override { *serviceAlive_ = false; }
  std::unique_ptr<UiTimer> start(std::chrono::milliseconds interval, bool periodic,
                                 std::function<void()> fn) override;
  std::chrono::milliseconds now() const override;

 private:
  engine::EngineTimers& timers_;
  std::shared_ptr<bool> serviceAlive_ = std::make_shared<bool>(true);
};

}  // namespace tarnwick::app
