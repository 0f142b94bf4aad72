/*
 * Runs real servers and clients against each other over Unix sockets in a throwaway runtime
 * folder, checking the exchange, deadlines, access control and cleanup. A client's connect returns
 * only after the server takes it up, so one side of each successful connection runs on another
 * thread or in a child process. Tests about accounts fork children that change uid and gid, which
 * needs root, and replace the list of logged-in accounts with a fake one. Servers are closed
 * before their threads are joined, because the close is what ends a waiting accept() or serve().
 */
#include "platform/pipes/named_pipe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files/unique_fd.h"
#include "platform/pipes/testing/silent_clients.h"
#include "platform/session/console_session.h"

namespace tarnwick::platform::pipes {
namespace {

// Gives each test an empty runtime folder, named to the server through a process-wide environment
// variable. A test's local servers are destroyed when its body returns, so they are gone before
// TearDown deletes the folder.
class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/pipe-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("TARNWICK_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(NamedPipeTest, ExchangesOneRequestAndReportsBothPeers) {
  auto server = PipeServer::create("\\\\.\\pipe\\TestPipe", PipeSecurity{});
  ASSERT_TRUE(server) << server.error().message;
  std::thread client([] {
    // Pipe names ignore case.
    auto c = connectPipe("\\\\.\\PIPE\\testpipe");
    ASSERT_TRUE(c) << c.error().message;
    // Both ends live in this process, so the kernel reports the same process id to the client and
    // to the server.
    EXPECT_EQ(*c->serverProcessId(), ::getpid());
    ASSERT_TRUE(c->writeAll("{\"action\":\"status\"}\n"));
    // The server's readAll returns only at end of stream; without this the server would wait for
    // more while the client waits for its reply.
    c->shutdownWrite();
    auto reply = c->readAll(100);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "ok\n");
  });
  auto conn = (*server)->accept();
  ASSERT_TRUE(conn);
  auto cred = conn->peerCredentials();
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->pid, ::getpid());
  EXPECT_EQ(cred->uid, ::geteuid());
  EXPECT_EQ(*conn->readAll(1024), "{\"action\":\"status\"}\n");
  ASSERT_TRUE(conn->writeAll("ok\n"));
  *conn = PipeConnection(-1);
  // The join must follow the assignment above, which drops the server's socket: the client's
  // readAll needs that end of stream before its thread can finish.
  client.join();
}

TEST_F(NamedPipeTest, OnlyTheFirstInstanceServesAndAStaleSocketIsReplaced) {
  auto first = PipeServer::create("\\\\.\\pipe\\One", PipeSecurity{});
  ASSERT_TRUE(first);
  // Differs from the first name only in case, so both map to the same socket and lock file.
  auto second = PipeServer::create("\\\\.\\pipe\\one", PipeSecurity{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EADDRINUSE);
  EXPECT_TRUE(std::filesystem::exists((*first)->socketPath()));  // the refused one removed nothing
  // Resets the unique_ptr inside the expected, which destroys the server and frees the name.
  first->reset();
  EXPECT_EQ(connectPipe("\\\\.\\pipe\\One").error().code, ENOENT);
  EXPECT_TRUE(PipeServer::create("\\\\.\\pipe\\One", PipeSecurity{}));
}

TEST_F(NamedPipeTest, CloseWakesAWaitingAccept) {
  auto server = PipeServer::create("\\\\.\\pipe\\Closing", PipeSecurity{});
  ASSERT_TRUE(server);
  // Nothing orders this close against the accept below: whether it comes before or during the
  // wait, the result must be ECANCELED.
  std::thread closer([&] { (*server)->close(); });
  auto conn = (*server)->accept();
  closer.join();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, ECANCELED);
}

