/*
 * Supplies real time from the standard clocks and a manual time for tests. The manual clock keeps
 * a wall start and an elapsed duration under one mutex; both of its readings derive from them, and
 * sleepers wait on that elapsed value until it is moved forward or their stop token fires.
 */
#include "base/clock/clock.h"

#include <algorithm>
#include <thread>

namespace tarnwick::base {

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }

bool SystemClock::sleepFor(std::chrono::nanoseconds d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate never holds, so timeout and stop both end the wait with false; the stop check
  // alone decides the result.
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(std::chrono::system_clock::time_point start) : start_(start) {}

std::chrono::system_clock::time_point FakeClock::now() const {
  std::lock_guard l(mu_);
  return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

std::chrono::steady_clock::time_point FakeClock::monotonic() const {
  std::lock_guard l(mu_);
  return std::chrono::steady_clock::time_point{} + std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed_);
}

bool FakeClock::sleepFor(std::chrono::nanoseconds d, std::stop_token stop) {
  std::unique_lock l(mu_);
  if (auto_) {
    elapsed_ += d;
    cv_.notify_all();
    return !stop.stop_requested();
  }
  // The deadline is in elapsed time, so wall-clock changes cannot shift it.
  auto deadline = elapsed_ + d;
  const auto me = sleepers_.insert(sleepers_.end(), sleeper{deadline, stop});
  cv_.notify_all();
  bool reached = cv_.wait(l, stop, [&] { return elapsed_ >= deadline; });
  sleepers_.erase(me);
  return reached && !stop.stop_requested();
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard l(mu_);
  elapsed_ += d;
  cv_.notify_all();
}

void FakeClock::setNow(std::chrono::system_clock::time_point t) {
  std::lock_guard l(mu_);
  // Only the wall reading jumps: with 5 s elapsed, setting 100 s stores 95 s, and no sleeper comes
  // due.
  start_ = t - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
  cv_.notify_all();
}

void FakeClock::setAutoAdvanceForTesting(bool on) {
  std::lock_guard l(mu_);
  auto_ = on;
  cv_.notify_all();
}

int FakeClock::sleepersForTesting() const {
  std::lock_guard l(mu_);
  return static_cast<int>(std::count_if(sleepers_.begin(), sleepers_.end(), [&](const sleeper& s) {
    // Skips sleepers already due or stopped that have not yet woken to erase their entry.
    return s.deadline > elapsed_ && !s.stop.stop_requested();
  }));
}

}  // namespace tarnwick::base
