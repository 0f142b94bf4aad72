#pragma once
// The Host's one read of its module configuration: GET /api/hosts/modules with a fixed
// budget of three attempts in 33 seconds, and every failure sorted into a named reason.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock/clock.h"
#include "base/http/http_client.h"
#include "host/agent_error.h"
#include "host/host_config.h"
#include "host/server_clock.h"
#include "host/service_request.h"

namespace tarnwick::host {

struct dunmereRetentionPolicy {
  std::int64_t daily = 0;
  std::int64_t weekly = 0;
  std::int64_t monthly = 0;
  std::string timeZone;
};

struct dunmereModuleSettings {
  std::int64_t searchRevision = 0;
  std::string folder;
  std::vector<std::string> searchPaths;
  bool hasSearchPaths = false;  // "searchPaths" was sent (an empty list is not the defaults)
  bool autoStartEntraPass = false;
  std::int64_t processCheckMinutes = 0;
  std::int64_t localKeep = 0;
  std::int64_t overdueHours = 0;
};

struct dunmereHostModule {
  std::uint64_t activityGeneration = 0;
  std::int64_t revision = 0;
  bool deletionEnabled = false;
  dunmereRetentionPolicy localPolicy;
  dunmereRetentionPolicy remotePolicy;
  std::string id;
  std::string siteId;
  std::uint64_t epoch = 0;
  bool enabled = false;
  std::vector<std::string> recipients;
  std::int64_t syncNotBefore = 0;
  bool uploadAvailable = false;
  dunmereModuleSettings settings;
  // Copied from the reply's top level, never read from the entry.
  std::int64_t DiscoveryProtocol = 0;
  std::int64_t ServerNow = 0;
  bool AutoSetup = false;
};

struct dunmereConfiguration {
  std::int64_t dunmereDiscoveryProtocol = 0;
  std::int64_t dunmereSearchRevision = 0;
  std::int64_t serverNow = 0;
  bool dunmereAutoSetup = false;
  std::vector<dunmereHostModule> modules;
  std::vector<std::string> dunmereSearchPaths;
  bool hasDunmereSearchPaths = false;
  LocalTime receivedAt;  // local time right after the reply's headers arrived
  std::string date;      // the reply's Date header
};

// Decodes a reply body: unknown keys are ignored, a missing or null key keeps its zero
// value, and a key of another type or an integer out of its range fails.
std::expected<dunmereConfiguration, std::string> decodeDunmereConfiguration(std::string_view body);

// A failed configuration read. An empty `Reason` means the request was never made (the
// server check or the request itself failed): `Cause` is then that failure as it is.
struct dunmereConfigurationError {
  std::string Reason;
  int Attempts = 0;
  Error Cause;

  // "module configuration unavailable (<reason>; attempts=<n>)"
  std::string text() const;
  // The failure as the agent passes it on: of kind configurationUnavailable wrapping
  // `Cause`, or `Cause` itself when no request was made.
  Error error() const;
};

// What bounds one configuration read: the caller's cancellation, an optional earlier
// deadline of the caller, and the clock every wait and deadline is taken on.
struct ConfigurationContext {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  base::Clock* clock = &base::systemClock();
};

inline constexpr std::size_t kConfigurationBodyLimit = 65537;  // a body this long is refused
inline constexpr std::chrono::seconds kConfigurationBudget{33};
inline constexpr std::chrono::seconds kConfigurationAttemptTime{10};
inline constexpr int kConfigurationAttempts = 3;

// Reads the module configuration of the Host enrolled as `c`.
std::expected<dunmereConfiguration, dunmereConfigurationError> requestDunmereConfiguration(const ConfigurationContext& ctx, const HttpClient& client,
                                                                                          const config& c);

// The wait before the attempt after `attempt`, or nothing when the service asks for a
// longer one than the budget allows.
std::optional<std::chrono::milliseconds> configurationRetryDelay(int attempt, std::optional<std::string_view> retryAfter,
                                                                 std::chrono::system_clock::time_point now);

struct ConfigurationFailureClass {
  std::string reason;
  bool retried = false;
};

// Sorts a failed exchange into a reason; `budgetEnded`/`cancelled` describe the budget.
// A failed name resolution is retried when `nameFailureTemporary` says the resolver
// timed out or failed only for now.
ConfigurationFailureClass configurationTransportFailure(bool budgetEnded, bool cancelled, const base::http::Error& error,
                                                        const std::function<bool()>& nameFailureTemporary = {});

// A module read: the Dunmere entry, or none when the reply has none.
using DunmereModuleResult = std::expected<std::optional<dunmereHostModule>, dunmereConfigurationError>;


// Reads the enrollment record and the configuration, feeds the server clock, keeps the
// discovery job in step and publishes the entry in latestDunmereModule. With `discovery`
// set, a reply without a Dunmere entry gives a stub entry that carries the search
// settings. A failure to read the enrollment record has an empty Reason.
DunmereModuleResult fetchDunmereConfiguration(const ConfigurationContext& ctx, bool discovery);
DunmereModuleResult fetchDunmereModule(const ConfigurationContext& ctx);

// The Dunmere entry of the last successful read, or null when that reply had none.
std::shared_ptr<const dunmereHostModule> latestDunmereModule();


}  // namespace tarnwick::host
