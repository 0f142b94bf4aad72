// The agent as a supervised service: the service manager starts the real program.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/agent_constants.h"
#include "host/tests/test_env.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {
namespace {

namespace svc = platform::services;

// Waits for a file that another process writes; bounded.
bool waitForFile(const svc::ServiceManager& manager, const std::filesystem::path& path) {
  for (int i = 0; i < 2000; ++i) {
    if (std::filesystem::exists(path)) return true;
    (void)manager.waitUntilStopped(kServiceName, std::chrono::milliseconds(5));
  }
  return false;
}

TEST(AgentService, RunsUnderTheServiceManagerAndStopsWithExitZero) {
  testing::TempSystem system;
  svc::ServiceManager manager;
  svc::ServiceConfig config;
  config.name = std::string(kServiceName);
  config.program = testing::siblingProgram("fathomline-agent");
  config.arguments = {"service"};
  config.startType = svc::StartType::automatic;
  ASSERT_TRUE(manager.create(config));
  ASSERT_TRUE(manager.start(kServiceName));
  // The service's first step sets up the access policy of a first install.
  ASSERT_TRUE(waitForFile(manager, system.settings() / "access-policy-initialized"));
  ASSERT_TRUE(waitForFile(manager, system.settings() / "access.json"));
  EXPECT_NE(system.readFile(system.settings() / "access.json").find("\"paused\":false"), std::string::npos);
  auto running = manager.status(kServiceName);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->state, svc::ServiceState::running);

  ASSERT_TRUE(manager.stop(kServiceName));
  auto stopped = manager.waitUntilStopped(kServiceName, std::chrono::seconds(30));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, svc::ServiceState::stopped);
  EXPECT_EQ(stopped->win32ExitCode, 0u);
  EXPECT_EQ(stopped->serviceSpecificExitCode, 0u);
}

}  // namespace
}  // namespace tarnwick::host
