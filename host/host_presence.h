#pragma once
// What the service loop needs of presence: the heartbeat, the offline notice and the
// wait between beats.
#include <chrono>
#include <stop_token>

#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/host_config.h"

namespace tarnwick::host {

class HostPresence {
 public:
  virtual ~HostPresence() = default;
  // Sends one heartbeat; gives the service's reply.
  virtual Result<base::Json> heartbeat(std::stop_token stop, bool paused, bool ready, const config& c) = 0;
  // Tells the service this Host goes offline; bounded by the client's time-out, not by
  // the service's stop.
  virtual void offline() = 0;
  // The wait between heartbeats.
  virtual std::chrono::seconds interval() const = 0;
  // Carries out a reply's wakeCommand with the heartbeat's client; blocks while it runs.
  virtual void processWake(std::stop_token, const base::Json& /*offer*/, bool /*paused*/, const config&) {}
};

}  // namespace tarnwick::host
