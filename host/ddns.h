#pragma once
// Dynamic DNS: once a minute the agent reads the module's configuration from the web
// service, calls the outside provider when a call is due, and reports what it answered.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/service_request.h"

namespace tarnwick::host {

// The reply of GET /api/hosts/modules/ddns.
struct ddnsConfig {
  bool Enabled = false;
  std::int64_t Revision = 0;
  std::string Token;
  std::string Hostname;
  std::int64_t IntervalSeconds = 0;
  std::string ObservationNonce;
};

// Decodes a configuration reply (unknown keys ignored, known keys of another type refused).
Result<ddnsConfig> decodeDdnsConfig(const base::Json& reply);

// Seconds until the next provider call: the configured interval when it lies from 30 to
// 3600 (else 300), doubled once per failure beyond the first, at most 3600.
std::int64_t ddnsInterval(std::int64_t intervalSeconds, int failures);

// An accepted observation token: 4 to 512 characters beginning with `prefix`.
bool acceptableObservationToken(const base::Json& token, const std::string& prefix);

// Where the provider is and how it is reached; the defaults are the agent's settings.
struct DdnsOptions {
  base::Clock* clock = &base::systemClock();
  std::string endpoint;           // empty: ddnsEndpoint()
  std::string observationPrefix;  // empty: ddnsObservationPrefix()
  HttpClient service = serviceClient();
  HttpClient provider{std::chrono::milliseconds(20000)};  // ddnsHTTPClient
};

// The loop's state and one pass of it; runDdns repeats passes 60 s apart.
class ddnsLoop {
 public:
  explicit ddnsLoop(DdnsOptions options = {});

  // One pass under its own 45 s deadline.
  void pass(std::stop_token stop);
  // Passes until `stop`: the first at once, each later one 60 s after the last ended.
  void run(std::stop_token stop);

  // GETs the configuration with the host token.
  Result<ddnsConfig> fetchDdns(std::stop_token stop, std::chrono::steady_clock::time_point deadline);
  // POSTs `body` to the provider's `action`; gives its reply object.
  Result<base::Json> ddnsCall(std::stop_token stop, std::chrono::steady_clock::time_point deadline, const std::string& action,
                              const std::string& token, const std::map<std::string, std::string>& body);

  std::optional<std::chrono::steady_clock::time_point> dueForTesting() const { return due_; }
  int failuresForTesting() const { return failures_; }

 private:
  DdnsOptions options_;
  std::int64_t lastRevision_ = -1;
  std::optional<std::chrono::steady_clock::time_point> due_;
  int failures_ = 0;
};

// The service's task: runs the loop until `stop`.
void runDdns(std::stop_token stop, base::Clock& clock);

}  // namespace tarnwick::host
