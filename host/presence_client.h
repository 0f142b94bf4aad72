#pragma once
// The heartbeat client: the request with its optional keys, their shedding on refusals,
// the presence grant, and the offline notice.
#include <chrono>
#include <functional>
#include <string>

#include "base/clock/clock.h"
#include "host/host_presence.h"
#include "host/service_request.h"
#include "host/wake_relay.h"
#include "platform/registry/os_version.h"

namespace tarnwick::host {

// A heartbeat reply as the agent takes it: an object whose known members, where present and
// not null, have their types.
Result<> checkHeartbeatReply(const base::Json& reply);

// The word of a Windows version: "server", "7", "8", "8.1", "10", "11" or "unknown".
std::string windowsVersionWord(const platform::registry::OsVersion& v);
// The word of the running Windows, for heartbeats.
std::string platformWindowsVersion();

class hostPresence final : public HostPresence {
 public:
  hostPresence(HttpClient client, base::Clock& clock, WakeNet net);

  Result<base::Json> heartbeat(std::stop_token stop, bool paused, bool ready, const config& c) override;
  void offline() override;
  std::chrono::seconds interval() const override;

  // The wake relay uses the heartbeat's client.
  void processWake(std::stop_token stop, const base::Json& offer, bool paused, const config& c) override;

  int protocolForTesting() const { return protocol_; }

 private:
  base::Json buildRequest(bool paused, bool ready) const;
  bool resendAllowed(std::chrono::steady_clock::time_point until) const;

  HttpClient client_;
  base::Clock& clock_;
  WakeNet net_;
  config last_;
  int protocol_ = 2;
  std::string token_;
  std::chrono::steady_clock::time_point wakeUntil_{}, windowsVersionUntil_{}, syncProtocolUntil_{};
};

}  // namespace tarnwick::host
