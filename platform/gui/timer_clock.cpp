#include "platform/gui/timer_clock.h"

#include <algorithm>
#include <limits>

#include <QElapsedTimer>
#include <QTimer>

namespace tarnwick::platform::gui {

namespace {

// A timer's interval as a Qt timer can hold it: from 0 up to about 24.8 days. A longer wait
// (a date from a service, a duration from the core) fires at the longest one rather than
// after whatever its low 32 bits say; a negative one fires at once.
std::chrono::milliseconds heldInterval(std::chrono::milliseconds interval) {
  return std::chrono::milliseconds(
      std::clamp<std::chrono::milliseconds::rep>(interval.count(), 0, std::numeric_limits<int>::max()));
}

}  // namespace

struct QtTimerClock::Impl {
  QElapsedTimer elapsed;
  TimerId nextId = 1;
  std::map<TimerId, std::unique_ptr<QTimer>> timers;
};

QtTimerClock::QtTimerClock() : impl_(std::make_unique<Impl>()) { impl_->elapsed.start(); }
QtTimerClock::~QtTimerClock() = default;

std::chrono::milliseconds QtTimerClock::now() const { return std::chrono::milliseconds(impl_->elapsed.elapsed()); }

TimerId QtTimerClock::start(std::chrono::milliseconds interval, bool repeat, std::function<void()> fire) {
  TimerId id = impl_->nextId++;
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(static_cast<int>(heldInterval(interval).count()));
  timer->setSingleShot(!repeat);
  QObject::connect(timer.get(), &QTimer::timeout, [this, id, repeat, fire = std::move(fire)] {
    auto keep = fire;  // the timer may be stopped (and the lambda destroyed) by the callback
    if (!repeat) stop(id);
    keep();
  });
  timer->start();
  impl_->timers.emplace(id, std::move(timer));
  return id;
}

void QtTimerClock::stop(TimerId id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  it->second->stop();
  it->second.release()->deleteLater();  // may be inside its own timeout signal
  impl_->timers.erase(it);
}

TimerId VirtualTimerClock::start(std::chrono::milliseconds interval, bool repeat, std::function<void()> fire) {
  TimerId id = nextId_++;
  // Held as the Qt clock holds it, so that tests see the same times.
  interval = heldInterval(interval);
  timers_[id] = Timer{now_ + interval, interval, repeat, nextOrder_++, std::make_shared<std::function<void()>>(std::move(fire))};
  return id;
}

void VirtualTimerClock::stop(TimerId id) { timers_.erase(id); }

void VirtualTimerClock::advance(std::chrono::milliseconds by) {
  const auto target = now_ + by;
  for (;;) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due > target) continue;
      if (next == timers_.end() || it->second.due < next->second.due ||
          (it->second.due == next->second.due && it->second.order < next->second.order))
        next = it;
    }
    if (next == timers_.end()) break;
    now_ = next->second.due;
    auto fire = next->second.fire;
    if (next->second.repeat) {
      // A zero interval would never let time pass; treat it as one millisecond.
      next->second.due = now_ + std::max(next->second.interval, std::chrono::milliseconds(1));
      next->second.order = nextOrder_++;
    } else {
      timers_.erase(next);
    }
    (*fire)();
  }
  now_ = target;
}

namespace {
TimerClock* testClock = nullptr;
}

TimerClock& timerClock() {
  if (testClock) return *testClock;
  static QtTimerClock clock;
  return clock;
}

void setTimerClockForTesting(TimerClock* clock) { testClock = clock; }

}  // namespace tarnwick::platform::gui
