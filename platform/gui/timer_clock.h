#pragma once
// The clock behind every window timer and every UI-engine timer. The process uses
// the Qt event loop's timers; tests install a VirtualTimerClock and advance it, so no
// test waits for real time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tarnwick::platform::gui {

using TimerId = uint64_t;

class TimerClock {
 public:
  virtual ~TimerClock() = default;
  // Time since the clock was made.
  virtual std::chrono::milliseconds now() const = 0;
  // Calls `fire` after `interval`, and every `interval` after that when `repeat`.
  // The callback runs on the UI thread. Returns a non-zero id.
  virtual TimerId start(std::chrono::milliseconds interval, bool repeat, std::function<void()> fire) = 0;
  // Stops a timer; unknown ids are ignored. Safe to call from inside a callback.
  virtual void stop(TimerId id) = 0;
};

// Timers of the Qt event loop; needs a running QCoreApplication to fire.
class QtTimerClock final : public TimerClock {
 public:
  QtTimerClock();
  ~QtTimerClock() override;
  std::chrono::milliseconds now() const override;
  TimerId start(std::chrono::milliseconds interval, bool repeat, std::function<void()> fire) override;
  void stop(TimerId id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A clock that moves only through advance(); due timers fire in time order, each at
// its own due time, so a 200 ms periodic timer fires five times in advance(1000ms).
class VirtualTimerClock final : public TimerClock {
 public:
  std::chrono::milliseconds now() const override { return now_; }
  TimerId start(std::chrono::milliseconds interval, bool repeat, std::function<void()> fire) override;
  void stop(TimerId id) override;
  void advance(std::chrono::milliseconds by);
  size_t activeTimers() const { return timers_.size(); }

 private:
  struct Timer {
    std::chrono::milliseconds due;
    std::chrono::milliseconds interval;
    bool repeat = false;
    uint64_t order = 0;
    std::shared_ptr<std::function<void()>> fire;
  };
  std::chrono::milliseconds now_{0};
  TimerId nextId_ = 1;
  uint64_t nextOrder_ = 0;
  std::map<TimerId, Timer> timers_;
};

// The process-wide clock (a QtTimerClock unless a test replaced it).
TimerClock& timerClock();
// Replaces the process-wide clock; nullptr restores the Qt clock. Not owned.
void setTimerClockForTesting(TimerClock* clock);

}  // namespace tarnwick::platform::gui
