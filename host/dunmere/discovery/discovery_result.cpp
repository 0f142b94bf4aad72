/*
 * Maps failures onto the fixed reason words of a search, carries a whole result inside a Failure
 * and gets it back out, and provides a one-way flag that threads can wait on. A packed result
 * travels behind the ErrDiscoveryIncomplete sentinel, which is tested before the detail is asked
 * for. The flag is read and written only under its mutex.
 */
#include "host/dunmere/discovery/discovery_result.h"

#include <algorithm>
#include <array>

#include "host/dunmere/discovery/discovery_queue.h"
#include "host/sessionfs/root.h"

namespace tarnwick::dunmere {

using platform::fs::FailureKind;

DiscoveryResult emptyDiscovery(std::string state, std::vector<std::string> reasons) {
  DiscoveryResult r;
  r.State = std::move(state);
  r.Reasons = std::move(reasons);
  return r;
}

// The first matching test wins, so the sentinels must stay ahead of the general kinds: an
// errDiscoveryResource failure gives "resource-limit" whatever kind it also has.
std::string discoveryReason(const Failure& f) {
  if (f.is(platform::fs::errCancelled()) || f.is(platform::fs::errDeadlineExceeded()) ||
      f.hasKind(FailureKind::Cancelled) || f.hasKind(FailureKind::DeadlineExceeded))
    return "cancelled";
  if (f.is(errDiscoveryResource())) return "resource-limit";
  if (f.is(sessionfs::ErrDiscoveryCloudData())) return "cloud-data-unavailable";
  if (f.hasKind(FailureKind::Permission)) return "access-denied";
  if (f.hasKind(FailureKind::NotFound)) return "location-unavailable";
  if (f.hasKind(FailureKind::Invalid)) return "unsafe-path";
  return "filesystem-error";
}

bool validDiscoveryReason(std::string_view word) {
  // The last two words never come from discoveryReason; they are accepted here for results that
  // get them another way.
  static constexpr std::array<std::string_view, 9> kWords = {
      "cancelled",    "resource-limit",   "cloud-data-unavailable", "access-denied",
      "location-unavailable", "unsafe-path", "filesystem-error", "configuration-invalid",
      "unsupported-backup-format"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

const Failure& ErrDiscoveryIncomplete() {
  static const Failure f("backup search incomplete");
  return f;
}

std::string DiscoveryError::Error() const { return "backup discovery " + Result.State; }

Failure DiscoveryError::failure() const {
  return Failure::wrap(Error(), ErrDiscoveryIncomplete(), std::make_shared<const DiscoveryError>(*this));
}

const DiscoveryError* asDiscoveryError(const Failure& f) {
  return f.is(ErrDiscoveryIncomplete()) ? f.detail<DiscoveryError>() : nullptr;
}

void DiscoveryDone::raise() {
  {
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool DiscoveryDone::raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

bool DiscoveryDone::wait(std::stop_token stop) const {
  std::unique_lock lock(mu_);
  // The return value is the predicate's, so a stop request that arrives after the flag was raised
  // still gives true.
  return cv_.wait(lock, stop, [&] { return raised_; });
}

}  // namespace tarnwick::dunmere