TEST_F(NamedPipeTest, ReadsStopAtDeadlineAndSizeLimit) {
  auto server = PipeServer::create("\\\\.\\pipe\\Slow", PipeSecurity{});
  ASSERT_TRUE(server);
  // PipeConnection has no default constructor, so the result starts as an error until the
  // accepting thread assigns it. The join makes it safe to read here.
  std::expected<PipeConnection, PipeError> conn = std::unexpected(PipeError{});
  std::thread accepting([&] { conn = (*server)->accept(); });
  auto client = connectPipe("\\\\.\\pipe\\Slow");
  accepting.join();
  ASSERT_TRUE(client);
  ASSERT_TRUE(conn);
  // The deadline has passed already and the client has sent nothing, so the read must time out at
  // once.
  conn->setDeadline(std::chrono::steady_clock::now());
  EXPECT_EQ(conn->readSome(10).error().code, ETIMEDOUT);
  ASSERT_TRUE(client->writeAll(std::string(11, 'x')));
  client->shutdownWrite();
  // A deadline holds for every later read, so the expired one has to be moved before the size
  // limit can be tested: 11 bytes against a limit of 10.
  conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(conn->readAll(10).error().code, EMSGSIZE);
}

// A peer that keeps its end open: the read ends once the message is complete, and a
// peer that never completes one is cut at the limit.
TEST_F(NamedPipeTest, ReadUntilStopsAtACompleteMessageOrTheLimit) {
  auto server = PipeServer::create("\\\\.\\pipe\\Until", PipeSecurity{});
  ASSERT_TRUE(server);
  std::expected<PipeConnection, PipeError> conn = std::unexpected(PipeError{});
  std::thread accepting([&] { conn = (*server)->accept(); });
  auto client = connectPipe("\\\\.\\pipe\\Until");
  accepting.join();
  ASSERT_TRUE(client);
  ASSERT_TRUE(conn);
  conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  auto endsLine = [](std::string_view t) { return t.find('\n') != std::string_view::npos; };
  ASSERT_TRUE(client->writeAll("ab\n"));
  EXPECT_EQ(conn->readUntil(100, endsLine).value(), "ab\n");
  // Twenty bytes without a newline never complete a message. Reaching the limit of 8 is a success
  // here that returns the first 8, whereas readAll reports EMSGSIZE when more follows.
  ASSERT_TRUE(client->writeAll(std::string(20, 'x')));
  EXPECT_EQ(conn->readUntil(8, endsLine).value(), std::string(8, 'x'));
}

TEST_F(NamedPipeTest, SecurityBecomesSocketMode) {
  struct Case {
    const char* sddl;
    mode_t mode;
  } cases[] = {
      {"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)", 0666},
      {"D:P(A;;GA;;;SY)(A;;GA;;;BA)", 0660},
      {"D:P(A;;GA;;;SY)", 0600},
  };
  // Interactive users cannot be expressed as a file mode, so an IU entry opens the socket to all
  // (0666) and the check of each client's account does the rest. Administrators map to the group
  // bits (0660), and SYSTEM alone leaves the owner's (0600).
  for (const auto& c : cases) {
    auto sec = PipeSecurity::fromSddl(c.sddl);
    ASSERT_TRUE(sec) << c.sddl;
    auto server = PipeServer::create("\\\\.\\pipe\\Mode", *sec);
    ASSERT_TRUE(server);
    struct stat st{};
    ASSERT_EQ(::lstat((*server)->socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.sddl;
  }
  // An entry for a single account's SID is refused outright, not skipped, so a descriptor is never
  // applied in part.
  EXPECT_FALSE(PipeSecurity::fromSddl("D:P(A;;GA;;;S-1-5-21-1)"));
}

TEST_F(NamedPipeTest, ARuntimeFolderOthersCouldChangeIsRefused) {
  auto runtime = dir_ / "run";
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"writable by others", [&] { std::filesystem::create_directory(runtime); ::chmod(runtime.c_str(), 0777); }},
      {"owned by another account", [&] { std::filesystem::create_directory(runtime); ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0); }},
      {"a link", [&] { std::filesystem::create_directory(dir_ / "elsewhere"); std::filesystem::create_directory_symlink(dir_ / "elsewhere", runtime); }},
      {"under a folder others can change", [&] {
         // The inner folder is private itself; only its parent, writable by everyone and not
         // sticky, makes it unacceptable, since others could swap the folder out.
         std::filesystem::create_directories(dir_ / "open" / "run");
         ::chmod((dir_ / "open").c_str(), 0777);
         runtime = dir_ / "open" / "run";
       }},
  };
  for (const auto& c : cases) {
    runtime = dir_ / "run";
    // Must run before the variable is set, because the last case points `runtime` at a different
    // folder.
    c.make();
    ::setenv("TARNWICK_RUNTIME_DIR", runtime.c_str(), 1);
    auto server = PipeServer::create("\\\\.\\pipe\\Guarded", PipeSecurity{});
    ASSERT_FALSE(server) << c.what;
    EXPECT_EQ(server.error().code, EACCES) << c.what;
    // For the link case this path follows the link, so it also shows that nothing was made in the
    // target.
    EXPECT_FALSE(std::filesystem::exists(runtime / "guarded.sock")) << c.what;
    std::filesystem::remove_all(dir_ / "run");
    std::filesystem::remove_all(dir_ / "elsewhere");
    std::filesystem::remove_all(dir_ / "open");
  }
}

