// The agent as a supervised service: the service manager starts the real program.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/agent_constants.h"
#include "host/tests/test_env.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {
namespace {


// Waits for a file that another process writes; bounded.
bool waitForFile(const platform::services::ServiceManager& manager, const std::filesystem::path& path) {
  // At most 2000 rounds of about 5 ms, some 10 s in all. The wait on the service serves as the
  // pause between looks, and its result does not matter.
  for (int i = 0; i < 2000; ++i) {
    if (std::filesystem::exists(path)) return true;
    (void)manager.waitUntilStopped(kServiceName, std::chrono::milliseconds(5));
  }
  return false;
}

// Covers one whole run: create, start, wait for the files of a first install, then stop. Those
// files show that the program itself got going, which the manager's "running" state alone would
// not.
TEST(AgentService, RunsUnderTheServiceManagerAndStopsWithExitZero) {
  testing::TempSystem system;
  platform::services::ServiceManager manager;
  platform::services::ServiceConfig config;
  config.name = std::string(kServiceName);
  config.program = testing::siblingProgram("fathomline-agent");
  config.arguments = {"service"};
  config.startType = platform::services::StartType::automatic;
  ASSERT_TRUE(manager.create(config));
  ASSERT_TRUE(manager.start(kServiceName));
  // The service's first step sets up the access policy of a first install.
  ASSERT_TRUE(waitForFile(manager, system.settings() / "access-policy-initialized"));
  ASSERT_TRUE(waitForFile(manager, system.settings() / "access.json"));
  // A first install starts out unpaused.
  EXPECT_NE(system.readFile(system.settings() / "access.json").find("\"paused\":false"), std::string::npos);
  auto running = manager.status(kServiceName);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->state, platform::services::ServiceState::running);

  ASSERT_TRUE(manager.stop(kServiceName));
  // stop only asks; the final state and exit codes are there to read once the service has ended,
  // for which it gets 30 s.
  auto stopped = manager.waitUntilStopped(kServiceName, std::chrono::seconds(30));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, platform::services::ServiceState::stopped);
  EXPECT_EQ(stopped->win32ExitCode, 0u);
  EXPECT_EQ(stopped->serviceSpecificExitCode, 0u);
}

TEST(AgentService, APipeFolderUnderAFolderOthersCanChangeIsRefusedAndTheLogSaysWhy) {
  testing::TempSystem system;
  const auto open = system.root() / "open";
  // The pipe folder itself is ordinary. The refusal must come from its parent, opened to everyone
  // below.
  std::filesystem::create_directories(open / "run");
  std::filesystem::permissions(open, std::filesystem::perms::all);  // writable by all, not sticky
  ::setenv("TARNWICK_RUNTIME_DIR", (open / "run").c_str(), 1);
  platform::services::ServiceManager manager;
  platform::services::ServiceConfig config;
  config.name = std::string(kServiceName);
  config.program = testing::siblingProgram("fathomline-agent");
  config.arguments = {"service"};
  ASSERT_TRUE(manager.create(config));
  ASSERT_TRUE(manager.start(kServiceName));
  const auto log = system.root() / "ServiceManager" / "tarnwickenrollment.log";
  const std::string unavailable = "Local update approval is unavailable";
  std::string text;
  // Reads the log again each round until the message shows, within the same bound as waitForFile.
  for (int i = 0; i < 2000 && text.find(unavailable) == std::string::npos; ++i) {
    (void)manager.waitUntilStopped(kServiceName, std::chrono::milliseconds(5));
    text = system.readFile(log);
  }
  ASSERT_TRUE(manager.stop(kServiceName));
  ASSERT_TRUE(manager.waitUntilStopped(kServiceName, std::chrono::seconds(30)));
  // Read once more after the service has ended, so that a second copy of the message written late
  // would be seen as well.
  text = system.readFile(log);
  const auto at = text.find(unavailable);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(unavailable, at + 1), std::string::npos) << "said once";
  // Cuts from the message to the end of its line, which leaves out whatever the log puts in front.
  // With no newline after it, substr stops at the end of the text.
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_EQ(line, unavailable + ": the pipe folder " + (open / "run").string() + " is not private to the service: other accounts can change the folder " +
                      open.string() + " above it; it must belong to SYSTEM or the service's account and be writable by its owner alone, or be sticky");
}

}  // namespace
}  // namespace tarnwick::host
