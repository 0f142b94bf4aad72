#pragma once
// Runs backup-folder searches for the whole agent, one job at a time, shared by every
// party that asks with the same key. A job lives while it is standing or some observer
// holds an unexpired lease; a finished result answers the same key for 30 minutes.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock/clock.h"
#include "host/dunmere/discovery/discovery_result.h"

namespace tarnwick::dunmere {

inline constexpr auto kDiscoveryReuse = std::chrono::minutes(30);
inline constexpr int kDiscoveryStepPages = 8;
inline constexpr auto kDiscoveryPause = std::chrono::milliseconds(25);

struct DiscoveryAnswer {
  DiscoveryResult result;
  std::shared_ptr<const DiscoveryDone> done;
};

class DiscoveryManager {
 public:
  using Time = std::chrono::system_clock::time_point;

  // `ctx` ends every job when it ends; `clock` serves leases, pauses and reuse.
  DiscoveryManager(platform::fs::Context ctx, DiscoveryFactory factory, base::Clock& clock);
  // Cancels a running job and waits for its task and the lease timers.
  ~DiscoveryManager();
  DiscoveryManager(const DiscoveryManager&) = delete;
  DiscoveryManager& operator=(const DiscoveryManager&) = delete;

  // Joins, reuses or starts the job for `key`; refusals come back as failed/["cancelled"].
  DiscoveryAnswer RequestOwned(const std::string& key, const std::vector<DiscoveryScope>& scopes,
                               const std::string& observer, Time expires, bool standing, bool force);
  // Moves an existing observer's lease of the current job.
  void RenewObserver(const std::string& key, const std::string& observer, Time expires);
  // Removes an observer; the job is cancelled when nothing else keeps it.
  void ReleaseObserver(const std::string& key, const std::string& observer);
  // Cancels the current job when it belongs to another key.
  void Reconcile(const std::string& key);
  // Refuses all further requests and cancels the current job; the signal is raised
  // once the job task has closed its search.
  std::shared_ptr<const DiscoveryDone> Close();

 private:
  struct discoveryJob;
  struct leaseTimer;

  void armLeaseLocked(const std::shared_ptr<discoveryJob>& job);
  void stopLeaseTimerLocked(discoveryJob& job);
  void cancelJobLocked(discoveryJob& job);
  void run(std::shared_ptr<discoveryJob> job, std::vector<DiscoveryScope> scopes);

  std::mutex mu;
  platform::fs::Context ctx;
  DiscoveryFactory factory;
  base::Clock& clock;
  std::shared_ptr<discoveryJob> job;
  bool closed = false;
  std::vector<std::jthread> tasks;               // job tasks, joined when replaced or at destruction
  std::vector<std::shared_ptr<leaseTimer>> timers;  // stopped timers not yet joined
};

DiscoveryResult cloneDiscovery(const DiscoveryResult& r);

}  // namespace tarnwick::dunmere