// Connects as another account from a child process, with system calls only; gives 0 when
// the server took the connection up, 1 when it closed it unanswered.
int connectAs(const std::filesystem::path& socket, uid_t uid, gid_t gid) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  pid_t child = ::fork();
  if (child == 0) {
    // The groups go first, since after setuid the process may no longer change them. Clearing the
    // supplementary groups keeps root's memberships from making the child an administrator.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(4);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) ::_exit(5);
    char byte = 0;
    ::_exit(::read(fd, &byte, 1) == 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit codes 3 to 5 mean that the child could not switch account, could not connect, or got no
  // answer in 20 seconds; 100 means that a signal ended it. None of them equals an expected
  // result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(NamedPipeTest, OnlyTheAccountsOfTheAccessListAreTakenUp) {
  ::chmod(dir_.c_str(), 0755);
  // mkdtemp creates the folder with mode 0700. The mode set above lets other accounts reach the
  // socket, while writing stays with the owner, as the server demands.
  auto security = PipeSecurity::fromSddl("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)");
  ASSERT_TRUE(security);
  auto server = PipeServer::create("\\\\.\\pipe\\Accounts", *security);
  ASSERT_TRUE(server);
  std::atomic<int> admitted = 0;
  std::thread serving([&] {
    while (auto conn = (*server)->accept()) ++admitted;
  });
  struct Case {
    const char* who;
    uid_t uid;
    gid_t gid;
    bool loggedIn;
    int expected;
  } cases[] = {
      {"a service account", 65534, 65534, false, 1},
      {"a logged-in user", 65534, 65534, true, 0},
      {"an administrator", 65534, 0, false, 0},
  };
  for (const auto& c : cases) {
    session::FakeSessionsConfig config;
    if (c.loggedIn) config.loggedIn = {c.uid};
    // Must stay alive through connectAs, as the fake sessions decide whether the client counts as
    // an interactive user.
    session::ScopedSessionsForTesting sessions(config);
    EXPECT_EQ(connectAs((*server)->socketPath(), c.uid, c.gid), c.expected) << c.who;
  }
  (*server)->close();
  serving.join();
  // Of the three cases only the logged-in user and the member of group 0 get through.
  EXPECT_EQ(admitted.load(), 2);
}

TEST_F(NamedPipeTest, ServeTakesClientsUpSideBySideWithABoundForEachAccount) {
  ::chmod(dir_.c_str(), 0755);
  auto security = PipeSecurity::fromSddl("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)");
  ASSERT_TRUE(security);
  session::FakeSessionsConfig config;
  config.loggedIn = {54321};
  session::ScopedSessionsForTesting sessions(config);
  auto server = PipeServer::create("\\\\.\\pipe\\Shared", *security);
  ASSERT_TRUE(server);
  // Each connection is echoed once its client stops sending; no deadline ends one.
  std::promise<PipeError> ended;
  std::thread serving([&] {
    ended.set_value((*server)->serve({.perAccount = 2, .total = 64, .exchange = std::chrono::hours(1)}, [](PipeConnection& c, const PeerCredentials&) {
      if (auto got = c.readAll(100)) (void)c.writeAll(*got + "!");
    }));
  });
  // Another account's five silent clients: two are served, three told the pipe is busy.
  testing::SilentClients other((*server)->socketPath(), 54321, 54321, 5);
  EXPECT_EQ(other.takenUp(), 2);
  EXPECT_EQ(other.busy(), 3);
  // This account is served beside them, up to its own bound.
  auto first = connectPipe("\\\\.\\pipe\\Shared", std::chrono::milliseconds(5000));
  auto second = connectPipe("\\\\.\\pipe\\Shared", std::chrono::milliseconds(5000));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Both places of this account are taken, so the client is told busy, retries for 200 ms and
  // fails with EBUSY.
  auto third = connectPipe("\\\\.\\pipe\\Shared", std::chrono::milliseconds(200));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().code, EBUSY);
  ASSERT_TRUE(first->writeAll("one"));
  // End of stream lets the handler's readAll return, and it then answers "one" with "one!".
  first->shutdownWrite();
  first->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(first->readAll(100).value_or("<failed>"), "one!");
  // The finished exchange made room again.
  auto again = connectPipe("\\\\.\\pipe\\Shared", std::chrono::milliseconds(5000));
  ASSERT_TRUE(again);

  // Closing ends serve() once the connections still being served are cut off.
  (*server)->close();
  auto stopped = ended.get_future();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(stopped.get().code, ECANCELED);
  serving.join();
  second->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  // This client sent nothing, so its handler was still reading. Being cut off must look like a
  // plain end of stream, an empty string, and not like a failed read.
  EXPECT_EQ(second->readAll(100).value_or("<failed>"), "");
}

