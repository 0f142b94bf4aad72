#include "host/control_pipe.h"

#include <cstring>
#include <future>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "base/files/unique_fd.h"

#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "host/dunmere_status.h"
#include "base/files/atomic_file.h"
#include "platform/fs/windows_paths.h"
#include "host/module_seams.h"
#include "host/tests/test_env.h"
#include "platform/pipes/testing/silent_clients.h"
#include "platform/process/child_process.h"
#include "platform/security/security_descriptor.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_state_file.h"
#include "platform/services/tests/running_service.h"
#include "platform/session/console_session.h"

namespace tarnwick::host {
namespace {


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

// Registers this process as the running agent service, so that a pipe it serves passes
// the client's identity check.
void registerThisProcessAsTheService() {
  ASSERT_TRUE(platform::services::registerThisProcessAsRunningService(kServiceName));
}

class ControlPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(protectDirectory(dataDir()));
    setPhonePairing(std::make_unique<RecordingPairing>(owners_));
    server_ = std::jthread([this](std::stop_token stop) { served_ = serveUpdateApprovalsAt(stop, kPipe, state_, serverClock_); });
    // The server is up once its socket answers.
    ASSERT_TRUE(testing::waitUntil([] { return bool(platform::pipes::connectPipe(kPipe, std::chrono::milliseconds(100))); }));
  }
  void TearDown() override {
    server_.request_stop();
    server_.join();
    setPhonePairing(std::make_unique<PhonePairing>());
  }
  // Sends raw bytes as a foreign client would and gives what came back.
  std::string exchange(const std::string& bytes) {
    auto conn = platform::pipes::connectPipe(kPipe);
    EXPECT_TRUE(conn);
    if (!conn) return {};
    conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(conn->writeAll(bytes));
    // A reset connection is also an answer without a reply.
    return conn->readAll(8192).value_or("");
  }

  // A connection opened as a foreign client would, raw, before the server takes it up.
  static base::UniqueFd rawConnection() {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    auto path = platform::pipes::socketPathFor(kPipe).value();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return fd;
  }
  // True when the server closes `conn` within `wait` of real time.
  static bool closedWithin(platform::pipes::PipeConnection& conn, std::chrono::milliseconds wait) {
    conn.setDeadline(std::chrono::steady_clock::now() + wait);
    for (;;) {
      auto chunk = conn.readSome(64);
      if (!chunk) return chunk.error().code != ETIMEDOUT;
      if (chunk->empty()) return true;
    }
  }

  testing::TempSystem system_;
  base::FakeClock serverClock_;
  std::vector<std::string> owners_;
  AgentState state_;
  Result<> served_;
  std::jthread server_;
};

TEST_F(ControlPipeTest, ASilentClientIsDroppedFiveSecondsAfterItIsTakenUpAndHoldsUpNobodyMeanwhile) {
  auto silent = platform::pipes::connectPipe(kPipe);
  ASSERT_TRUE(silent);
  // The next client is served beside it while the server's clock stands still.
  EXPECT_EQ(exchange("{\"action\":\"host-pause\"}\n"), "{\"paused\":true}\n");
  serverClock_.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(closedWithin(*silent, std::chrono::milliseconds(100)));
  serverClock_.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(closedWithin(*silent, std::chrono::seconds(10)));
}

TEST_F(ControlPipeTest, AnotherUsersSilentConnectionsLeaveThePipeToTheConsoleUser) {
  // Both users are logged in; the second one opens 18 connections and sends nothing on any.
  ::chmod(system_.root().c_str(), 0755);
  ::chmod(system_.runtime().c_str(), 0755);
  platform::session::FakeSessionsConfig config;
  config.loggedIn = {54321, 65534};
  platform::session::ScopedSessionsForTesting sessions(config);
  registerThisProcessAsTheService();

  const auto socket = platform::pipes::socketPathFor(kPipe).value();
  platform::pipes::testing::SilentClients second(socket, 54321, 54321, 18);
  // A few are held for their deadline, which the server's clock never reaches; the rest of
  // that account's are told the pipe is busy.
  EXPECT_EQ(second.takenUp(), 4);
  EXPECT_EQ(second.busy(), 14);
  // The console user's own agent asks for the Host's state, and again while the silent
  // ones are still held.
  for (int i = 0; i < 3; ++i) {
    platform::process::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    auto status = platform::process::runProcess("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                                     testing::siblingProgram("fathomline-agent-testing"), "host-status"}, options);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exitCode, 0) << status->standardError;
    EXPECT_NE(status->standardOutput.find("\"paused\":"), std::string::npos) << status->standardOutput;
  }
}

TEST_F(ControlPipeTest, ARequestThatNoMoreBytesCouldMendIsRefusedAtOnce) {
  for (const char* start : {"{x", "}"}) {
    auto conn = platform::pipes::connectPipe(kPipe);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->writeAll(start));
    // The server's clock stands still: only a refusal, not its 5 s deadline, closes this.
    EXPECT_TRUE(closedWithin(*conn, std::chrono::seconds(2))) << start;
  }
}

