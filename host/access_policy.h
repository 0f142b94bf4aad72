#pragma once
// The Host's local switch for remote support: access.json (paused and a generation
// renewed on every write) and the marker that tells a lost policy from a first install.
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/agent_state.h"

namespace tarnwick::host {

struct accessPolicy {
  bool Paused = false;
  std::string Generation;
};

inline constexpr std::string_view kAccessPolicyFile = "access.json";
inline constexpr std::string_view kAccessPolicyMarker = "access-policy-initialized";
inline constexpr std::string_view kAccessPolicyLock = "access-policy.lock";
inline constexpr std::string_view kAccessPolicyUnavailable =
    "Remote access is paused because its saved access setting is unavailable. Use Resume remote access to explicitly restore it.";

// Paths are Windows paths. A missing file gives a notFound failure.
Result<accessPolicy> readAccessPolicy(std::string_view path);
// Writes `paused` with a fresh generation; gives the record as written.
Result<accessPolicy> writeAccessPolicy(std::string_view path, bool paused);
// host-status, host-pause, host-resume or host-disconnect on the policy at `path`.
Result<accessPolicy> changeAccessPolicy(std::string_view path, std::string_view action);
Result<> markAccessPolicy(std::string_view folder);
// Gives true when the policy was missing and has been written anew as paused.
Result<bool> initializeAccessPolicy(std::string_view folder);
// initializeAccessPolicy on the protected settings folder, under the access lock.
Result<bool> initializeHostAccessPolicy(AgentState& state);

// The control pipe's entry for the four access actions; the reply map of host-status
// carries the enrollment and module state too.
Result<base::Json> hostAccessControl(AgentState& state, std::string_view action);

}  // namespace tarnwick::host
