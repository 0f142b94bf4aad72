#pragma once
// The Windows service TarnwickEnrollment: its handler and the body that runs the
// service's tasks and the heartbeat loop.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "host/agent_error.h"
#include "host/agent_state.h"
#include "host/host_config.h"
#include "host/host_presence.h"
#include "host/service_request.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {

// The parts of the service that other components provide; an empty one is skipped.
struct ServiceDeps {
  base::Clock* clock = &base::systemClock();
  // Shared by the loops of one run (and by the control pipe that servePipe serves).
  std::shared_ptr<AgentState> state = std::make_shared<AgentState>();
  HttpClient client = serviceClient();
  std::function<std::unique_ptr<HostPresence>(const HttpClient&)> makePresence;
  // Completes an enrollment whose answer was lost.
  std::function<Result<>(std::stop_token)> recoverEnrollment;
  std::function<void(std::stop_token)> runDdns;
  // Serves the control pipe until stopped; a failure is reported once.
  std::function<Result<>(std::stop_token)> servePipe;
  std::function<bool(std::stop_token)> nativeHostReady;
  std::function<void()> stopHost;
  std::function<void(const std::string&)> logError;
};

// The production wiring: the real native Host checks and standard error.
ServiceDeps defaultServiceDeps();

// The body of the service: runs until `stop`, or ends with a failure when the service
// revokes the enrollment.
Result<> run(std::stop_token stop, ServiceDeps& deps);

class handler final : public platform::services::ServiceHandler {
 public:
  explicit handler(ServiceDeps deps) : deps_(std::move(deps)) {}
  platform::services::ServiceExit execute(const std::vector<std::string>& arguments, platform::services::ServiceControlRequests& requests,
                                          platform::services::ServiceStatusSink& status) override;

 private:
  ServiceDeps deps_;
};

}  // namespace tarnwick::host
