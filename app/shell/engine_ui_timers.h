#pragma once
// A window's UiTimers on the timers of its UI-engine instance.
#include "app/shell/ui_timers.h"
#include "app/native/lifetime.h"
#include "engine/timers.h"

namespace tarnwick::app {

class EngineUiTimers final : public UiTimers {
 public:
  explicit EngineUiTimers(engine::EngineTimers& timers) : timers_(timers) {}
  std::unique_ptr<UiTimer> start(std::chrono::milliseconds interval, bool periodic,
                                 std::function<void()> fn) override;
  std::chrono::milliseconds now() const override;

 private:
  engine::EngineTimers& timers_;
  // Handles that outlive this object (held by callbacks still queued) no longer touch it.
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
