#include "platform/pipes/named_pipe.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::pipes {
namespace {

class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    EXPECT_EQ(*c->serverProcessId(), ::getpid());
    ASSERT_TRUE(c->writeAll("{\"action\":\"status\"}\n"));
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
  client.join();
}

TEST_F(NamedPipeTest, OnlyTheFirstInstanceServesAndAStaleSocketIsReplaced) {
  auto first = PipeServer::create("\\\\.\\pipe\\One", PipeSecurity{});
  ASSERT_TRUE(first);
  auto second = PipeServer::create("\\\\.\\pipe\\one", PipeSecurity{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EADDRINUSE);
  EXPECT_TRUE(std::filesystem::exists((*first)->socketPath()));  // the refused one removed nothing
  first->reset();
  EXPECT_EQ(connectPipe("\\\\.\\pipe\\One").error().code, ENOENT);
  EXPECT_TRUE(PipeServer::create("\\\\.\\pipe\\One", PipeSecurity{}));
}

TEST_F(NamedPipeTest, CloseWakesAWaitingAccept) {
  auto server = PipeServer::create("\\\\.\\pipe\\Closing", PipeSecurity{});
  ASSERT_TRUE(server);
  std::thread closer([&] { (*server)->close(); });
  auto conn = (*server)->accept();
  closer.join();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, ECANCELED);
}

TEST_F(NamedPipeTest, ReadsStopAtDeadlineAndSizeLimit) {
  auto server = PipeServer::create("\\\\.\\pipe\\Slow", PipeSecurity{});
  ASSERT_TRUE(server);
  auto client = connectPipe("\\\\.\\pipe\\Slow");
  ASSERT_TRUE(client);
  auto conn = (*server)->accept();
  ASSERT_TRUE(conn);
  conn->setDeadline(std::chrono::steady_clock::now());
  EXPECT_EQ(conn->readSome(10).error().code, ETIMEDOUT);
  ASSERT_TRUE(client->writeAll(std::string(11, 'x')));
  client->shutdownWrite();
  conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(conn->readAll(10).error().code, EMSGSIZE);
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
  for (const auto& c : cases) {
    auto sec = PipeSecurity::fromSddl(c.sddl);
    ASSERT_TRUE(sec) << c.sddl;
    auto server = PipeServer::create("\\\\.\\pipe\\Mode", *sec);
    ASSERT_TRUE(server);
    struct stat st{};
    ASSERT_EQ(::lstat((*server)->socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.sddl;
  }
  EXPECT_FALSE(PipeSecurity::fromSddl("D:P(A;;GA;;;S-1-5-21-1)"));
}

TEST(PipeNames, RefusesNamesOutsideThePipeNamespace) {
  for (const char* bad : {"TestPipe", "\\\\.\\pipe\\", "\\\\.\\pipe\\a/b", "\\\\.\\pipe\\..", "\\\\server\\pipe\\x"}) {
    EXPECT_FALSE(socketPathFor(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnwick::platform::pipes
