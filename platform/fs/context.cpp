/*
 * Turns a stop token and an optional deadline into the Status that long file work polls: err()
 * reads both, wait() sleeps and then gives err(), and withDeadline() hands out a narrowed copy.
 */
#include "platform/fs/context.h"

#include <algorithm>

namespace tarnwick::platform::fs {

const Failure& errCancelled() {
  // One static node is shared by all copies, which Failure::is needs because it compares node
  // addresses.
  static const Failure f = Failure::ofKind(FailureKind::Cancelled);
  return f;
}

const Failure& errDeadlineExceeded() {
  static const Failure f = Failure::ofKind(FailureKind::DeadlineExceeded);
  return f;
}

Context::Context(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline,
                 base::Clock* clock)
    : stop_(std::move(stop)), deadline_(deadline), clock_(clock) {}

base::Clock& Context::clock() const { return clock_ ? *clock_ : base::systemClock(); }

Status Context::err() const {
  if (stop_.stop_requested()) return fail(errCancelled());
  if (deadline_ && clock().monotonic() >= *deadline_) return fail(errDeadlineExceeded());
  return {};
}

Status Context::wait(std::chrono::nanoseconds d) const {
  // With 5 s asked and 2 s left, d becomes 2 s; past the deadline it is negative and the sleep is
  // skipped.
  if (deadline_) d = std::min<std::chrono::nanoseconds>(d, *deadline_ - clock().monotonic());
  if (d > std::chrono::nanoseconds::zero()) clock().sleepFor(d, stop_);
  return err();
}

Context Context::withDeadline(std::chrono::steady_clock::time_point deadline) const {
  Context c = *this;
  if (!c.deadline_ || deadline < *c.deadline_) c.deadline_ = deadline;
  return c;
}

}  // namespace tarnwick::platform::fs
