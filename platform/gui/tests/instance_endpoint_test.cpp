#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/gui/instance_endpoint.h"
#include "platform/gui/instance_search.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/gui/timer_clock.h"
#include "platform/gui/window.h"
#include "platform/gui/window_class.h"

namespace tarnwick::platform::gui {
namespace {

// A Unix stream socket bound at `path`, listening when asked; -1 on failure.
int unixSocket(const std::filesystem::path& path, bool listen) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  int ok = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd, 8) == 0
                  : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool nameIsLive(const std::filesystem::path& path) {
  int fd = unixSocket(path, false);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

TEST(WindowTest, AWindowWhoseNameIsHeldTakesItOverOnceTheOwnerIsGone) {
  application();
  TempFolder runtime;
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  VirtualTimerClock clock;
  setTimerClockForTesting(&clock);
  ASSERT_TRUE(registerWindowClass(WindowClass{"CLAIM_TEST", &defaultWindowProcedure, {}}));
  auto path = endpointPath("CLAIM_TEST", "Viewer");
  ASSERT_TRUE(path);
  // Another process's window holds the name.
  int owner = unixSocket(*path, true);
  ASSERT_GE(owner, 0);
  CreateWindowParams params;
  params.className = "CLAIM_TEST";
  params.title = "Viewer";
  auto waiting = createWindow(params);
  auto alsoWaiting = createWindow(params);
  ASSERT_TRUE(waiting && alsoWaiting);
  clock.advance(kEndpointClaimRetry * 4);
  // Both still wait: the owner is alive.
  EXPECT_EQ(clock.activeTimers(), 2u);
  destroyWindow(alsoWaiting);  // a waiting window leaves no timer behind
  EXPECT_EQ(clock.activeTimers(), 1u);
  ::close(owner);  // the owner dies; its socket file stays
  EXPECT_FALSE(nameIsLive(*path));
  clock.advance(kEndpointClaimRetry);
  EXPECT_TRUE(nameIsLive(*path));  // nothing else is listening there but our window
  EXPECT_EQ(clock.activeTimers(), 0u);
  destroyWindow(waiting);
  EXPECT_FALSE(std::filesystem::exists(*path));
  setTimerClockForTesting(nullptr);
  unregisterWindowClass("CLAIM_TEST");
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

intptr_t copyDataProcedure(WindowHandle window, const Message& message) {
  if (message.kind == MessageKind::CopyData) static_cast<std::vector<std::string>*>(windowUserData(window))->push_back(message.data);
  return defaultWindowProcedure(window, message);
}

// Whether the peer has closed its end (a read gives end of file or an error at once).
bool peerClosed(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// Local clients that connect and then send nothing, or only part of a request, must not
// hold up the window: the next client's link is delivered while they wait, and each of
// them is dropped at its own deadline.
TEST(WindowTest, IdleLocalClientsDoNotStallAForwardedLink) {
  application();
  TempFolder runtime;
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  VirtualTimerClock clock;
  setTimerClockForTesting(&clock);
  ASSERT_TRUE(registerWindowClass(WindowClass{"IDLE_TEST", &copyDataProcedure, {}}));
  CreateWindowParams params;
  params.className = "IDLE_TEST";
  params.title = "Viewer";
  auto window = createWindow(params);
  ASSERT_TRUE(window);
  std::vector<std::string> received;
  setWindowUserData(window, &received);
  auto path = endpointPath("IDLE_TEST", "Viewer");
  ASSERT_TRUE(path);

  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(unixSocket(*path, false));
  const char partial[] = {3, 1, 0};  // a CopyData header cut short
  ASSERT_EQ(::send(idle[0], partial, sizeof(partial), MSG_NOSIGNAL), 3);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

  std::atomic<int> delivered{-1};
  std::thread client([&] { delivered = sendCopyData(FoundWindow{{}, *path, 0}, 7, "tarnwicktechnician://123/r@x") ? 1 : 0; });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (delivered < 0 && std::chrono::steady_clock::now() < giveUp) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  client.join();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(received, std::vector<std::string>{"tarnwicktechnician://123/r@x"});
  for (int fd : idle) EXPECT_FALSE(peerClosed(fd));

  clock.advance(kEndpointRequestDeadline);
  for (int fd : idle) {
    EXPECT_TRUE(peerClosed(fd));
    ::close(fd);
  }
  destroyWindow(window);
  setTimerClockForTesting(nullptr);
  unregisterWindowClass("IDLE_TEST");
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

}  // namespace
}  // namespace tarnwick::platform::gui
