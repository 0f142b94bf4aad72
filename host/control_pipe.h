#pragma once
// The local control pipe \\.\pipe\TarnwickHostUpdates: one JSON request and one JSON reply
// per connection. The server checks each client's account through the kernel; a client
// checks that the server is the running TarnwickEnrollment service.
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/agent_state.h"
#include "host/host_control_request.h"
#include "platform/pipes/named_pipe.h"

namespace tarnwick::host {

inline constexpr std::string_view kControlPipeSddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";

// Serves the pipe until `stop`; gives the failure that ended it. Connections are served
// side by side, at most four of one account at a time; each has 5 s on `clock` from the
// moment it is taken up (20 s once a pairing action is read). Access changes go through
// `state`, the running service's.
Result<> serveUpdateApprovalsAt(std::stop_token stop, std::string_view pipeName, AgentState& state,
                                const base::Clock& clock = base::systemClock());

// The server's answer to one decoded, valid request from the account `owner`.
base::Json dispatchControlRequest(AgentState& state, const hostControlRequest& request, const std::string& owner,
                                  platform::pipes::PipeConnection* connection);

// The client: gives the reply map, or the refusal as a failure. A busy pipe is retried for
// 5 s; the exchange's own deadline starts once the server has taken the client up.
Result<base::Json> windowsControlRequest(const std::string& action, const std::string& name, const std::string& invitation, bool approve,
                                         std::string_view pipeName = "\\\\.\\pipe\\TarnwickHostUpdates", base::Clock& clock = base::systemClock());
Result<base::Json> windowsLocalRequest(const std::string& action);
// The update verb's client: gives the updateState object.
Result<base::Json> localUpdate(const std::string& action);

// Succeeds only when the pipe's server process is the named service, running.
Result<> verifyServiceControlPeer(const platform::pipes::PipeConnection& connection, std::string_view serviceName);

// Classifies the start of `text`: a whole first JSON value, one that needs more bytes, or
// malformed input.
enum class JsonPrefix { complete, incomplete, malformed };
JsonPrefix classifyJsonPrefix(std::string_view text);

}  // namespace tarnwick::host
