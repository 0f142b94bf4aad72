#pragma once
// The installer's verbs for the two services of a Host, and the stopping of running
// native Host processes.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock/clock.h"
#include "host/agent_error.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {

struct ServiceSettings {
  std::string name;
  std::string displayName;
  std::string description;
};

// The agent's error for a failed service call: the call's message.
Error fromService(const platform::services::ServiceError& e);

ServiceSettings nativeHostServiceSettings();
ServiceSettings agentServiceSettings();

// Creates the service, or accepts an existing one whose command line is the expected one.
Result<> ensureService(platform::services::ServiceManager& manager, const ServiceSettings& settings, const std::string& program,
                       const std::vector<std::string>& arguments);
Result<> startInstalledService(platform::services::ServiceManager& manager, std::string_view name);
// Stops the service and waits up to 30 s for it to stop.
Result<> stopInstalledService(platform::services::ServiceManager& manager, std::string_view name, base::Clock& clock);
// Ends every process whose image is `programPath` (a Windows path); others of the same
// name are left running.
Result<> stopHostProcesses(std::string_view programPath);

Result<> installService(base::Clock& clock = base::systemClock());
Result<> uninstallService();
Result<> prepareInstall(base::Clock& clock = base::systemClock());
Result<> resumeServices();

// Joins the texts of the failures that happened, one per line.
Result<> joinFailures(std::initializer_list<const Result<>*> results);

}  // namespace tarnwick::host