TEST_F(ControlPipeTest, ABusyPipeGivesTheClientItsBusyFailureAndTheServerRecovers) {
  // Connections of this account that send nothing, until four of them are being served
  // (the connection that found the server up may still be ending), then 200 more, told the
  // pipe is busy; so is the next request of the same account.
  std::vector<base::UniqueFd> silent;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (silent.size() < 4 && std::chrono::steady_clock::now() < until) {
    auto fd = rawConnection();
    pollfd p{fd.get(), POLLIN, 0};
    char byte = 0;
    if (::poll(&p, 1, 10000) == 1 && ::read(fd.get(), &byte, 1) == 1 && byte == '\x06') silent.push_back(std::move(fd));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(silent.size(), 4u);
  for (int i = 0; i < 200; ++i) silent.push_back(rawConnection());
  base::FakeClock clientClock;
  auto request = std::async(std::launch::async, [&] { return windowsControlRequest("host-status", "", "", false, kPipe, clientClock); });
  for (int i = 0; i < 2000 && request.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i) {
    clientClock.advance(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto r = request.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "All pipe instances are busy.");
  // Once they leave, the server serves the account again without waiting for any deadline.
  silent.clear();
  EXPECT_EQ(exchange("{\"action\":\"host-resume\"}\n"), "{\"paused\":false}\n");
}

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

TEST_F(ControlPipeTest, PairingIsAskedForInTheCallersOwnNameAndOnlyByInteractiveUsers) {
  std::string name100;
  for (int i = 0; i < 100; ++i) name100 += "\xc3\xa9";
  EXPECT_EQ(exchange(R"({"action":"host-pair-finish","name":")" + name100 + "\"}\n"), "{\"state\":\"host-pair-finish\"}\n");
  // Another local account, on a real connection of its own: a service account has no
  // logon session and is refused; logged in, it is served under its own name.
  ::chmod(system_.root().c_str(), 0755);
  ::chmod(system_.runtime().c_str(), 0755);
  auto socket = platform::pipes::socketPathFor(kPipe).value();
  auto askAsNobody = [&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    const char request[] = "{\"action\":\"host-pair-status\"}\n";
    pid_t child = ::fork();
    if (child == 0) {
      // System calls only: this process has other threads.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(4);
      // A refused connection may be closed before the request is written.
      if (::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(request) - 1)) ::_exit(1);
      char reply[256];
      ssize_t total = 0;
      for (ssize_t n; (n = ::read(fd, reply + total, sizeof(reply) - static_cast<std::size_t>(total))) > 0;) total += n;
      ::_exit(total > 1 ? 0 : 1);  // more than the byte that takes a client up
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  };
  {
    platform::session::ScopedSessionsForTesting sessions({});
    EXPECT_EQ(askAsNobody(), 1);
  }
  {
    platform::session::FakeSessionsConfig config;
    config.loggedIn = {65534};
    platform::session::ScopedSessionsForTesting sessions(config);
    EXPECT_EQ(askAsNobody(), 0);
  }
  ASSERT_EQ(owners_.size(), 2u);
  EXPECT_EQ(owners_[0], platform::security::sidForUser(::geteuid()));
  EXPECT_EQ(owners_[1], "S-1-22-1-65534");
}

TEST_F(ControlPipeTest, HostStatusCarriesAModuleStatusAtItsLimit) {
  registerThisProcessAsTheService();
  // 28 search paths and 16 serial numbers, filled to the file's limit with '&', which the
  // reply writes as six bytes each.
  base::Json module = {{"id", "dunmere"}, {"name", "Dunmere"}, {"supported", true}};
  base::Json paths = base::Json::array();
  for (int i = 0; i < 28; ++i) paths.push_back("D:\\Sites\\R&D " + std::to_string(i) + "\\EntraPass\\Backups");
  module["settings"] = {{"folder", ""}, {"searchPaths", paths}};
  base::Json serials = base::Json::array();
  for (int i = 0; i < 16; ++i) serials.push_back("EP-" + std::string(12, '0' + i % 10));
  module["status"] = {{"phase", "waiting"}, {"entrapassSerialNumbers", serials}, {"folder", ""}};
  base::Json file = {{"modules", base::Json::array({module})}};
  const std::size_t bare = base::dumpCompact(file).size();
  ASSERT_LT(bare, kDunmerePublicLimit);
  file["modules"][0]["status"]["folder"] = std::string(kDunmerePublicLimit - bare, '&');
  const std::string text = base::dumpCompact(file);
  ASSERT_EQ(text.size(), kDunmerePublicLimit);
  ASSERT_TRUE(base::writeFileAtomic(platform::fs::toHostPath(dataFile(kDunmerePublicFile)).value(), text));

  auto reply = windowsLocalRequest("host-status");
  ASSERT_TRUE(reply) << reply.error().message;
  // Key order aside, the reply carries the file's object whole.
  EXPECT_EQ(nlohmann::json::parse((*reply)["moduleStatus"].dump()), nlohmann::json::parse(text));
  EXPECT_EQ((*reply)["paused"], true);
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

TEST(ControlPipeClient, ABadReplyIsToldAsWhatTheServiceDidWithNothingOfIt) {
  testing::TempSystem system;
  registerThisProcessAsTheService();
  auto server = platform::pipes::PipeServer::create(kPipe, platform::pipes::PipeSecurity{});
  ASSERT_TRUE(server);
  struct Case {
    std::string reply;
    const char* expected;
  } cases[] = {
      {"", "the Host service closed the connection without a reply"},
      {R"({"phase":"curr)", "the Host service reply ended before it was complete"},
      {"{\"phase\":\"" + std::string(70000, 's'), "the Host service reply is too long"},
      {R"({"phase" "current"})", "the Host service reply is not valid JSON"},
      {R"({"phase":7,"version":"1","build":2})", "the Host service reply has a \"phase\" that is not text"},
      {R"({"phase":"current","build":"secret-from-the-wire"})", "the Host service reply has a \"build\" that is not a whole number"},
      {R"({"phase":"current","build":18446744073709551615})", "the Host service reply has a \"build\" that is not a whole number"},
      {R"({"phase":"current","message":["x"]})", "the Host service reply has a \"message\" that is not text"},
  };
  for (const auto& c : cases) {
    std::thread serving([&] {
      auto conn = (*server)->accept();
      if (!conn) return;
      conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      (void)conn->readSome(1024);
      (void)conn->writeAll(c.reply);
    });
    auto r = localUpdate("status");
    serving.join();
    EXPECT_EQ(testing::errorText(r), c.expected) << c.reply.substr(0, 60);
  }
  // A reply that is whole and sound is the update state.
  std::thread serving([&] {
    auto conn = (*server)->accept();
    if (!conn) return;
    conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    (void)conn->readSome(1024);
    (void)conn->writeAll(R"({"build":215,"phase":"ready","version":"0.3.49","stage":"C:\\x"})" "\n");
  });
  auto state = localUpdate("status");
  serving.join();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ((*state)["build"], 215);
  EXPECT_EQ((*state)["phase"], "ready");
  EXPECT_EQ((*state)["version"], "0.3.49");
  EXPECT_EQ(state->size(), 3u) << "the stage path is not taken over";
}

TEST(ControlPipePrefix, RefusesWhatNoFurtherByteCouldMend) {
  struct Case {
    const char* text;
    JsonPrefix expected;
  } cases[] = {{"{", JsonPrefix::incomplete},        {"{\"action\":tr", JsonPrefix::incomplete}, {"{\"action\":\"sta", JsonPrefix::incomplete},
               {"{\"action\":\"status\"}", JsonPrefix::complete}, {"{x", JsonPrefix::malformed},            {"}", JsonPrefix::malformed},
               {"[1 2", JsonPrefix::malformed},      {"{\"a\" x", JsonPrefix::malformed}};
  for (const auto& c : cases) EXPECT_EQ(classifyJsonPrefix(c.text), c.expected) << c.text;
}

TEST(ControlPipeServer, ASecondServerCannotTakeThePipe) {
  testing::TempSystem system;
  AgentState state;
  std::jthread first([&state](std::stop_token stop) { (void)serveUpdateApprovalsAt(stop, kPipe, state); });
  ASSERT_TRUE(testing::waitUntil([] { return bool(platform::pipes::connectPipe(kPipe, std::chrono::milliseconds(100))); }));
  std::stop_source never;
  EXPECT_FALSE(serveUpdateApprovalsAt(never.get_token(), kPipe, state));
}

}  // namespace
}  // namespace tarnwick::host
