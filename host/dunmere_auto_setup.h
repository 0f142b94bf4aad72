#pragma once
// Automatic setup: once per start of the agent, tells the service whether EntraPass is
// installed, lets a standing folder search run, reports the folder with the newest
// backup set, and starts the automatic backup once the service enables the module. With
// automatic setup off it only waits for the module's not-before time.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

#include "base/clock/clock.h"
#include "base/clock/one_slot_queue.h"
#include "base/json/strict_json.h"
#include "host/dunmere_discovery.h"
#include "host/dunmere_runner.h"
#include "platform/fs/context.h"

namespace tarnwick::host {

inline constexpr std::chrono::seconds kDunmereAutoSetupAttempt{60};
inline constexpr std::chrono::seconds kDunmereAutoSetupReport{10};
inline constexpr std::chrono::milliseconds kDunmereRetryAfterMin{1000};
inline constexpr std::chrono::milliseconds kDunmereRetryAfterMax{1800000};
inline constexpr const char* kDunmerePresencePath = "/api/hosts/modules/dunmere/presence";
inline constexpr const char* kDunmereAutoSetupPath = "/api/hosts/modules/dunmere/auto-setup";

struct DunmereAutoSetupDeps {
  base::Clock* clock = &base::systemClock();
  // Defaults: fetchDunmereConfiguration, quickDunmerePresence, requestDunmereDiscoveryFor.
  std::function<DunmereModuleResult(const ConfigurationContext&, bool discovery)> fetch;
  std::function<std::expected<bool, Error>(std::stop_token)> presence;
  std::function<DunmereDiscoveryAnswer(const dunmereHostModule&, const config&)> request;
};

struct dunmereAutoSetupOutcome {
  bool conclusive = false;
  std::chrono::milliseconds delay{60000};
};

dunmereAutoSetupOutcome dunmereAutoSetupAttempt(std::stop_token stop, DunmereQueues& queues, const DunmereAutoSetupDeps& deps = {});

// Attempts until one is conclusive or `stop` fires.
void runDunmereAutoSetup(std::stop_token stop, DunmereQueues& queues, const DunmereAutoSetupDeps& deps = {});

// The automatic-setup report of an observation, or none when it is not to be sent.
std::optional<base::Json> dunmereAutoSetupPayload(const platform::fs::Context& ctx, const dunmereHostModule& module,
                                                  dunmere::DiscoveryResult observation);

// The service's retry delay when it lies within 1 s and 30 min, else a minute.
std::chrono::milliseconds dunmereAutoSetupRetry(std::optional<std::int64_t> retryAfterMs);

// For an enabled module with a not-before time: waits for it on the local clock, then
// sends one automatic trigger.
void resumeDunmereAutoSync(std::stop_token stop, const dunmereHostModule& module, base::SignalQueue& trigger, base::Clock& clock);
void waitDunmereAutoSync(std::stop_token stop, std::chrono::system_clock::time_point deadline, base::SignalQueue& trigger, base::Clock& clock);

}  // namespace tarnwick::host
