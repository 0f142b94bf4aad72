#pragma once
// The service's "sync" and "discover" actions: each request id is acted on once while it
// is alive, whichever road delivered it, and its progress goes back in action reports.
// The discovery action observes a shared backup-folder search and reports its outcome.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock/clock.h"
#include "host/dunmere_commands.h"
#include "host/dunmere_discovery.h"
#include "host/dunmere_runner.h"

namespace tarnwick::host {

inline constexpr std::chrono::hours kDunmereActionLifetime{2};
inline constexpr std::size_t kDunmereSeenActionLimit = 100;
inline constexpr std::chrono::seconds kDunmereDiscoverTime{45};
inline constexpr std::chrono::seconds kDunmereObservePass{20};
inline constexpr std::size_t kDunmereReportedFolders = 32;
inline constexpr std::int64_t kDunmereSummaryEntries = 100000;
inline constexpr std::chrono::seconds kDunmereSummaryTime{1};
inline constexpr std::chrono::seconds kDunmereSummariesTime{8};

// Request ids with their expiry (local clock); at most 100.
class dunmereSeenActions {
 public:
  // Records `id` until received + lifetime; false for a live repeat or when 100 ids live.
  bool accept(const std::string& id, std::chrono::system_clock::time_point received, std::chrono::milliseconds lifetime);

 private:
  std::mutex mu_;  // dunmereActionMu
  std::map<std::string, std::chrono::system_clock::time_point> seen_;
};

// The process's seen actions.
dunmereSeenActions& dunmereSeenActionMap();

// What the actions use of the rest of the module; tests replace parts of it.
struct DunmereActionDeps {
  base::Clock* clock = &base::systemClock();
  dunmereSeenActions* seen = &dunmereSeenActionMap();
  std::function<DunmereModuleResult(const ConfigurationContext&)> fetch;  // default: with the discovery stub
  std::function<DunmereDiscoveryAnswer(const dunmereHostModule&, bool force, const dunmereDiscoveryOwner&, const config&)> request;
  std::function<void(std::function<void()>)> spawn;  // default: a detached thread
};

// A heartbeat's or the long poll's action command (its kind is not empty).
void processDunmereAction(std::stop_token stop, const dunmereFolderCommand& command, const config& c, DunmereQueues& queues,
                          const DunmereActionDeps& deps = {});

// Posts one discovery action report and reads the service's answer.
std::expected<dunmereDiscoveryReply, Error> postDunmereDiscoveryAction(std::stop_token stop, const std::string& requestId, const std::string& phase,
                                                                      const base::Json& extra, const config& c);

// The report a pass makes of a result: its phase and its extra members.
struct dunmereDiscoveryReport {
  std::string phase;
  base::Json extra = base::Json::object();
};
dunmereDiscoveryReport dunmereDiscoveryActionReport(const dunmere::DiscoveryResult& result, const dunmereHostModule& module, std::stop_token stop,
                                                    base::Clock& clock);

// Observes the search for a "discover" action without a path until it ends.
void runDunmereDiscoveryAction(std::stop_token stop, const dunmereFolderCommand& command, std::chrono::system_clock::time_point received,
                               const config& c, const DunmereActionDeps& deps = {});

}  // namespace tarnwick::host
