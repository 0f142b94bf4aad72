#pragma once
// The worker's configuration adapter (the service's module configuration turned into the
// engine's, the backup folder chosen by discovery when none is set) and configuration
// wakes, which start an automatic cycle once the service's new configuration is confirmed.
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/clock/clock.h"
#include "base/clock/one_slot_queue.h"
#include "host/dunmere/worker/worker.h"
#include "host/dunmere_commands.h"
#include "host/dunmere_configuration.h"
#include "host/server_clock.h"

namespace tarnwick::host {

inline constexpr std::chrono::seconds kDunmereSettle{60};

// The local time at which the service's "syncNotBefore" (milliseconds on the service
// clock) comes, when it is still ahead of `local`; none when it has passed. A time beyond
// what the clock holds is still ahead: it lasts as long as the clock reaches.
std::optional<std::chrono::system_clock::time_point> dunmereSyncNotBeforeAhead(std::int64_t syncNotBefore, const LocalTime& local);

// The Config adapter: the configuration comes back with a failure where there is one.
dunmere::WorkerConfig loadDunmere(const dunmere::Context& ctx);

// The public entry that loadDunmere writes for `module`, keeping the status of the same
// site and epoch from `previous`.
base::Json dunmerePublicEntry(const dunmereHostModule& module, const base::Json& previous);

struct dunmereConfigurationScope {
  std::uint64_t epoch = 0;
  std::int64_t revision = 0;
};

class dunmereConfigurationWakes {
 public:
  using Loader = std::function<DunmereModuleResult(const ConfigurationContext&)>;
  static constexpr std::size_t kMaxSites = 16;
  static constexpr std::chrono::seconds kCheckTime{15};
  static constexpr std::chrono::seconds kLifetime{60};

  // The work of one wake: checks the command, reads the configuration and, when it
  // confirms the command's scope, offers one automatic cycle to `trigger`.
  void accept(std::stop_token stop, const dunmereFolderCommand& command, const Loader& loader, base::SignalQueue& trigger, base::Clock& clock);

 private:
  std::mutex mu_;
  bool busy_ = false;
  std::map<std::string, dunmereConfigurationScope> accepted_;
};

// The process's wakes.
dunmereConfigurationWakes& dunmereConfigurationRequests();

// Runs accept on a task of its own with fetchDunmereModule and `trigger`.
void processDunmereConfigurationWake(std::stop_token stop, const dunmereFolderCommand& command, base::SignalQueue& trigger);

}  // namespace tarnwick::host
