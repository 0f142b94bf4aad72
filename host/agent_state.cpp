/*
 * Fills every platform hook with a function that fails with a fixed text. A caller can then
 * replace just the hooks it supports, since calling a std::function left empty would throw
 * std::bad_function_call instead of giving a failure.
 */
#include "host/agent_state.h"

#include <nlohmann/json.hpp>

namespace tarnwick::host {

PlatformHooks defaultPlatformHooks() {
  PlatformHooks h;
  h.platformHostControl = [](const std::string&) -> Result<base::Json> { return fail("Host setup controls are not supported on this platform"); };
  h.platformPairingRequest = [](const hostControlRequest&) -> Result<base::Json> { return fail("phone setup is not available on this platform"); };
  h.platformFinishServiceUpdate = []() -> Result<> { return fail("service update completion is not supported on this platform"); };
  h.platformPrepareServiceUpdate = []() -> Result<> { return fail("service update preparation is not supported on this platform"); };
  return h;
}

}  // namespace tarnwick::host
