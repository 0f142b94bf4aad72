#pragma once
// Queues of capacity 1 whose senders never wait: a send while one value is pending is
// dropped, so any number of requests made meanwhile give one wake-up.
#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock/clock.h"

namespace tarnwick::base {

template <typename T>
class OneSlotQueue {
 public:
  // Puts `value` in the slot when it is free; false when it was taken.
  bool trySend(T value) {
    std::lock_guard lock(mu_);
    if (slot_) return false;
    slot_ = std::move(value);
    if (waker_ != nullptr) waker_->request_stop();
    return true;
  }

  // Registers `waker` to be stopped by the next send (nullptr unregisters), so that one
  // waiter can watch several queues at once: register, try each, then sleep on the token.
  void setWaker(std::stop_source* waker) {
    std::lock_guard lock(mu_);
    waker_ = waker;
  }

  std::optional<T> tryReceive() {
    std::lock_guard lock(mu_);
    std::optional<T> out = std::move(slot_);
    slot_.reset();
    return out;
  }

  // Waits on `clock` for up to `d` for a value; nullopt when the time passed or `stop`
  // fired first.
  std::optional<T> receiveFor(Clock& clock, std::chrono::nanoseconds d, const std::stop_token& stop) {
    std::stop_source wake;
    {
      std::lock_guard lock(mu_);
      if (slot_) {
        std::optional<T> out = std::move(slot_);
        slot_.reset();
        return out;
      }
      waker_ = &wake;
    }
    {
      std::stop_callback onStop(stop, [&wake] { wake.request_stop(); });
      clock.sleepFor(d, wake.get_token());
    }
    std::lock_guard lock(mu_);
    waker_ = nullptr;
    std::optional<T> out = std::move(slot_);
    slot_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::optional<T> slot_;
  std::stop_source* waker_ = nullptr;
};

struct Signal {};
using SignalQueue = OneSlotQueue<Signal>;

}  // namespace tarnwick::base
