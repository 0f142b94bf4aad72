#pragma once
// Cancellation of long file work: a stop token and an optional deadline on an
// injectable clock, checked between bounded steps.
#include <chrono>
#include <optional>
#include <stop_token>

#include "base/clock/clock.h"
#include "platform/fs/failure.h"

namespace tarnwick::platform::fs {

class Context {
 public:
  // Never cancelled, no deadline.
  Context() = default;
  explicit Context(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                   base::Clock* clock = nullptr);

  // The cancellation or deadline failure once either has happened; success otherwise.
  Status err() const;
  bool done() const { return !err().has_value(); }

  // Waits d on the clock, ending early on cancellation or at the deadline; gives err().
  Status wait(std::chrono::nanoseconds d) const;

  // A context that also ends at `deadline` (the earlier deadline wins).
  Context withDeadline(std::chrono::steady_clock::time_point deadline) const;
  std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }
  base::Clock& clock() const;
  std::stop_token stopToken() const { return stop_; }

 private:
  std::stop_token stop_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  base::Clock* clock_ = nullptr;
};

// The failures a Context reports; test with Failure::is.
const Failure& errCancelled();
const Failure& errDeadlineExceeded();

}  // namespace tarnwick::platform::fs