TEST_F(NamedPipeTest, CreatingAServerLeavesTheUmaskOfOtherThreadsAlone) {
  std::atomic<bool> done = false;
  std::atomic<int> closedMasks = 0;
  std::thread watcher([&] {
    // The umask belongs to the whole process, so a server that changed it even briefly would
    // affect files other threads create. The watcher samples it continuously to catch such a
    // moment.
    while (!done) {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.starts_with("Umask:") && line.find("0777") != std::string::npos) ++closedMasks;
      }
    }
  });
  // Each server is destroyed at the end of its own iteration, which frees the name for the next;
  // the many repeats give the watcher a chance to see a short change.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(PipeServer::create("\\\\.\\pipe\\Masked", PipeSecurity{}));
  done = true;
  watcher.join();
  EXPECT_EQ(closedMasks.load(), 0);
  // Nothing of the private folder the socket was made in stays behind.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  // The lock file is meant to outlive its server; the socket is not.
  EXPECT_EQ(left, std::vector<std::string>{"masked.sock.lock"});
}

TEST_F(NamedPipeTest, AClientWaitsWhileThePipeIsBusyAndThenGivesUp) {
  // Nobody is taken up: with a full queue the client retries its connect, with room in the
  // queue it waits there; either way it gives up after its time.
  for (int queued : {40, 0}) {
    std::string name = "\\\\.\\pipe\\Busy" + std::to_string(queued);
    auto server = PipeServer::create(name, PipeSecurity{});
    ASSERT_TRUE(server);
    // Keeps the queued sockets open for the whole attempt, so that they go on filling the server's
    // queue.
    std::vector<base::UniqueFd> held;
    for (int i = 0; i < queued; ++i) {
      // Non-blocking, because a connect to a full queue would otherwise block this thread: nobody
      // accepts here.
      held.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, (*server)->socketPath().c_str(), sizeof(addr.sun_path) - 1);
      (void)::connect(held.back().get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    base::FakeClock clock;
    auto attempt = std::async(std::launch::async, [&] { return connectPipe(name, std::chrono::milliseconds(5000), clock); });
    // Each round waits up to 5 ms of real time and advances the fake clock by 100 ms, so 50 rounds
    // cover the client's 5 seconds. The bound of 2000 rounds ends a stuck attempt after about 10
    // real seconds.
    for (int i = 0; i < 2000 && attempt.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i) clock.advance(std::chrono::milliseconds(100));
    ASSERT_EQ(attempt.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto r = attempt.get();
    ASSERT_FALSE(r) << queued;
    EXPECT_EQ(r.error().code, EBUSY) << queued;
    EXPECT_EQ(r.error().message, "All pipe instances are busy.");
    EXPECT_GE(clock.monotonic().time_since_epoch(), std::chrono::seconds(5)) << queued;
  }
}

TEST(PipeNames, RefusesNamesOutsideThePipeNamespace) {
  // In turn: no prefix, an empty name, a separator and a parent reference that could lead out of
  // the runtime folder, and a pipe on another computer.
  for (const char* bad : {"TestPipe", "\\\\.\\pipe\\", "\\\\.\\pipe\\a/b", "\\\\.\\pipe\\..", "\\\\server\\pipe\\x"}) {
    EXPECT_FALSE(socketPathFor(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnwick::platform::pipes
