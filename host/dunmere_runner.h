#pragma once
// The backup module inside the agent service: the worker built from its template with
// this module's adapters, the action-report pump, the activity reporter, and the
// module's entry points that the service loop calls.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "base/clock/one_slot_queue.h"
#include "host/dunmere/upload/upload.h"
#include "host/module_seams.h"

namespace tarnwick::host {

inline constexpr const char* kDunmereJobsFolder = "dunmere-jobs";
inline constexpr std::chrono::hours kDunmereInterval{12};
inline constexpr std::chrono::minutes kDunmereErrorInterval{30};
inline constexpr std::chrono::seconds kDunmereProgressGap{2};

// One action report waiting to be sent.
struct observation {
  std::string id;
  std::string phase;
  std::optional<base::Json> extra;
};

// The report queue: `put` waits for room (ending without sending when `stop` fires),
// `offer` never waits and drops the item when the queue is full.
class dunmereReportQueue {
 public:
  static constexpr std::size_t kCapacity = 8;
  bool put(observation item, std::stop_token stop);
  bool offer(observation item);
  std::optional<observation> take(std::stop_token stop);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<observation> items_;
};

// The worker's adapters that belong to the runner: the action state shared by Begin,
// Status and Progress, and the queue they report into.
class dunmereActionAdapters {
 public:
  dunmereActionAdapters(dunmereReportQueue& queue, std::stop_token stop, base::Clock& clock) : queue_(queue), stop_(std::move(stop)), clock_(clock) {}
  void begin(const std::string& requestId);
  // `outcome` is the worker's Outcome at the time of the call.
  void status(const std::string& phase, const std::string& outcome);
  void progress(std::int64_t received, std::int64_t total);

 private:
  dunmereReportQueue& queue_;
  std::stop_token stop_;
  base::Clock& clock_;
  std::string action_;
  std::optional<std::chrono::steady_clock::time_point> lastProgress_;
};

// The module's trigger queues, made when the agent starts, before any task.
struct DunmereQueues {
  base::OneSlotQueue<std::string> dunmereSyncRequests;  // request ids of "sync" actions
  base::SignalQueue dunmereAutomaticRequests;           // automatic cycles, configuration wakes
  base::SignalQueue dunmereProcessRequests;             // early EntraPass process checks
};

struct DunmereRunOptions {
  base::Clock* clock = &base::systemClock();
  // How archives reach object storage (the test build routes them to a loopback store).
  dunmere::UploadOptions upload;
  // Replaces the settle time of the configuration (the test build's).
  std::optional<std::chrono::nanoseconds> settle;
};

// Runs the module until `stop` fires.
void runDunmere(std::stop_token stop, DunmereQueues& queues, const DunmereRunOptions& options);


// The module as the agent program installs it.
class AgentDunmereModule : public DunmereModule {
 public:
  explicit AgentDunmereModule(DunmereRunOptions options) : options_(std::move(options)) {}
  void runDunmere(std::stop_token stop) override;
  void processDunmereFolders(std::stop_token stop, const std::optional<base::Json>& folderCommand, const config& c) override;
  base::Json publicDunmere() override;
  bool platformDunmerePresence() override;
  std::vector<std::string> platformDunmereSerialNumbers() override;
  Result<> hydrateSet(const std::string& setPath) override;

 private:
  DunmereRunOptions options_;
  DunmereQueues queues_;
};

}  // namespace tarnwick::host
