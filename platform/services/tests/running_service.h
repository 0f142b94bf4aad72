#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/strings/ascii.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_state_file.h"

namespace tarnwick::platform::services {

// Records the calling process as the running service `name`, so that a pipe this process serves
// passes the identity check a client makes of the service's process.
inline ::testing::AssertionResult registerThisProcessAsRunningService(std::string_view name) {
  ServiceManager manager;
  ServiceConfig service;
  service.name = std::string(name);
  service.program = "/bin/false";
  if (auto created = manager.create(service); !created)
    return ::testing::AssertionFailure() << "the service " << name << " could not be created: " << created.error().message;
  ServiceStateRecord running;
  running.status.state = ServiceState::running;
  running.status.processId = ::getpid();
  running.processStartTime = processStartTime(::getpid()).value_or(0);
  if (!writeServiceState(manager.databaseDir() / (base::asciiLower(name) + ".state.json"), running))
    return ::testing::AssertionFailure() << "the state of " << name << " could not be written";
  return ::testing::AssertionSuccess();
}

}  // namespace tarnwick::platform::services
