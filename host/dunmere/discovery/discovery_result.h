#pragma once
// What a backup-folder search reports, and the seams between the search, its maker and
// the manager that steps it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "host/dunmere/discovery/backup_probe.h"
#include "platform/fs/context.h"

namespace tarnwick::dunmere {

using platform::fs::Status;

struct DiscoveryScope {
  std::string Path;                  // absolute scope root
  std::vector<std::string> Pattern;  // folder-name components below it; empty: the whole tree
  bool ExcludeVolumeMetadata = false;
  bool OptionalVolume = false;
};

struct DiscoveryObservation {
  std::string State;  // "searching", "complete", "blocked" or "failed"
  std::int64_t DirectoriesChecked = 0;
  std::int64_t CandidateCount = 0;
  std::vector<std::string> Reasons;  // sorted, each once
};

struct DiscoveryResult : DiscoveryObservation {
  std::vector<DiscoveryCandidate> Candidates;
};

// A result with no counters and no candidates.
DiscoveryResult emptyDiscovery(std::string state, std::vector<std::string> reasons = {});

// The reason word of a failure: "cancelled", "resource-limit", "cloud-data-unavailable",
// "access-denied", "location-unavailable", "unsafe-path" or "filesystem-error".
std::string discoveryReason(const Failure& f);
// True for the nine words a result may carry.
bool validDiscoveryReason(std::string_view word);

// "backup search incomplete": every DiscoveryError wraps it, so callers test for it by
// this sentinel.
const Failure& ErrDiscoveryIncomplete();

// A discovery result carried as a failure while no backup folder is chosen.
struct DiscoveryError : platform::fs::FailureDetail {
  DiscoveryResult Result;
  std::int64_t SearchRevision = 0;
  std::int64_t Protocol = 0;

  // "backup discovery <state>".
  std::string Error() const;
  const Failure& Unwrap() const { return ErrDiscoveryIncomplete(); }
  // The failure with that text, wrapping ErrDiscoveryIncomplete and carrying a copy of this.
  Failure failure() const;
};

// The DiscoveryError that `f` is or wraps, or null; it lives as long as `f`.
const DiscoveryError* asDiscoveryError(const Failure& f);

class SearchStepper {
 public:
  virtual ~SearchStepper() = default;
  // Advances by at most `pages` pages and returns a copy of the current result.
  virtual DiscoveryResult Step(const platform::fs::Context& ctx, int pages) = 0;
  virtual Status Close() = 0;
};

using DiscoveryFactory = std::function<Result<std::unique_ptr<SearchStepper>>(const platform::fs::Context&,
                                                                              const std::vector<DiscoveryScope>&)>;

// Raised once, never lowered; waiters may be on any thread.
class DiscoveryDone {
 public:
  void raise();
  bool raised() const;
  // Waits until raised or `stop` is requested; true when raised.
  bool wait(std::stop_token stop = {}) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  bool raised_ = false;
};

}  // namespace tarnwick::dunmere
