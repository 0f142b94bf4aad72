#include "host/control_pipe.h"

#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "host/module_seams.h"
#include "host/tests/test_env.h"
#include "platform/security/security_descriptor.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {
namespace {

namespace pipes = platform::pipes;

constexpr std::string_view kPipe = "\\\\.\\pipe\\TarnwickHostUpdates";

// Records who asked for a pairing action.
class RecordingPairing final : public PhonePairing {
 public:
  explicit RecordingPairing(std::vector<std::string>& owners) : owners_(owners) {}
  Result<base::Json> handle(const std::string& action, const std::string&, const std::string&, bool, const std::string& owner) override {
    owners_.push_back(owner);
    return base::Json{{"state", action}};
  }

 private:
  std::vector<std::string>& owners_;
};

class ControlPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(protectDirectory(dataDir()));
    setPhonePairing(std::make_unique<RecordingPairing>(owners_));
    server_ = std::jthread([this](std::stop_token stop) { served_ = serveUpdateApprovalsAt(stop, kPipe); });
    // The server is up once its socket answers.
    for (int i = 0; i < 100000 && !pipes::connectPipe(kPipe, std::chrono::milliseconds(100)); ++i) std::this_thread::yield();
  }
  void TearDown() override {
    server_.request_stop();
    server_.join();
    setPhonePairing(std::make_unique<PhonePairing>());
  }
  // Sends raw bytes as a foreign client would and gives what came back.
  std::string exchange(const std::string& bytes) {
    auto conn = pipes::connectPipe(kPipe);
    EXPECT_TRUE(conn);
    if (!conn) return {};
    conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(conn->writeAll(bytes));
    // A reset connection is also an answer without a reply.
    return conn->readAll(8192).value_or("");
  }

  testing::TempSystem system_;
  std::vector<std::string> owners_;
  Result<> served_;
  std::jthread server_;
};

TEST_F(ControlPipeTest, InvalidRequestsGetNoReply) {
  std::string name101(101, 'n');
  for (const std::string& bad : {std::string(R"({"action":"check","extra":1})"), std::string(R"({"action":"status","name":"x"})"),
                                 R"({"action":"host-pair-finish","name":")" + name101 + R"("})",
                                 R"({"action":"host-pair-invitation","invitation":")" + std::string(513, 'i') + R"("})",
                                 std::string(R"({"action":"host-pair-start","approve":true})"), std::string("{not json}"),
                                 R"({"action":"status","pad":")" + std::string(1100, ' ') + R"("})"}) {
    EXPECT_EQ(exchange(bad + "\n"), "") << bad.substr(0, 50);
  }
}

TEST_F(ControlPipeTest, AnswersTheFirstOfTwoObjectsWithSortedKeys) {
  auto reply = exchange("{\"action\":\"host-pause\"}\n{\"action\":\"host-resume\"}\n");
  EXPECT_EQ(reply, "{\"paused\":true}\n");
  auto status = base::Json::parse(exchange("{\"action\":\"host-status\"}\n"));
  EXPECT_EQ(status["paused"], true);
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(ControlPipeTest, RefusesUnknownActionsAndFailedUpdatesWithOneText) {
  const std::string refusal = "{\"message\":\"The requested Host action is unavailable.\",\"phase\":\"rejected\"}\n";
  EXPECT_EQ(exchange("{\"action\":\"host-setup\"}\n"), refusal);
  EXPECT_EQ(exchange("{\"action\":\"install\"}\n"), refusal);
  EXPECT_EQ(exchange("{\"action\":\"status\"}\n"), "{\"build\":0,\"phase\":\"current\",\"version\":\"\"}\n");
}

TEST_F(ControlPipeTest, PairingIsAskedForInTheCallersOwnName) {
  std::string name100;
  for (int i = 0; i < 100; ++i) name100 += "\xc3\xa9";
  EXPECT_EQ(exchange(R"({"action":"host-pair-finish","name":")" + name100 + "\"}\n"), "{\"state\":\"host-pair-finish\"}\n");
  // Another local account, on a real connection of its own.
  ::chmod(system_.root().c_str(), 0755);
  ::chmod(system_.runtime().c_str(), 0755);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto conn = pipes::connectPipe(kPipe);
    if (!conn || !conn->writeAll("{\"action\":\"host-pair-status\"}\n")) ::_exit(4);
    conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ::_exit(conn->readAll(8192).value_or("").empty() ? 5 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(owners_.size(), 2u);
  EXPECT_EQ(owners_[0], platform::security::sidForUser(::geteuid()));
  EXPECT_EQ(owners_[1], "S-1-22-1-65534");
  EXPECT_NE(owners_[0], owners_[1]);
}

TEST_F(ControlPipeTest, AClientRefusesAPipeThatIsNotServedByTheRunningService) {
  // This test process holds the pipe, as a squatter would.
  auto r = windowsLocalRequest("host-status");
  ASSERT_FALSE(r);
  platform::services::ServiceManager manager;
  platform::services::ServiceConfig config;
  config.name = std::string(kServiceName);
  config.program = "/bin/false";
  ASSERT_TRUE(manager.create(config));
  r = windowsLocalRequest("host-status");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Host service identity could not be verified");
}

TEST(ControlPipeClient, RefusesBadRequestsBeforeConnecting) {
  testing::TempSystem system;
  EXPECT_EQ(testing::errorText(windowsLocalRequest("host-setup")), "unsupported Host action");
  EXPECT_EQ(testing::errorText(windowsControlRequest("status", "name", "", false)), "invalid Host request");
  EXPECT_EQ(testing::errorText(localUpdate("reboot")), "invalid update action");
  EXPECT_TRUE(windowsLocalRequest("host-status").error().is(ErrorKind::notFound));
}

TEST(ControlPipeServer, ASecondServerCannotTakeThePipe) {
  testing::TempSystem system;
  std::jthread first([](std::stop_token stop) { (void)serveUpdateApprovalsAt(stop, kPipe); });
  for (int i = 0; i < 100000 && !pipes::connectPipe(kPipe, std::chrono::milliseconds(100)); ++i) std::this_thread::yield();
  std::stop_source never;
  EXPECT_FALSE(serveUpdateApprovalsAt(never.get_token(), kPipe));
}

}  // namespace
}  // namespace tarnwick::host
