#pragma once
// Injectable clocks: every wait and every "now" of the agent and the updater goes
// through a Clock so tests can move time instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stop_token>

namespace tarnwick::base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (for expiry and presence).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time (for waits and time-outs).
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  // Waits `d` or until `stop` is requested; returns false when stopped.
  virtual bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) override;
};

// The process-wide real clock.
Clock& systemClock();

// A clock that moves only when told. sleepFor() returns once the clock has been
// advanced past the sleeper's deadline (or at once if `autoAdvance` is set).
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56));
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) override;
  void advance(std::chrono::nanoseconds d);
  void setNow(std::chrono::system_clock::time_point t);
  // When set, every sleepFor advances the clock by its own duration and returns at once.
  void setAutoAdvanceForTesting(bool on);
  // Number of threads waiting inside sleepFor: not yet past their deadline and not asked
  // to stop (such a thread is leaving, even while it has not yet woken to do so).
  int sleepersForTesting() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::nanoseconds elapsed_{0};
  std::chrono::system_clock::time_point start_;
  bool auto_ = false;
  struct sleeper {
    std::chrono::nanoseconds deadline;
    std::stop_token stop;
  };
  std::list<sleeper> sleepers_;
};

}  // namespace tarnwick::base
