#pragma once
// The engine's timers on a virtual clock: UI code under test schedules its timers
// here, and the test moves time with advance(); nothing waits for real time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/common/ui_timers.h"

namespace tarnwick::engine::testing {

class VirtualClock final : public app::UiTimers {
 public:
  VirtualClock();
  ~VirtualClock() override;

  std::unique_ptr<app::UiTimer> start(std::chrono::milliseconds interval, bool periodic,
                                      std::function<void()> fn) override;
  std::chrono::milliseconds now() const override { return now_; }

  // Moves time forward, firing every timer that falls due, in due order, and
  // processing posted Qt events after each.
  void advance(std::chrono::milliseconds d);
  // Fires timers that are due now (zero-length delays).
  void flush() { advance(std::chrono::milliseconds(0)); }
  int pendingTimers() const;

 private:
  struct Slot;
  friend class VirtualTimer;
  void cancel(std::uint64_t id);
  bool isActive(std::uint64_t id) const;

  std::chrono::milliseconds now_{0};
  std::uint64_t nextId_ = 1;
  // Keyed by (due time, id) so equal due times fire in the order they were set.
  std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::shared_ptr<Slot>> queue_;
  std::shared_ptr<bool> alive_;
};

}  // namespace tarnwick::engine::testing
