#pragma once
// What the service's loops share, and the replaceable platform operations of the verbs.
// Both are made by whoever runs them and passed in; there is no program-wide instance.
#include <functional>
#include <mutex>
#include <string>

#include "base/clock/one_slot_queue.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"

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

// Made once by the service (or by a verb that runs alone) and passed to its loops.
struct AgentState {
  // An access change asks the presence loop for an early heartbeat.
  SignalQueue heartbeatRequested;
  // Serialises every read-modify-write of the access policy among the loops.
  std::mutex accessControlMu;
};

}  // namespace tarnwick::host
