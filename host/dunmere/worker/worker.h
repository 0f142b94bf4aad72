#pragma once
// The backup worker: the engine's one long-lived object. The agent fills its adapters
// and runs Run on a task of its own; everything else here (cycles, staging, retention,
// activity) runs on that task, except the upload's progress callback.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock/one_slot_queue.h"
#include "host/dunmere/inventory.h"
#include "host/dunmere/manifest.h"
#include "host/dunmere/package/prepare.h"
#include "host/dunmere/package/prepare_config.h"
#include "host/dunmere/prepared.h"
#include "host/dunmere/upload/upload.h"
#include "host/dunmere/upload/upload_broker.h"
#include "host/dunmere/worker/staging_root.h"
#include "platform/fs/context.h"

namespace tarnwick::dunmere {

using platform::fs::Failure;
using WallClock = std::chrono::system_clock;

// A staged archive that failed its check before an upload: its job folder was set aside
// under `KeptAs` (a name in the staging root that no cycle reads) and staged again.
struct StagingRepair {
  std::string SetName;
  std::string KeptAs;
  std::string Failure;  // the check's failure text
  bool operator==(const StagingRepair&) const = default;
};

// The snapshot of one cycle handed to the activity reporter.
struct CycleActivity {
  std::string SiteID;
  std::uint64_t Epoch = 0;
  std::int64_t Revision = 0;
  std::uint64_t BaseGeneration = 0;
  std::string CycleID;
  std::string Mode;   // "manual" or "automatic"
  std::string Phase;
  std::int64_t Received = 0;
  std::int64_t Total = 0;
  std::optional<RetentionRead> Inspection;
  WallClock::time_point FinishedAt{};
  WallClock::time_point NextCheckAt{};
  std::optional<Failure> Err;
  std::vector<StagingRepair> StagingRepairs;
};

// What the configuration adapter gives: the configuration comes back even with a failure.
struct WorkerConfig {
  PrepareConfig Config;
  std::string Folder;
  std::optional<Failure> Err;
};

using ConfigAdapter = std::function<WorkerConfig(const Context&)>;
using SelectUploadsAdapter =
    std::function<Result<std::vector<std::string>>(const Context&, const PrepareConfig&, const std::vector<std::string>&)>;
using StatusAdapter = std::function<void(const std::string& phase, const std::optional<Failure>& failure)>;
using CheckedAdapter = std::function<void(WallClock::time_point checkedAt, WallClock::time_point next, const std::optional<Failure>& result)>;
using InventoryAdapter = std::function<void(const PrepareConfig&, const std::string& folder, const Inventory&)>;
using CleanupAdapter = std::function<Status(const Context&, const PrepareConfig&, const std::string& folder)>;
using ActivityAdapter = std::function<void(CycleActivity)>;

inline constexpr std::chrono::seconds kMinimumInterval{60};
inline constexpr std::chrono::seconds kPendingPause{60};
inline constexpr std::chrono::seconds kDiscoverySearchingPause{60};
inline constexpr std::size_t kMaxSelectableSets = 1000;
inline constexpr std::int64_t kCycleMetadataBudget = 134217728;  // 128 MiB

// "Dunmere worker adapters are required" and the others the worker raises are plain
// failures; these are the ones callers test for.
const Failure& ErrWorkerAdapters();

class Worker {
 public:
  SelectUploadsAdapter SelectUploads;
  std::string Root;
  ConfigAdapter Config;
  CompletionAdapter Completion;
  UploadBroker* Broker = nullptr;  // not owned; outlives Run
  StatusAdapter Status;
  CheckedAdapter Checked;
  InventoryAdapter Inventory;
  std::chrono::nanoseconds Interval{0};
  std::chrono::nanoseconds ErrorInterval{0};
  base::OneSlotQueue<std::string>* Trigger = nullptr;
  base::SignalQueue* AutomaticTrigger = nullptr;
  std::function<void(const std::string& requestId)> Begin;
  UploadProgress Progress;
  ActivityAdapter Activity;
  std::string Outcome;
  CleanupAdapter Cleanup;
  // How archives reach object storage; tests route it to a store on loopback.
  UploadOptions Upload;

  // Runs wakes until ctx ends, then returns ctx's failure.
  platform::fs::Status Run(const Context& ctx);

  // One synchronisation pass (called by Run; public for the tests of one pass).
  platform::fs::Status Cycle(const Context& ctx);
  // The staging of one selected set; the flag says it was uploaded or promoted.
  std::pair<bool, platform::fs::Status> syncSet(const Context& ctx, const std::string& folder, const std::string& name,
                                                const PrepareConfig& cfg);

  // Stops every change made through the staging root at the step the hook chooses.
  void setStagingFaultHookForTesting(StagingRoot::FaultHook hook) { stagingFault_ = std::move(hook); }
  // A copy of the live cycle snapshot, for tests.
  std::optional<CycleActivity> cycleForTesting() const { return cycle_; }

 private:
  friend class ActivityBroker;

  void status(const std::string& phase, const std::optional<Failure>& failure);
  void captureActivity(const PrepareConfig& cfg, const Context& ctx);
  UploadProgress activityProgress() const;
  std::function<InspectionObserver(const std::string&)> retentionInspection(const Context& ctx);

  Result<Prepared> prepareJob(const Context& ctx, const StagingRoot& root, const std::string& source, const std::string& job,
                              const PrepareConfig& cfg);
  platform::fs::Status sourceStillMatches(const Context& ctx, const std::string& source, const PrepareConfig& cfg, const Prepared& p);
  platform::fs::Status refreshVerifiedEdition(const Context& ctx, const StagingRoot& root, const std::string& source,
                                              const std::string& job, const PrepareConfig& cfg, const Prepared& p);
  platform::fs::Result<StagingRoot> openStaging() const;
  // Sets a damaged job aside and stages the set into the same job folder again.
  Result<Prepared> restage(const Context& ctx, const StagingRoot& root, const std::string& source, const std::string& job,
                           const std::string& name, const PrepareConfig& cfg, const Failure& damage);

  std::optional<CycleActivity> cycle_;
  bool captureCycle_ = false;
  WallClock::time_point nextAllowed_{};
  bool manual_ = false;
  StagingRoot::FaultHook stagingFault_;
};

// The upload broker as the upload sees it: Complete first publishes "verifying".
class ActivityBroker : public UploadBroker {
 public:
  ActivityBroker(UploadBroker& inner, Worker& worker) : inner_(inner), worker_(worker) {}
  Result<CandidateResponse> Candidate(const Context& ctx, const Prepared& prepared) override;
  platform::fs::Status Complete(const Context& ctx, const std::string& backupId) override;

 private:
  UploadBroker& inner_;
  Worker& worker_;
};

// A random version-4 UUID in lowercase 8-4-4-4-12 form; none when the random source fails.
std::optional<std::string> randomCycleID();

// 36 characters, each a digit, a lowercase a to f or a hyphen.
bool identityText(std::string_view s);

}  // namespace tarnwick::dunmere
