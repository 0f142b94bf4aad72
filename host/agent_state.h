#pragma once
// Values made once at program start and shared by the service's tasks.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "base/clock/one_slot_queue.h"

namespace tarnwick::host {

using base::OneSlotQueue;
using base::Signal;
using base::SignalQueue;

struct hostControlRequest;

// Replaceable operations of the platform; the defaults refuse.
struct PlatformHooks {
  std::function<Result<base::Json>(const std::string& action)> platformHostControl;
  std::function<Result<base::Json>(const hostControlRequest& request)> platformPairingRequest;
  std::function<Result<>()> platformFinishServiceUpdate;
  std::function<Result<>()> platformPrepareServiceUpdate;
};

PlatformHooks defaultPlatformHooks();

struct AgentState {
  SignalQueue heartbeatRequested;
  OneSlotQueue<std::string> dunmereSyncRequests;
  SignalQueue dunmereAutomaticRequests;
  SignalQueue dunmereProcessRequests;
  std::mutex dunmereSeenActionsMu;
  std::map<std::string, std::int64_t> dunmereSeenActions;
  // Serialises every read-modify-write of the access policy in this process.
  std::mutex accessControlMu;
  PlatformHooks hooks = defaultPlatformHooks();
  base::Clock* clock = &base::systemClock();
};

// The program's one instance.
AgentState& agentState();

}  // namespace tarnwick::host
